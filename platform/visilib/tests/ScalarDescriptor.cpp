// The plain per-pixel descriptor and per-element distances the vectorised
// kernels must match bit for bit.
#include "ScalarReference.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Triangular weight of cell k at pixel u, centred on 3, 8 or 13 with peak 6 and zero from distance
// 6. Neighbouring cells overlap: u = 5 weighs 4 in cell 0 and 3 in cell 1.
int tent(int k, int u) {
    const int d = std::abs(u - (3 + 5 * k));
    return d < 6 ? 6 - d : 0;
}

}  // namespace

int scalar_reference::descriptor17x17u8To36s8(const uint8_t* patch, int8_t* descriptor, int32_t* squaredNorm) {
    if (!patch || !descriptor || !squaredNorm) return -1;
    int64_t sums[36] = {};
    for (int y = 1; y <= 15; ++y)
        for (int x = 1; x <= 15; ++x) {
            const int dx = patch[y * 17 + x + 1] - patch[y * 17 + x - 1];
            const int dy = patch[(y + 1) * 17 + x] - patch[(y - 1) * 17 + x];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    const int w = tent(i, y) * tent(j, x);
                    // Nine cells of four sums each: signed dx and dy, then their magnitudes.
                    int64_t* cell = sums + 4 * (3 * i + j);
                    cell[0] += w * dx;
                    cell[1] += w * dy;
                    cell[2] += w * std::abs(dx);
                    cell[3] += w * std::abs(dy);
                }
        }
    int64_t largest = 0;
    for (int64_t s : sums) largest = std::max(largest, s < 0 ? -s : s);
    *squaredNorm = 0;
    for (int n = 0; n < 36; ++n) {
        // Scales the largest sum to 127 and rounds to nearest, halves away from zero: with largest
        // 1000, a sum of 500 gives 128000 / 2000 = 64 and -500 gives -64.
        descriptor[n] = largest == 0 ? 0 : int8_t((254 * sums[n] + (sums[n] < 0 ? -largest : largest)) / (2 * largest));
        *squaredNorm += descriptor[n] * descriptor[n];
    }
    return largest == 0 ? 1 : 0;
}

int32_t scalar_reference::dotProduct36x1s8(const int8_t* a, const int8_t* b) {
    int32_t sum = 0;
    for (int j = 0; j < 36; ++j) sum += a[j] * b[j];
    return sum;
}

int scalar_reference::sumOfSquaredDiffs36x4s8(const int8_t* a, float aInvNorm, const int8_t* b0, const int8_t* b1,
                                              const int8_t* b2, const int8_t* b3, const float* invNorms,
                                              float* out) {
    const int8_t* b[4] = {b0, b1, b2, b3};
    // Squared distance of the normalised vectors as 2 - 2 * cosine; fabs turns a slightly negative
    // rounding result positive. The grouping of the products fixes the float rounding, so keep it.
    for (int k = 0; k < 4; ++k)
        out[k] = std::fabs(2.0f - ((2.0f * aInvNorm) * invNorms[k]) * float(dotProduct36x1s8(a, b[k])));
    return 0;
}
