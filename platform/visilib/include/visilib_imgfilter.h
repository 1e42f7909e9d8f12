/*
 * Host stand-in for the 8-bit image filters of the DSP computer-vision library
 * (visilib): 3x3 Gaussian, 5x5 bilateral smoothing and planar gradients. The
 * arithmetic is our own, documented with each function. Sizes and strides are in
 * pixels of the type named, strides of 8-bit images in bytes.
 */
#ifndef VISILIB_IMGFILTER_H
#define VISILIB_IMGFILTER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * 3x3 Gaussian with the binomial weights w = [1 2 1] in each direction (sum 16):
 *     out(x, y) = (sum_{i,j in -1..1} w[i] w[j] in(x + i, y + j) + 8) >> 4
 * Border mode 0 replicates the nearest edge pixel for neighbours outside the image;
 * it is the only mode. The source rows a row needs are copied before the row is
 * written, so dst may be src (same stride) for filtering in place.
 * Returns 0, or -1 for a null pointer, an empty image, a stride below the width,
 * another border mode or a failed line-buffer allocation.
 */
int vslFilterGaussian3x3u8_v2(const uint8_t* src, int width, int height, int srcStride, uint8_t* dst,
                              int dstStride, int borderMode);

/*
 * 5x5 bilateral smoothing. For each pixel p with value I(p), over the 25 neighbours
 * q = p + (dx, dy), dx, dy in -2..2 (coordinates clamped to the image):
 *     w(q) = exp(-(dx^2 + dy^2) / (2 sigmaSpace^2)) * exp(-(I(q) - I(p))^2 / (2 sigmaColour^2))
 *     out(p) = floor(sum w(q) I(q) / sum w(q) + 0.5)
 * in double precision, neighbours summed row by row. dst must not overlap src.
 * Returns 0, or -1 for a null pointer, an empty image, a stride below the width or a
 * sigma that is not positive.
 */
int vslBilateralFilter5x5u8_v2(const uint8_t* src, int width, int height, int srcStride, uint8_t* dst,
                               int dstStride, float sigmaColour, float sigmaSpace);

/*
 * Signed 16-bit gradients on the unhalved central-difference scale:
 *     dx(x, y) = I(x + 1, y) - I(x - 1, y),   dy(x, y) = I(x, y + 1) - I(x, y - 1)
 * for 1 <= x <= width - 2 (dx) and 1 <= y <= height - 2 (dy); the other entries of
 * the width x height outputs are 0. Both outputs use gradStride, in bytes.
 * Returns 0, or -1 for a null pointer, an empty image, a source stride below the
 * width or a gradient stride that is odd or below 2 * width.
 */
int vslImageGradientPlanars16_v2(const uint8_t* src, int width, int height, int srcStride, int16_t* dx,
                                 int16_t* dy, int gradStride);

#ifdef __cplusplus
}
#endif

#endif
