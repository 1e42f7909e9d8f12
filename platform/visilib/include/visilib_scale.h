/*
 * Host stand-in for the image halving of the DSP computer-vision library (visilib).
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

#ifdef __cplusplus
}
#endif

#endif
