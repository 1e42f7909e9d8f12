/*
 * Warps an 8-bit image through a 2 x 3 affine matrix with bilinear sampling and reports, for each
 * output row, which columns had a source position inside the image. Every row takes two passes:
 * the first finds the run of inside columns, the second samples just that run. Columns outside it
 * are written as 0.
 */
#include "visilib_align.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

// Also maps a NaN to 0, so no sample index can come from one.
float clampTo(float v, float last) { return !(v >= 0.0f) ? 0.0f : (v > last ? last : v); }

}  // namespace

extern "C" int vslTransformAffineClippedu8(const uint8_t* src, int srcWidth, int srcHeight, int srcStride,
                                           const float* m, uint8_t* dst, int dstWidth, int dstHeight, int dstStride,
                                           int32_t* ranges) {
    if (!src || !m || !dst || !ranges || srcWidth < 0 || srcHeight < 0 || srcStride < srcWidth) return -1;
    if (dstWidth < 1 || dstHeight < 1 || dstStride < dstWidth) return -1;
    // With an empty source this is -1, so no column passes the inside test and no source pixel is
    // read.
    const float lastX = static_cast<float>(srcWidth - 1);
    const float lastY = static_cast<float>(srcHeight - 1);

    for (int y = 0; y < dstHeight; ++y) {
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
        const float fy = static_cast<float>(y);
        // The inside columns of a row form one run (a line through a rectangle); its
        // ends come from testing every column, so the range matches the samples.
        int first = -1;
        int last = -1;
        for (int x = 0; x < dstWidth; ++x) {
            const float fx = static_cast<float>(x);
            const float u = m[0] * fx + m[1] * fy + m[2];
            const float v = m[3] * fx + m[4] * fy + m[5];
            // The matrix maps output to source coordinates. A NaN fails these comparisons, so its
            // column counts as outside.
            if (u >= 0.0f && u <= lastX && v >= 0.0f && v <= lastY) {
                if (first < 0) first = x;
                last = x;
            }
        }
        std::memset(out, 0, static_cast<size_t>(dstWidth));
        if (first < 0) {
            ranges[2 * y] = 0;
            ranges[2 * y + 1] = 0;
            continue;
        }
        // The range is half-open: inside columns 3 to 7 are stored as 3 and 8, and an empty row as
        // 0 and 0.
        ranges[2 * y] = first;
        ranges[2 * y + 1] = last + 1;
        for (int x = first; x <= last; ++x) {
            const float fx = static_cast<float>(x);
            const float u = clampTo(m[0] * fx + m[1] * fy + m[2], lastX);
            const float v = clampTo(m[3] * fx + m[4] * fy + m[5], lastY);
            const int x0 = static_cast<int>(u);
            const int y0 = static_cast<int>(v);
            // On the last column or row the neighbour is the pixel itself, which avoids reading
            // past the image.
            const int x1 = x0 + 1 < srcWidth ? x0 + 1 : x0;
            const int y1 = y0 + 1 < srcHeight ? y0 + 1 : y0;
            const float ax = u - static_cast<float>(x0);
            const float ay = v - static_cast<float>(y0);
            const uint8_t* top = src + static_cast<ptrdiff_t>(y0) * srcStride;
            const uint8_t* bottom = src + static_cast<ptrdiff_t>(y1) * srcStride;
            const float upper = (1.0f - ax) * top[x0] + ax * top[x1];
            const float lower = (1.0f - ax) * bottom[x0] + ax * bottom[x1];
            // Adding 0.5 before the floor rounds to nearest: pixels 10 and 20 at ax = 0.25 give
            // 12.5, stored as 13.
            const float value = std::floor((1.0f - ay) * upper + ay * lower + 0.5f);
            out[x] = static_cast<uint8_t>(value > 255.0f ? 255.0f : value);
        }
    }
    return 0;
}
