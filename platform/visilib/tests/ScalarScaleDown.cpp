// The plain per-pixel halving the vectorised one must match.
#include "ScalarReference.h"

#include <cstddef>

int scalar_reference::scaleDownBy2u8(const uint8_t* src, int width, int height, int srcStride, uint8_t* dst,
                                    int dstStride) {
    // Even sizes mean every output pixel has a whole 2x2 block, so the loops need no edge case.
    if (!src || !dst || width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0) return -1;
    if (srcStride < width || dstStride < width / 2) return -1;
    for (int y = 0; y < height / 2; ++y) {
        const uint8_t* top = src + static_cast<ptrdiff_t>(2 * y) * srcStride;
        const uint8_t* bottom = top + srcStride;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
        // Four 8-bit pixels sum to at most 1020, so int holds the sum, and the shift by 2 drops
        // the fraction: 0, 0, 0, 3 gives 0.
        for (int x = 0; x < width / 2; ++x)
            out[x] = static_cast<uint8_t>((top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1]) >> 2);
    }
    return 0;
}
