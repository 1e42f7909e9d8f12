// The 640 x 480 corner scene of the detector benchmarks: 160 squares of 8 to 31
// pixels in several grey levels, some overlapping, on a noisy background with a
// gentle ramp; and the detector settings the benchmarks use on it.
#ifndef BENCH_CORNER_SCENE_H
#define BENCH_CORNER_SCENE_H

#include "AR/CV/FASTHarris.h"
#include "AR/CV/RobustFASTHarris.h"

#include <cstddef>
#include <cstdint>

namespace bench {

constexpr int kSceneWidth = 640;
constexpr int kSceneHeight = 480;

inline unsigned char sceneTexture(int x, int y) {
    uint32_t v = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    v ^= v >> 15;
    return (unsigned char)(v & 0x0F);
}

// Fills kSceneWidth x kSceneHeight pixels with row pitch stride.
inline void fillCornerScene(unsigned char* pixels, ptrdiff_t stride) {
    const int w = kSceneWidth, h = kSceneHeight;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pixels[y * stride + x] = (unsigned char)(60 + sceneTexture(x, y) + (x + y) / 16);
    for (int i = 0; i < 160; ++i) {
        const int side = 8 + (i * 7) % 24;
        const int sx = (i * 97) % (w - side), sy = (i * 61 + (i / 7) * 13) % (h - side);
        const unsigned char grey = (unsigned char)(100 + (i * 37) % 140);
        for (int y = sy; y < sy + side; ++y)
            for (int x = sx; x < sx + side; ++x) pixels[y * stride + x] = (unsigned char)(grey - sceneTexture(x, y));
    }
}

// The SLAM detector settings: dynamic barriers, Harris threshold 2000, at most
// 400 points, grid filter on.
inline AR::CV::FASTHarris::CONFIG slamCornerConfig(int levels) {
    AR::CV::FASTHarris::CONFIG c = AR::CV::RobustFASTHarris::getDefaultConfig().cornerConfig;
    c.numLevels = levels;
    c.fastThreshold[0] = 17;
    c.fastThreshold[1] = 60;
    c.fastThreshold[2] = 80;
    c.harrisThreshold = 2000;
    c.maxPointsPerCell = -1;
    c.maxPoints = 400;
    c.Dynamic.lowSigma = 5;
    c.Dynamic.lowBarrier = 15;
    c.Dynamic.medSigma = 15;
    c.Dynamic.medBarrier = 25;
    c.Dynamic.highSigma = 40;
    c.Dynamic.highBarrier = 35;
    c.Dynamic.boostSparseCells = false;
    return c;
}

}  // namespace bench

#endif
