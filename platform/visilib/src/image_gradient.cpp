/*
 * Writes the horizontal and vertical central differences of an 8-bit image to two 16-bit planes.
 * The differences are not halved, so they span -255 .. 255, and a pixel that lacks a neighbour
 * along an axis gets 0 for that axis.
 */
#include "visilib_imgfilter.h"

#include <cstddef>

extern "C" int vslImageGradientPlanars16_v2(const uint8_t* src, int width, int height, int srcStride, int16_t* dx,
                                            int16_t* dy, int gradStride) {
    if (!src || !dx || !dy || width < 1 || height < 1 || srcStride < width) return -1;
    if (gradStride % 2 != 0 || gradStride / 2 < width) return -1;
    // gradStride counts bytes: 128 means 64 entries per row.
    const ptrdiff_t pitch = gradStride / 2;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(y) * srcStride;
        int16_t* outX = dx + y * pitch;
        int16_t* outY = dy + y * pitch;
        const bool innerRow = y >= 1 && y <= height - 2;
        for (int x = 0; x < width; ++x) {
            outX[x] = (x >= 1 && x <= width - 2) ? static_cast<int16_t>(row[x + 1] - row[x - 1]) : int16_t(0);
            outY[x] = innerRow ? static_cast<int16_t>(row[x + srcStride] - row[x - srcStride]) : int16_t(0);
        }
    }
    return 0;
}
