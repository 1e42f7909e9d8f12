/*
 * Builds summed-area tables of the pixels and of their squares for a rectangular block of an 8-bit
 * image. The patch entry points reach integrateBlock, which checks the arguments, clears the first
 * table row and runs the AVX2 or the plain loop; every later row is built from the one above it.
 * The tables have one more row and column than the block, so the sum over any box inside it takes
 * four lookups. A separate function only totals a line of 64 pixels.
 */
#include "visilib_integral.h"

#include <immintrin.h>

#include <cstddef>

namespace {

// Row j of both tables from row j - 1: running sums of the block's row added to the
// entries above. Columns [0, done) are already written; this finishes the row from
// there with the running sums so far.
inline void integrateRowTail(const uint8_t* row, int done, int bw, uint32_t rowSum, uint32_t rowSquared,
                             const uint32_t* sumAbove, const uint32_t* squaredAbove, uint32_t* sumRow,
                             uint32_t* squaredRow) {
    // For rows {1, 2} and {3, 4} the first gives table entries 0, 1, 3 and the second 0, 1 + 3 =
    // 4, 3 + 7 = 10. The unsigned entries wrap modulo 2^32, which the squares can reach from 66052
    // pixels of value 255.
    for (int i = done; i < bw; ++i) {
        const uint32_t p = row[i];
        rowSum += p;
        rowSquared += p * p;
        sumRow[i + 1] = sumAbove[i + 1] + rowSum;
        squaredRow[i + 1] = squaredAbove[i + 1] + rowSquared;
    }
}

// Checks shared by both forms; false when the block or the tables are unusable.
bool blockUsable(const uint8_t* src, int width, int height, int stride, int x, int y, int bw, int bh,
                 const uint32_t* sumTable, int sumPitch, const uint32_t* squaredTable, int squaredPitch) {
    if (!src || !sumTable || !squaredTable || stride < width) return false;
    // Comparing bw with width - x, rather than x + bw with width, keeps a huge bw from
    // overflowing. An empty block passes and still gets its zero border.
    if (x < 0 || y < 0 || bw < 0 || bh < 0 || bw > width - x || bh > height - y) return false;
    // A pitch below bw + 1 would let a row overwrite the start of the next.
    return sumPitch >= bw + 1 && squaredPitch >= bw + 1;
}

// Must run before either loop, since the first block row adds to this row of zeros. It writes bw +
// 1 entries and leaves any padding up to the pitch alone.
void clearFirstRow(int bw, uint32_t* sumTable, uint32_t* squaredTable) {
    for (int i = 0; i <= bw; ++i) {
        sumTable[i] = 0;
        squaredTable[i] = 0;
    }
}

// Both summed-area tables of the bw x bh block at (x, y), pitches in entries; one
// pixel at a time.
void integrateBlockPlain(const uint8_t* src, int stride, int x, int y, int bw, int bh, uint32_t* sumTable, int sumPitch,
                         uint32_t* squaredTable, int squaredPitch) {
    for (int j = 0; j < bh; ++j) {
        uint32_t* sumRow = sumTable + static_cast<ptrdiff_t>(j + 1) * sumPitch;
        uint32_t* squaredRow = squaredTable + static_cast<ptrdiff_t>(j + 1) * squaredPitch;
        // The zero first column lets boxes that touch the block's left edge use the same four
        // lookups as the others.
        sumRow[0] = 0;
        squaredRow[0] = 0;
        integrateRowTail(src + static_cast<ptrdiff_t>(y + j) * stride + x, 0, bw, 0, 0,
                         sumTable + static_cast<ptrdiff_t>(j) * sumPitch,
                         squaredTable + static_cast<ptrdiff_t>(j) * squaredPitch, sumRow, squaredRow);
    }
}

// Running sums of eight 32-bit lanes, each lane the sum of itself and those below.
__attribute__((target("avx2"))) inline __m256i prefixSum8(__m256i v) {
    // The byte shifts work within each 128-bit half. Eight lanes of 1 become 1, 2, 2, 2 and then
    // 1, 2, 3, 4 in both halves.
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
    // The low half's total carried into every lane of the high half.
    const __m256i lowTotal = _mm256_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3));
    // Selector 0x08 zeroes the low half and puts the low half's total in the high one, so in that
    // example 4 is added there and the lanes end as 1 .. 8.
    return _mm256_add_epi32(v, _mm256_permute2x128_si256(lowTotal, lowTotal, 0x08));
}

