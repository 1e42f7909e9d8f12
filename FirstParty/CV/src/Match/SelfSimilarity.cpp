/*
 * Builds the settings for a patch search and then condenses its result tables into one number, the
 * best score at some distance from zero offset. ringMaximum scans the offsets through similarity,
 * so the matcher's tables must already be filled for the same method.
 */
#include "AR/CV/Match/SelfSimilarity.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace AR {
namespace CV {
namespace SelfSimilarity {

PatchMatch8x8::CONFIG searchConfig(uint32_t method, float minScoreSubPixel, int minDeviation) {
    PatchMatch8x8::CONFIG c;
    c.method = method;
    c.minScoreSubPixel = minScoreSubPixel;
    c.maxMeanRatio = -1.0f;
    c.maxDeviationRatio = -1.0f;
    c.minDeviation = minDeviation;
    c.min12x11Pixels = 133;
    c.noiseSigma = 70.0f;
    c.flags = 0;
    return c;
}

float similarity(const PatchMatch8x8& matcher, uint32_t method, int dx, int dy) {
    const PatchMatch8x8::SearchArea& area = matcher.searchAreas[0];
    const uint32_t index = uint32_t((dx - area.minX) + matcher.tableWidth * (dy - area.minY));
    if (method == PatchMatch8x8::METHOD_NCC) return matcher.scoreMap[index];
    // Puts squared differences on a higher-is-better scale: 6400 >> 6 is 100, its root 10, the
    // score 117.5. Large errors stop at -127.
    const uint32_t e = matcher.ssdMap[index];
    return std::max(128.0f - (sqrtf(float(e >> 6)) + 0.5f), -127.0f);
}

float ringMaximum(const PatchMatch8x8& matcher, uint32_t method, int r) {
    float best = -999.0f;
    for (int dy = -r; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
            // Skips the central 5x5 offsets, so r <= 2 returns -999.
            if (std::abs(dx) <= 2 && std::abs(dy) <= 2) continue;
            best = std::max(best, similarity(matcher, method, dx, dy));
        }
    }
    return best;
}

}  // namespace SelfSimilarity
}  // namespace CV
}  // namespace AR
