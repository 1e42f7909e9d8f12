/*
 * Smooths an 8-bit image over a 5 x 5 window whose weights fall with distance from the centre and
 * with grey difference from it, so strong edges survive. After the checks, two weight tables are
 * filled, and each output is the normalised weighted mean of its window.
 */
#include "visilib_imgfilter.h"

#include <cmath>
#include <cstddef>

namespace {

// Replicates the border: at x = 0 the offsets -2, -1 and 0 all read column 0.
int clampIndex(int v, int last) { return v < 0 ? 0 : (v > last ? last : v); }

}  // namespace

extern "C" int vslBilateralFilter5x5u8_v2(const uint8_t* src, int width, int height, int srcStride, uint8_t* dst,
                                          int dstStride, float sigmaColour, float sigmaSpace) {
    if (!src || !dst || width < 1 || height < 1 || srcStride < width || dstStride < width) return -1;
    // Written as negated comparisons so that a NaN sigma is rejected too.
    if (!(sigmaColour > 0.0f) || !(sigmaSpace > 0.0f)) return -1;

    // Both weights depend only on a small integer (squared distance, grey difference),
    // so they are tabulated once per call.
    const double spaceDen = 2.0 * double(sigmaSpace) * double(sigmaSpace);
    const double colourDen = 2.0 * double(sigmaColour) * double(sigmaColour);
    double spaceWeight[25];
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) spaceWeight[(dy + 2) * 5 + dx + 2] = std::exp(-double(dx * dx + dy * dy) / spaceDen);
    double colourWeight[256];
    // With sigmaColour = 10 a difference of 20 weighs exp(-400 / 200), about 0.135.
    for (int d = 0; d < 256; ++d) colourWeight[d] = std::exp(-double(d * d) / colourDen);

    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Later windows reread source rows up to two above their own, so dst must not overlap
            // src.
            const int centre = src[static_cast<ptrdiff_t>(y) * srcStride + x];
            double num = 0.0;
            double den = 0.0;
            for (int dy = -2; dy <= 2; ++dy) {
                const uint8_t* row = src + static_cast<ptrdiff_t>(clampIndex(y + dy, height - 1)) * srcStride;
                for (int dx = -2; dx <= 2; ++dx) {
                    const int value = row[clampIndex(x + dx, width - 1)];
                    const int diff = value > centre ? value - centre : centre - value;
                    const double w = spaceWeight[(dy + 2) * 5 + dx + 2] * colourWeight[diff];
                    num += w * value;
                    den += w;
                }
            }
            // The centre's own weight is 1, so den >= 1 and the mean stays in 0..255.
            dst[static_cast<ptrdiff_t>(y) * dstStride + x] = static_cast<uint8_t>(std::floor(num / den + 0.5));
        }
    }
    return 0;
}
