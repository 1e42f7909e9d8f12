/*
 * Host stand-in for the image reductions by 2 and by 4 of the DSP computer-vision
 * library (visilib).
 */
#ifndef VISILIB_SCALE_H
#define VISILIB_SCALE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Halves an 8-bit image of even width and height: each output pixel is the
 * truncated mean of its 2x2 source block,
 *     out(x, y) = (in(2x, 2y) + in(2x + 1, 2y) + in(2x, 2y + 1) + in(2x + 1, 2y + 1)) >> 2
 * giving (width / 2) x (height / 2) pixels at dst with row pitch dstStride (bytes).
 * The truncation is the one of the software halving, so both paths give one image.
 * Returns 0, or -1 for a null pointer, an odd or empty size, a source stride below
 * width or a destination stride below width / 2.
 */
int vslScaleDownBy2u8_v2(const uint8_t* src, int width, int height, int srcStride, uint8_t* dst, int dstStride);

/*
 * Reduces an 8-bit image whose width and height are multiples of 4 by 4 in each
 * direction: each output pixel is the truncated mean of its 4x4 source block,
 *     out(x, y) = (sum_{i, j < 4} in(4x + i, 4y + j)) >> 4
 * giving (width / 4) x (height / 4) pixels at dst with row pitch dstStride
 * (bytes), the same truncation as the software reduction. Returns 0, or -1 for a
 * null pointer, an empty size or one that is not a multiple of 4, a source stride
 * below width or a destination stride below width / 4.
 */
int vslScaleDownBy4u8_v2(const uint8_t* src, int width, int height, int srcStride, uint8_t* dst, int dstStride);

#ifdef __cplusplus
}
#endif

#endif
