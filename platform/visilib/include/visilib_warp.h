/*
 * Host stand-in for the patch resampling of the DSP computer-vision library
 * (visilib): an 8x8 patch in 16.16 fixed point and a patch of any size in float,
 * each cut out of an 8-bit image through a 2x2 affine matrix around a position.
 */
#ifndef VISILIB_WARP_H
#define VISILIB_WARP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * 8x8 patch in 16.16 fixed point. With position = (px, py) and the row-major
 * matrix = (a, b, c, d), destination pixel (column j, row i), j, i = 0 .. 7, samples
 * the source at
 *     x = px + a (j - 4) + b (i - 4),   y = py + c (j - 4) + d (i - 4)
 * bilinearly with 8-bit weights fx = (x >> 8) & 255 and fy = (y >> 8) & 255 between
 * the pixels tl, tr, bl, br at (x >> 16, y >> 16) and its right, lower and diagonal
 * neighbours:
 *     top = tl + (((tr - tl) fx) >> 8),   bottom = bl + (((br - bl) fx) >> 8)
 *     out = top + (((bottom - top) fy) >> 8)                (arithmetic shifts)
 * These are the samples of the library's software patch resampling, bit for bit.
 * Every sample and its neighbours must lie in the source: each of the four corner
 * samples (which bound the others, the map being affine) needs
 *     0 <= x <= ((srcWidth - 1) << 16) - 1  and  0 <= y <= ((srcHeight - 1) << 16) - 1.
 * Returns 0; 1, dst untouched, when a corner sample is outside; -1 for a null
 * pointer, a source under 2 x 2, a source stride below its width or a destination
 * stride below 8.
 */
int vslTransformAffine8x8u8_v2(const uint8_t* src, int srcWidth, int srcHeight, int srcStride,
                               const int32_t* position, const int32_t* matrix, uint8_t* dst, int dstStride);

/*
 * The same 8x8 patch for a source whose rows are packed (row pitch = srcWidth),
 * written as 64 packed pixels: the samples, the corner test and the result codes
 * of vslTransformAffine8x8u8_v2 with srcStride = srcWidth and dstStride = 8.
 */
int vslTransformAffine8x8u8(const uint8_t* src, int srcWidth, int srcHeight, const int32_t* position,
                            const int32_t* matrix, uint8_t* dst);

/*
 * Patch of patchWidth x patchHeight pixels in float. With position = (px, py) and
 * the row-major matrix = (a, b, c, d), patch pixel (u, v) stands for the image
 * position
 *     x = px + a (u - patchWidth / 2) + b (v - patchHeight / 2)
 *     y = py + c (u - patchWidth / 2) + d (v - patchHeight / 2)
 * (integer halves) and receives the bilinear sample there, rounded to nearest:
 *     x0 = floor(x), ax = x - x0 (y alike)
 *     out = floor((1 - ay)((1 - ax) I(x0, y0) + ax I(x0 + 1, y0))
 *               + ay((1 - ax) I(x0, y0 + 1) + ax I(x0 + 1, y0 + 1)) + 0.5)
 * Each of the four corner positions must satisfy 0 <= x < width - 1 and
 * 0 <= y < height - 1 (the test the callers make before the call), so that every
 * sample has its neighbours inside the image.
 * Returns 0; 1, patch untouched, when a corner is outside (or not a number); -1
 * for a null pointer, an image stride below its width, an empty patch or a patch
 * stride below its width.
 */
int vslTransformAffineu8_v2(const uint8_t* image, int width, int height, int stride, const float* position,
                            const float* matrix, uint8_t* patch, int patchWidth, int patchHeight, int patchStride);

#ifdef __cplusplus
}
#endif

#endif
