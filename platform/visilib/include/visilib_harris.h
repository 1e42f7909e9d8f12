/*
 * Host stand-in for the Harris corner helpers of the DSP computer-vision library
 * (visilib). The arithmetic is our own, documented with each function.
 */
#ifndef VISILIB_HARRIS_H
#define VISILIB_HARRIS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Gradient products of an 8-bit image. For every interior pixel (x, y), 1 <= x <=
 * width - 2 and 1 <= y <= height - 2, the central differences
 *     gx = (I(x+1, y) - I(x-1, y)) >> 1,   gy = (I(x, y+1) - I(x, y-1)) >> 1
 * (each in [-128, 127]) give gx*gx, gy*gy and gx*gy (each fits 16 bits), stored at
 * (x - 1, y - 1) of the three outputs: (width - 2) x (height - 2) values with row
 * pitch dstStride. Returns 0, or -1 for a null pointer or an image under 3x3.
 */
int LocalHarris_grad(const uint8_t* src, int srcStride, int width, int height, int16_t* gxx, int16_t* gyy,
                     int16_t* gxy, int dstStride);

/*
 * Harris response over a 5x5 block of smoothed gradient products (row pitch
 * stride): at each of the 25 positions
 *     R = Sxx*Syy - Sxy*Sxy - ((Sxx + Syy)^2 >> 4)       (k = 1/16)
 * The best response and its index (row * 5 + column) replace *bestScore and
 * *bestIndex whenever a response is greater than the best so far; callers start
 * both at -1, so -1 left in *bestIndex means no response beat the start value.
 */
void LocalHarris_cornerscore(const int16_t* sxx, const int16_t* syy, const int16_t* sxy, int stride,
                             int32_t* bestScore, int32_t* bestIndex);

#ifdef __cplusplus
}
#endif

#endif
