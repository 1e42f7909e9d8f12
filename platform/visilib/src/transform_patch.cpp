/*
 * Samples small patches from an 8-bit image through a 2 x 2 matrix around a centre position, with
 * bilinear interpolation. The 8 x 8 entry points work in 16.16 fixed point on eight lanes and
 * share one kernel, built twice and selected by CPU support; the general entry point handles other
 * patch sizes in float. Both paths test the patch's four corners first and return 1 without
 * touching the output if one falls outside, so a patch is written completely or not at all.
 */
#include "visilib_warp.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The 32-byte vectors never cross a function boundary that is not inlined, so the
// baseline build's note on their calling convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// One patch row per step: the eight sample positions, weights and interpolations
// side by side; only the four neighbour reads go pixel by pixel.
typedef int32_t Lanes __attribute__((vector_size(32)));
typedef uint8_t Bytes __attribute__((vector_size(8)));

inline bool cornerInside(int64_t x, int64_t y, int64_t maxX, int64_t maxY) {
    return x >= 0 && x <= maxX && y >= 0 && y <= maxY;
}

// Returns -1 for bad parameters, 1 when the patch leaves the image and 0 on success. The matrix is
// row-major: a and c are the x and y steps per column, b and d those per row.
inline int warp8x8(const uint8_t* src, int srcWidth, int srcHeight, int srcStride, const int32_t* position,
                   const int32_t* matrix, uint8_t* dst, int dstStride) {
    if (!src || !position || !matrix || !dst || srcWidth < 2 || srcHeight < 2 || srcStride < srcWidth ||
        dstStride < 8) {
        return -1;
    }
    // Held in 64 bits so that the corner sums cannot overflow for extreme 32-bit inputs.
    const int64_t a = matrix[0], b = matrix[1], c = matrix[2], d = matrix[3];
    const int64_t px = position[0], py = position[1];
    // The largest position whose right neighbour still exists. A width of 10 gives 9 * 65536 - 1,
    // whose integer part is 8, so the read at + 1 reaches column 9 at most.
    const int64_t maxX = (static_cast<int64_t>(srcWidth - 1) << 16) - 1;
    const int64_t maxY = (static_cast<int64_t>(srcHeight - 1) << 16) - 1;
    // Bits 0 and 1 of the counter pick the column and row offset, -4 or 3. The map is affine, so
    // its extremes over the patch are at these corners.
    for (int corner = 0; corner < 4; ++corner) {
        const int64_t dj = (corner & 1) ? 3 : -4;
        const int64_t di = (corner & 2) ? 3 : -4;
        if (!cornerInside(px + a * dj + b * di, py + c * dj + d * di, maxX, maxY)) return 1;
    }

    // Every sample lies between the corners, so the positions and their steps fit
    // 32 bits from here on.
    const Lanes offsets = {-4, -3, -2, -1, 0, 1, 2, 3};
    const Lanes stepX = static_cast<int32_t>(a) * offsets;
    const Lanes stepY = static_cast<int32_t>(c) * offsets;
    for (int i = 0; i < 8; ++i) {
        const Lanes x = static_cast<int32_t>(px + b * (i - 4)) + stepX;
        const Lanes y = static_cast<int32_t>(py + d * (i - 4)) + stepY;
        // The upper 8 of the 16 fraction bits become the weight: position 0x18000 has integer part
        // 1 and weight 128, one half.
        const Lanes fx = (x >> 8) & 0xFF;
        const Lanes fy = (y >> 8) & 0xFF;
        const Lanes xi = x >> 16;
        const Lanes yi = y >> 16;
        Lanes tl, tr, bl, br;
        for (int k = 0; k < 8; ++k) {
            const uint8_t* p = src + static_cast<ptrdiff_t>(yi[k]) * srcStride + xi[k];
            tl[k] = p[0];
            tr[k] = p[1];
            bl[k] = p[srcStride];
            br[k] = p[srcStride + 1];
        }
        // The shift rounds down for negative differences too: 20 and 11 at weight 128 give 20 +
        // (-1152 >> 8) = 15. The result stays between its two inputs, so the narrowing to bytes
        // loses nothing.
        const Lanes top = tl + (((tr - tl) * fx) >> 8);
        const Lanes bottom = bl + (((br - bl) * fx) >> 8);
        const Bytes out = __builtin_convertvector(top + (((bottom - top) * fy) >> 8), Bytes);
        std::memcpy(dst + static_cast<ptrdiff_t>(i) * dstStride, &out, sizeof out);
    }
    return 0;
}

