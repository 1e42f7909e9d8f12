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

/*
 * The largest Harris response near (x, y). Neighbourhood: the 11 x 11 pixels from
 * (x - 5, y - 5) to (x + 5, y + 5) give 9 x 9 gradient products (LocalHarris_grad),
 * each smoothed by the 5x5 Gaussian in Q8 (FilterGaussian5x5s16Q); the response
 * (LocalHarris_cornerscore) is evaluated at the 25 pixels of the 5 x 5 window from
 * (x - 2, y - 2) to (x + 2, y + 2), and the first largest one, scanning rows top
 * to bottom and columns left to right, is the maximum.
 * Score scale: with the halved central differences g in [-128, 127], the smoothed
 * products are weighted means of gx^2, gy^2 and gx*gy (up to 16384), so
 *     score = Sxx*Syy - Sxy^2 - ((Sxx + Syy)^2 >> 4)
 * is at most 2^28 (a step edge of 255 between two flat sides scores below 0, a
 * corner of the same contrast some 10^7 to 10^8). Callers compare it with their
 * Harris threshold and scale their corner scores by it shifted right by 11.
 * A stride of 0 means the width. Returns 1 with *maxX, *maxY and *maxScore
 * written; 0 with nothing written for a null pointer, an empty image, a stride
 * below the width, x < 5, y < 5, x + 6 > stride, y + 6 > height, or when no
 * response is above -1.
 */
int vslLocalHarrisMaxu8(const uint8_t* pixels, int width, int height, int stride, int x, int y, int* maxX,
                        int* maxY, int32_t* maxScore);

#ifdef __cplusplus
}
#endif

#endif
