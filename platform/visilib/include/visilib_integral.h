/*
 * Host stand-in for the block sums and summed-area tables of the DSP computer-vision
 * library (visilib).
 *
 * Table layout. For a bw x bh block with top-left image pixel (x, y), the sum table
 * has bh + 1 rows of bw + 1 entries, with
 *     T(0, i) = T(j, 0) = 0,   T(j, i) = sum_{r < j, c < i} I(x + c, y + r)
 * and the squared-sum table the same over I^2. Entry (j, i) lies at j * pitch + i.
 * The image is src with row pitch stride (bytes); the block must lie inside its
 * width x height pixels. Each returns 0, or -1 (tables untouched) for a null
 * pointer, a stride below the width, a block outside the image or a pitch that
 * cannot hold a row.
 */
#ifndef VISILIB_INTEGRAL_H
#define VISILIB_INTEGRAL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sum (at most 16320) and sum of squares of 64 contiguous pixels. */
int vslIntegrateImageLine64u8(const uint8_t* src, uint16_t* sum, uint32_t* sumSquared);

/* Both 13 x 13 tables (pitch 13 entries) of the 12 x 12 block at (x, y). */
int vslIntegratePatch12x12u8_v2(const uint8_t* src, int width, int height, int stride, int x, int y,
                                uint32_t* sumTable, uint32_t* sumSquaredTable);

/* Both 19 x 19 tables (pitch 19 entries) of the 18 x 18 block at (x, y). */
int vslIntegratePatch18x18u8_v2(const uint8_t* src, int width, int height, int stride, int x, int y,
                                uint32_t* sumTable, uint32_t* sumSquaredTable);

/* Both tables of the blockWidth x blockHeight block at (x, y), with row pitches in
 * bytes (multiples of 4, at least 4 * (blockWidth + 1)). */
int vslIntegratePatchu8_v3(const uint8_t* src, int width, int height, int stride, int x, int y, int blockWidth,
                           int blockHeight, uint32_t* sumTable, int sumPitchBytes, uint32_t* sumSquaredTable,
                           int sumSquaredPitchBytes);

#ifdef __cplusplus
}
#endif

#endif