// Built for the host's baseline vector unit and for AVX2, chosen on the first call.
template <typename... Args>
__attribute__((flatten)) int warp8x8Baseline(Args... args) {
    return warp8x8(args...);
}

// Flattening pulls the kernel into this function, so its loops are compiled for AVX2. It must run
// only after the CPU check.
template <typename... Args>
__attribute__((flatten, target("avx2"))) int warp8x8Avx2(Args... args) {
    return warp8x8(args...);
}

}  // namespace

extern "C" int vslTransformAffine8x8u8_v2(const uint8_t* src, int srcWidth, int srcHeight, int srcStride,
                                          const int32_t* position, const int32_t* matrix, uint8_t* dst,
                                          int dstStride) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? warp8x8Avx2(src, srcWidth, srcHeight, srcStride, position, matrix, dst, dstStride)
                : warp8x8Baseline(src, srcWidth, srcHeight, srcStride, position, matrix, dst, dstStride);
}

// Tightly packed form: the source stride equals its width and the patch rows are 8 bytes apart.
extern "C" int vslTransformAffine8x8u8(const uint8_t* src, int srcWidth, int srcHeight, const int32_t* position,
                                       const int32_t* matrix, uint8_t* dst) {
    return vslTransformAffine8x8u8_v2(src, srcWidth, srcHeight, srcWidth, position, matrix, dst, 8);
}

extern "C" int vslTransformAffineu8_v2(const uint8_t* image, int width, int height, int stride, const float* position,
                                       const float* matrix, uint8_t* patch, int patchWidth, int patchHeight,
                                       int patchStride) {
    if (!image || !position || !matrix || !patch || width < 2 || height < 2 || stride < width || patchWidth < 1 ||
        patchHeight < 1 || patchStride < patchWidth) {
        return -1;
    }
    const float a = matrix[0], b = matrix[1], c = matrix[2], d = matrix[3];
    const float px = position[0], py = position[1];
    // Integer halves put the centre at index size / 2: a width of 8 spans offsets -4 to 3, a width
    // of 7 spans -3 to 3.
    const int halfW = patchWidth / 2, halfH = patchHeight / 2;
    const float limitX = static_cast<float>(width - 1);
    const float limitY = static_cast<float>(height - 1);
    const int cornerU[4] = {0, patchWidth - 1, 0, patchWidth - 1};
    const int cornerV[4] = {0, 0, patchHeight - 1, patchHeight - 1};
    for (int k = 0; k < 4; ++k) {
        const float du = static_cast<float>(cornerU[k] - halfW);
        const float dv = static_cast<float>(cornerV[k] - halfH);
        const float x = px + a * du + b * dv;
        // The strict upper limit leaves room for the right and lower neighbours.
        const float y = py + c * du + d * dv;
        // Written so that a NaN fails too.
        if (!(x >= 0.0f && x < limitX && y >= 0.0f && y < limitY)) return 1;
    }

    for (int v = 0; v < patchHeight; ++v) {
        const float dv = static_cast<float>(v - halfH);
        uint8_t* out = patch + static_cast<ptrdiff_t>(v) * patchStride;
        for (int u = 0; u < patchWidth; ++u) {
            const float du = static_cast<float>(u - halfW);
            float x = px + a * du + b * dv;
            float y = py + c * du + d * dv;
            // Rounding may put an inner sample a hair beyond the corners' range.
            x = x < 0.0f ? 0.0f : (x > limitX ? limitX : x);
            y = y < 0.0f ? 0.0f : (y > limitY ? limitY : y);
            int x0 = static_cast<int>(x);
            int y0 = static_cast<int>(y);
            // A sample clamped exactly to the limit would have no right neighbour. With width 10
            // and x = 9, x0 becomes 8 and ax becomes 1, which selects column 9.
            if (x0 > width - 2) x0 = width - 2;
            if (y0 > height - 2) y0 = height - 2;
            const float ax = x - static_cast<float>(x0);
            const float ay = y - static_cast<float>(y0);
            const uint8_t* top = image + static_cast<ptrdiff_t>(y0) * stride + x0;
            const uint8_t* bottom = top + stride;
            const float upper = (1.0f - ax) * top[0] + ax * top[1];
            const float lower = (1.0f - ax) * bottom[0] + ax * bottom[1];
            // Rounds to nearest, whereas the fixed-point kernel rounds down at each step, so the
            // two paths can differ slightly for the same patch.
            const float value = std::floor((1.0f - ay) * upper + ay * lower + 0.5f);
            out[u] = static_cast<uint8_t>(value > 255.0f ? 255.0f : value);
        }
    }
    return 0;
}
