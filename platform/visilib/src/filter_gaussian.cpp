#include "visilib_filter.h"

namespace {

// The 5 x 5 kernel is the outer product of these weights; the sums are exact in
// 32 bits, so the filter runs as a vertical pass into a row of column sums and a
// horizontal pass over it, with the same result as the full window.
const int32_t kWeights[5] = {1, 4, 6, 4, 1};

// Outputs per column tile: the column sums of a tile live on the stack.
constexpr int kTile = 256;

}  // namespace

extern "C" int FilterGaussian5x5s16Q(const int16_t* src, int width, int height, int srcStride, int16_t* dst,
                                     int dstStride) {
    if (!src || !dst || width < 5 || height < 5) return -1;
    const int outWidth = width - 4;
    int32_t columns[kTile + 4];
    for (int y = 0; y + 5 <= height; ++y) {
        const int16_t* r0 = src + y * srcStride;
        const int16_t* r1 = r0 + srcStride;
        const int16_t* r2 = r1 + srcStride;
        const int16_t* r3 = r2 + srcStride;
        const int16_t* r4 = r3 + srcStride;
        int16_t* out = dst + y * dstStride;
        for (int x0 = 0; x0 < outWidth; x0 += kTile) {
            const int n = outWidth - x0 < kTile ? outWidth - x0 : kTile;
            for (int i = 0; i < n + 4; ++i) {
                const int x = x0 + i;
                columns[i] = r0[x] + 4 * r1[x] + 6 * r2[x] + 4 * r3[x] + r4[x];
            }
            for (int i = 0; i < n; ++i) {
                const int32_t* c = columns + i;
                const int32_t sum = kWeights[0] * c[0] + kWeights[1] * c[1] + kWeights[2] * c[2] +
                                    kWeights[3] * c[3] + kWeights[4] * c[4];
                out[x0 + i] = static_cast<int16_t>((sum + 128) >> 8);
            }
        }
    }
    return 0;
}
