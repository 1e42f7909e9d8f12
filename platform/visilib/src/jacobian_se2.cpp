/*
 * Accumulates one image level's Gauss-Newton terms for aligning a warped image to a target under
 * two shifts and a rotation about the image centre. Each usable pixel yields a gradient, a
 * residual and a three-element Jacobian row, which are added to H, b, error and count. These
 * outputs are added to and never cleared here, so the caller must initialise them.
 */
#include "visilib_align.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

extern "C" int vslJacobianSE2f32(const uint8_t* warped, const uint16_t* rowRanges, const uint8_t* target,
                                 const int16_t* dx, const int16_t* dy, uint32_t width, uint32_t height,
                                 uint32_t stride, float* H, float* b, float* error, uint32_t* count) {
    if (!warped || !rowRanges || !target || !dx || !dy || !H || !b || !error || !count) return -1;
    if (height <= 2) return 0;
    const float k = 0.003921569f;
    const float cx = static_cast<float>(width) * 0.5f;
    const float cy = static_cast<float>(height) * 0.5f;
    const ptrdiff_t pitch = static_cast<ptrdiff_t>(stride);
    // Signed 64-bit, so a width of 0 gives -1 and an empty column loop.
    const int64_t lastColumn = int64_t(width) - 1;
    uint32_t used = 0;

    for (uint32_t y = 1; y + 1 < height; ++y) {
        const uint16_t* above = rowRanges + 2 * (y - 1);
        const uint16_t* here = rowRanges + 2 * y;
        const uint16_t* below = rowRanges + 2 * (y + 1);
        // A pixel needs its four neighbours inside the valid ranges.
        const int64_t x0 = std::max({int64_t(above[0]), int64_t(here[0]) + 1, int64_t(below[0])});
        const int64_t x1 = std::min({int64_t(above[1]), int64_t(here[1]) - 1, int64_t(below[1]), lastColumn});
        const ptrdiff_t row = static_cast<ptrdiff_t>(y) * pitch;
        for (int64_t x = x0; x < x1; ++x) {
            const ptrdiff_t at = row + static_cast<ptrdiff_t>(x);
            // The warped image's central difference is added to the supplied dx, and k (about
            // 1/255) scales the sum.
            const float gx = static_cast<float>(warped[at + 1] - warped[at - 1] + dx[at]) * k;
            const float gy = static_cast<float>(warped[at + pitch] - warped[at - pitch] + dy[at]) * k;
            const float r = static_cast<float>(warped[at] - target[at]) * k;
            const float jt = (static_cast<float>(x) - cx) * gy - (static_cast<float>(y) - cy) * gx;
            const float J[3] = {gx, gy, jt};
            for (int i = 0; i < 3; ++i) {
                // Only the upper triangle, elements 0, 1, 2, 4, 5 and 8, is written.
                for (int j = i; j < 3; ++j) H[3 * i + j] += J[i] * J[j];
                b[i] += J[i] * r;
            }
            *error += std::fabs(r);
            ++used;
        }
    }
    *count += used;
    return 0;
}
