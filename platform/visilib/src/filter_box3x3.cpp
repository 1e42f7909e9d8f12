#include "visilib_box.h"

#include <cstddef>

namespace {

// Columns per pass: the column sums of one pass stay on the stack.
const int kChunk = 512;

// (sum + 4) / 9 for sum + 4 <= 2299 as the high half of a 16 x 16-bit product:
// 7282 / 65536 exceeds 1/9 by less than 1/9 / 2299, so the quotient is exact.
inline uint8_t meanOfNine(uint16_t sum) {
    return static_cast<uint8_t>((static_cast<uint32_t>(static_cast<uint16_t>(sum + 4)) * 7282u) >> 16);
}

}  // namespace

extern "C" int vslBoxFilter3x3u8_v2(const uint8_t* src, int width, int height, int srcStride, uint8_t* dst,
                                    int dstStride, int borderMode, uint8_t /*borderValue*/) {
    if (!src || !dst || width < 1 || height < 1 || srcStride < width || dstStride < width ||
        borderMode != VSL_BORDER_REPLICATE)
        return -1;
    // Vertical sums of the chunk's columns with one replicated column on each side.
    uint16_t sums[kChunk + 2];
    for (int y = 0; y < height; ++y) {
        const uint8_t* above = src + static_cast<ptrdiff_t>(y > 0 ? y - 1 : 0) * srcStride;
        const uint8_t* centre = src + static_cast<ptrdiff_t>(y) * srcStride;
        const uint8_t* below = src + static_cast<ptrdiff_t>(y + 1 < height ? y + 1 : height - 1) * srcStride;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
        for (int x0 = 0; x0 < width; x0 += kChunk) {
            const int n = width - x0 < kChunk ? width - x0 : kChunk;
            const int left = x0 > 0 ? x0 - 1 : 0;
            const int right = x0 + n < width ? x0 + n : width - 1;
            sums[0] = static_cast<uint16_t>(above[left] + centre[left] + below[left]);
            for (int i = 0; i < n; ++i)
                sums[i + 1] = static_cast<uint16_t>(above[x0 + i] + centre[x0 + i] + below[x0 + i]);
            sums[n + 1] = static_cast<uint16_t>(above[right] + centre[right] + below[right]);
            for (int i = 0; i < n; ++i)
                out[x0 + i] = meanOfNine(static_cast<uint16_t>(sums[i] + sums[i + 1] + sums[i + 2]));
        }
    }
    return 0;
}