// The same tables eight columns at a time: the same integer sums, so the same bits.
// Pixels are read eight at a time only within the block; the rest one at a time.
__attribute__((flatten, target("avx2"))) void integrateBlockAvx2(const uint8_t* src, int stride, int x, int y, int bw,
                                                                 int bh, uint32_t* sumTable, int sumPitch,
                                                                 uint32_t* squaredTable, int squaredPitch) {
    const __m256i lastLane = _mm256_set1_epi32(7);
    for (int j = 0; j < bh; ++j) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(y + j) * stride + x;
        const uint32_t* sumAbove = sumTable + static_cast<ptrdiff_t>(j) * sumPitch;
        const uint32_t* squaredAbove = squaredTable + static_cast<ptrdiff_t>(j) * squaredPitch;
        uint32_t* sumRow = sumTable + static_cast<ptrdiff_t>(j + 1) * sumPitch;
        uint32_t* squaredRow = squaredTable + static_cast<ptrdiff_t>(j + 1) * squaredPitch;
        sumRow[0] = 0;
        squaredRow[0] = 0;
        // The carries hold the row's totals so far in every lane, and restart at zero for each
        // row.
        __m256i sumCarry = _mm256_setzero_si256();
        __m256i squaredCarry = _mm256_setzero_si256();
        int i = 0;
        // A width of 18 takes two vector steps and leaves two pixels for the tail; a width of 12
        // takes one and leaves four.
        for (; i + 8 <= bw; i += 8) {
            const __m256i p = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + i)));
            const __m256i sums = _mm256_add_epi32(prefixSum8(p), sumCarry);
            const __m256i squares = _mm256_add_epi32(prefixSum8(_mm256_mullo_epi32(p, p)), squaredCarry);
            // Lane 7 holds the total up to pixel i + 7; copied to all lanes, it becomes the offset
            // for the next eight.
            sumCarry = _mm256_permutevar8x32_epi32(sums, lastLane);
            squaredCarry = _mm256_permutevar8x32_epi32(squares, lastLane);
            // Table column i + 1 is the one that includes pixel i, hence the shift by one in the
            // loads and stores.
            const __m256i above = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sumAbove + i + 1));
            const __m256i squaredAboveV = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(squaredAbove + i + 1));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(sumRow + i + 1), _mm256_add_epi32(above, sums));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(squaredRow + i + 1),
                                _mm256_add_epi32(squaredAboveV, squares));
        }
        // Any lane of a carry would do, as they are all equal. For a block narrower than 8 both
        // are still zero and the tail does the whole row.
        integrateRowTail(row, i, bw, static_cast<uint32_t>(_mm256_cvtsi256_si32(sumCarry)),
                         static_cast<uint32_t>(_mm256_cvtsi256_si32(squaredCarry)), sumAbove, squaredAbove, sumRow,
                         squaredRow);
    }
}

int integrateBlock(const uint8_t* src, int width, int height, int stride, int x, int y, int bw, int bh,
                   uint32_t* sumTable, int sumPitch, uint32_t* squaredTable, int squaredPitch) {
    // A rejected call returns before either table is written.
    if (!blockUsable(src, width, height, stride, x, y, bw, bh, sumTable, sumPitch, squaredTable, squaredPitch))
        return -1;
    clearFirstRow(bw, sumTable, squaredTable);
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        integrateBlockAvx2(src, stride, x, y, bw, bh, sumTable, sumPitch, squaredTable, squaredPitch);
    else
        integrateBlockPlain(src, stride, x, y, bw, bh, sumTable, sumPitch, squaredTable, squaredPitch);
    return 0;
}

}  // namespace

extern "C" int vslIntegrateImageLine64u8(const uint8_t* src, uint16_t* sum, uint32_t* sumSquared) {
    if (!src || !sum || !sumSquared) return -1;
    // The largest totals are 64 * 255 = 16320, which fits the 16-bit output, and 64 * 65025 =
    // 4161600.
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
    // Each table is packed as 13 x 13 entries, so the caller must provide room for 169.
    return integrateBlock(src, width, height, stride, x, y, 12, 12, sumTable, 13, sumSquaredTable, 13);
}

extern "C" int vslIntegratePatch18x18u8_v2(const uint8_t* src, int width, int height, int stride, int x, int y,
                                           uint32_t* sumTable, uint32_t* sumSquaredTable) {
    // Here each table takes 19 x 19 = 361 entries.
    return integrateBlock(src, width, height, stride, x, y, 18, 18, sumTable, 19, sumSquaredTable, 19);
}

extern "C" int vslIntegratePatchu8_v3(const uint8_t* src, int width, int height, int stride, int x, int y,
                                      int blockWidth, int blockHeight, uint32_t* sumTable, int sumPitchBytes,
                                      uint32_t* sumSquaredTable, int sumSquaredPitchBytes) {
    // Pitches arrive in bytes and are passed on in 4-byte entries: 52 bytes is 13 entries, the
    // least for a block 12 wide. Negative multiples of 4 get past this test but fail the pitch
    // check in blockUsable.
    if (sumPitchBytes % 4 != 0 || sumSquaredPitchBytes % 4 != 0) return -1;
    return integrateBlock(src, width, height, stride, x, y, blockWidth, blockHeight, sumTable, sumPitchBytes / 4,
                          sumSquaredTable, sumSquaredPitchBytes / 4);
}
