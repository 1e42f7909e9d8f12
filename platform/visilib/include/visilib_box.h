/*
 * Host stand-in for the 8-bit 3x3 box filter of the DSP computer-vision library
 * (visilib). The arithmetic is our own, documented with the function. Strides are
 * in bytes.
 */
#ifndef VISILIB_BOX_H
#define VISILIB_BOX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The one border mode: neighbours outside the image repeat the nearest edge pixel. */
#define VSL_BORDER_REPLICATE 2

/*
 * Full-size 3x3 mean:
 *     out(x, y) = (sum_{i,j in -1..1} in(x + i, y + j) + 4) / 9
 * that is the mean rounded to the nearest integer (a sum of nine integers never
 * lies halfway). Border mode 2 (VSL_BORDER_REPLICATE) replicates the edge pixels
 * for neighbours outside the image; borderValue is not used by that mode. dst must
 * not overlap src.
 * Returns 0, or -1 for a null pointer, an empty image, a stride below the width or
 * another border mode.
 */
int vslBoxFilter3x3u8_v2(const uint8_t* src, int width, int height, int srcStride, uint8_t* dst, int dstStride,
                         int borderMode, uint8_t borderValue);

#ifdef __cplusplus
}
#endif

#endif
