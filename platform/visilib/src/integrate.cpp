#include "visilib_integral.h"

#include <cstddef>

namespace {

// Both summed-area tables of the bw x bh block at (x, y), pitches in entries.
int integrateBlock(const uint8_t* src, int width, int height, int stride, int x, int y, int bw, int bh,
                   uint32_t* sumTable, int sumPitch, uint32_t* squaredTable, int squaredPitch) {
    if (!src || !sumTable || !squaredTable || stride < width) return -1;
    if (x < 0 || y < 0 || bw < 0 || bh < 0 || bw > width - x || bh > height - y) return -1;
    if (sumPitch < bw + 1 || squaredPitch < bw + 1) return -1;

    for (int i = 0; i <= bw; ++i) {
        sumTable[i] = 0;
        squaredTable[i] = 0;
    }
    for (int j = 0; j < bh; ++j) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(y + j) * stride + x;
        const uint32_t* sumAbove = sumTable + static_cast<ptrdiff_t>(j) * sumPitch;
        const uint32_t* squaredAbove = squaredTable + static_cast<ptrdiff_t>(j) * squaredPitch;
        uint32_t* sumRow = sumTable + static_cast<ptrdiff_t>(j + 1) * sumPitch;
        uint32_t* squaredRow = squaredTable + static_cast<ptrdiff_t>(j + 1) * squaredPitch;
        sumRow[0] = 0;
        squaredRow[0] = 0;
        uint32_t rowSum = 0;
        uint32_t rowSquared = 0;
        for (int i = 0; i < bw; ++i) {
            const uint32_t p = row[i];
            rowSum += p;
            rowSquared += p * p;
            sumRow[i + 1] = sumAbove[i + 1] + rowSum;
            squaredRow[i + 1] = squaredAbove[i + 1] + rowSquared;
        }
    }
    return 0;
}

}  // namespace

extern "C" int vslIntegrateImageLine64u8(const uint8_t* src, uint16_t* sum, uint32_t* sumSquared) {
    if (!src || !sum || !sumSquared) return -1;
    uint32_t s = 0;
    uint32_t q = 0;
    for (int i = 0; i < 64; ++i) {
        s += src[i];
        q += static_cast<uint32_t>(src[i]) * src[i];
    }
    *sum = static_cast<uint16_t>(s);
    *sumSquared = q;
    return 0;
}

extern "C" int vslIntegratePatch12x12u8_v2(const uint8_t* src, int width, int height, int stride, int x, int y,
                                           uint32_t* sumTable, uint32_t* sumSquaredTable) {
    return integrateBlock(src, width, height, stride, x, y, 12, 12, sumTable, 13, sumSquaredTable, 13);
}

extern "C" int vslIntegratePatch18x18u8_v2(const uint8_t* src, int width, int height, int stride, int x, int y,
                                           uint32_t* sumTable, uint32_t* sumSquaredTable) {
    return integrateBlock(src, width, height, stride, x, y, 18, 18, sumTable, 19, sumSquaredTable, 19);
}

extern "C" int vslIntegratePatchu8_v3(const uint8_t* src, int width, int height, int stride, int x, int y,
                                      int blockWidth, int blockHeight, uint32_t* sumTable, int sumPitchBytes,
                                      uint32_t* sumSquaredTable, int sumSquaredPitchBytes) {
    if (sumPitchBytes % 4 != 0 || sumSquaredPitchBytes % 4 != 0) return -1;
    return integrateBlock(src, width, height, stride, x, y, blockWidth, blockHeight, sumTable, sumPitchBytes / 4,
                          sumSquaredTable, sumSquaredPitchBytes / 4);
}
