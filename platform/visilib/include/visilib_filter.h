/*
 * Host stand-in for the image filters of the DSP computer-vision library (visilib).
 */
#ifndef VISILIB_FILTER_H
#define VISILIB_FILTER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * 5x5 Gaussian of a signed 16-bit image, in Q8: the binomial weights
 * w = [1 4 6 4 1] in each direction (sum 256) give
 *     out(x, y) = (sum_{i,j} w[i] w[j] in(x + i, y + j) + 128) >> 8
 * for every position whose 5x5 neighbourhood lies inside the image, that is
 * (width - 4) x (height - 4) outputs, written from dst's first element with row
 * pitch dstStride. Returns 0, or -1 for a null pointer or an image under 5x5.
 */
int FilterGaussian5x5s16Q(const int16_t* src, int width, int height, int srcStride, int16_t* dst, int dstStride);

#ifdef __cplusplus
}
#endif

#endif
