// The plain per-pixel 8x8 affine patch warp in 16.16 fixed point that the
// row-vectorised warps (with and without strides) must match.
#include "ScalarReference.h"

#include <cstddef>
#include <cstdint>

int scalar_reference::transformAffine8x8u8(const uint8_t* src, int srcWidth, int srcHeight, int srcStride,
                                           const int32_t* position, const int32_t* matrix, uint8_t* dst,
                                           int dstStride) {
    if (!src || !position || !matrix || !dst || srcWidth < 2 || srcHeight < 2 || srcStride < srcWidth ||
        dstStride < 8) {
        return -1;
    }
    // Largest coordinate whose right neighbour still exists: for srcWidth 8 it is just under 7.0,
    // so the integer part is at most 6 and p[1] reads column 7.
    const int64_t maxX = (static_cast<int64_t>(srcWidth - 1) << 16) - 1;
    const int64_t maxY = (static_cast<int64_t>(srcHeight - 1) << 16) - 1;
    // position is the source point of output pixel (4, 4), so offsets run from -4 to 3; 64 bits
    // keep the products from overflowing.
    auto sampleX = [&](int j, int i) {
        return int64_t(position[0]) + int64_t(matrix[0]) * (j - 4) + int64_t(matrix[1]) * (i - 4);
    };
    auto sampleY = [&](int j, int i) {
        return int64_t(position[1]) + int64_t(matrix[2]) * (j - 4) + int64_t(matrix[3]) * (i - 4);
    };
    // The map is affine, so the four corners bound all 64 samples; testing them first means a
    // refusal writes nothing to dst.
    const int cornerJ[4] = {0, 7, 0, 7};
    const int cornerI[4] = {0, 0, 7, 7};
    for (int k = 0; k < 4; ++k) {
        const int64_t x = sampleX(cornerJ[k], cornerI[k]);
        const int64_t y = sampleY(cornerJ[k], cornerI[k]);
        if (x < 0 || x > maxX || y < 0 || y > maxY) return 1;
    }
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            const int64_t x = sampleX(j, i);
            const int64_t y = sampleY(j, i);
            const int fx = static_cast<int>((x >> 8) & 0xFF);
            const int fy = static_cast<int>((y >> 8) & 0xFF);
            const uint8_t* p = src + static_cast<ptrdiff_t>(y >> 16) * srcStride + static_cast<ptrdiff_t>(x >> 16);
            const int tl = p[0], tr = p[1], bl = p[srcStride], br = p[srcStride + 1];
            // The shift rounds a negative product down: going from 10 to 5 at fx 128 gives -640 >>
            // 8 = -3, hence 7. Interpolating along x first fixes where precision is lost.
            const int top = tl + (((tr - tl) * fx) >> 8);
            const int bottom = bl + (((br - bl) * fx) >> 8);
            dst[static_cast<ptrdiff_t>(i) * dstStride + j] = static_cast<uint8_t>(top + (((bottom - top) * fy) >> 8));
        }
    }
    return 0;
}
