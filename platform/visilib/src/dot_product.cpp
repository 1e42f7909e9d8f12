/*
 * Correlates an 8 x 8 byte template with image blocks, either along a run of neighbouring columns
 * or over a grid 12 wide and 11 high. Each entry point tests its whole set of positions once with
 * blocksInside, so dot8x8 reads without bounds checks.
 */
#include "visilib_match.h"

#include <cstddef>

namespace {

int32_t dot8x8(const uint8_t* tmpl, const uint8_t* src, int stride, int x, int y) {
    // The block spans x - 4 .. x + 3 and y - 4 .. y + 3.
    const uint8_t* block = src + static_cast<ptrdiff_t>(y - 4) * stride + (x - 4);
    int32_t sum = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) sum += tmpl[8 * r + c] * block[static_cast<ptrdiff_t>(r) * stride + c];
    return sum;
}

// True when the blocks at (x .. x + columns - 1, y .. y + rows - 1) lie in the image.
bool blocksInside(int stride, int height, int x, int y, int columns, int rows) {
    // The last block ends at column x + columns + 2: x = 4 with 12 columns needs a stride of at
    // least 19. The 64-bit sums cannot overflow for a huge x or y.
    return x >= 4 && y >= 4 && int64_t(x) + columns + 2 <= int64_t(stride) - 1 &&
           int64_t(y) + rows + 2 <= int64_t(height) - 1;
}

}  // namespace

extern "C" int vslDotProduct8x8u8(const uint8_t* tmpl, const uint8_t* src, uint16_t stride, uint16_t height, int x,
                                  int y, int count, int32_t* out) {
    if (!tmpl || !src || !out || count <= 0 || count % 2 != 0) return -1;
    if (!blocksInside(stride, height, x, y, count, 1)) return -1;
    for (int k = 0; k < count; ++k) out[k] = dot8x8(tmpl, src, stride, x + k, y);
    return 0;
}

extern "C" int vslDotProduct11x12u8(const uint8_t* tmpl, const uint8_t* src, uint16_t stride, uint16_t height, int x,
                                    int y, int32_t* out) {
    if (!tmpl || !src || !out) return -1;
    if (!blocksInside(stride, height, x, y, 12, 11)) return -1;
    for (int r = 0; r < 11; ++r)
        for (int c = 0; c < 12; ++c) out[12 * r + c] = dot8x8(tmpl, src, stride, x + c, y + r);
    return 0;
}
