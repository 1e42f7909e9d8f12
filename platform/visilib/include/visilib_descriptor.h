/*
 * Host stand-in for the patch-descriptor kernels of the DSP computer-vision
 * library (visilib): a 36-byte descriptor of a 17x17 patch, and the distances of
 * such descriptors. The descriptor is our own, defined below.
 */
#ifndef VISILIB_DESCRIPTOR_H
#define VISILIB_DESCRIPTOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The descriptor of a 17x17 8-bit patch P (row pitch 17), whose centre is pixel
 * (8, 8). Gradients at the 15 x 15 inner pixels (x, y = 1..15):
 *     dx = P(x + 1, y) - P(x - 1, y),   dy = P(x, y + 1) - P(x, y - 1)
 * A 3 x 3 grid of cells centred on columns and rows 3, 8 and 13; a pixel counts
 * for cell (i, j) (row i, column j) with the weight t_i(y) * t_j(x), where
 *     t_k(u) = max(0, 6 - |u - (3 + 5k)|),
 * so neighbouring cells overlap by tent weights and a shift of the patch by a
 * fraction of a pixel changes the sums only a little. Per cell k = 3i + j the
 * four weighted sums
 *     S[4k] = sum t dx,  S[4k + 1] = sum t dy,  S[4k + 2] = sum t |dx|,  S[4k + 3] = sum t |dy|
 * (exact in 32 bits) are scaled by the largest magnitude m among the 36 sums
 * into -127..127, rounding half away from zero:
 *     descriptor[n] = (254 S[n] + sign(S[n]) m) / (2 m)      (truncating division)
 * and squaredNorm = the sum of the 36 squared bytes.
 * Returns 0; 1 for a flat patch (every sum 0: descriptor all 0, squaredNorm 0);
 * -1 for a null pointer (nothing written).
 */
int vslDescriptor17x17u8To36s8(const uint8_t* patch, int8_t* descriptor, int32_t* squaredNorm);

/*
 * The 32-bit sum of the 36 products a[j] * b[j] of two descriptors. 0 for a null
 * pointer.
 */
int32_t vslDotProduct36x1s8(const int8_t* a, const int8_t* b);

/*
 * The distances of descriptor a to four descriptors b0..b3: with dot_k the
 * exact dot product of a and b_k,
 *     out[k] = |2 - ((2 * aInvNorm) * invNorms[k]) * (float)dot_k|
 * in single precision, evaluated in this order. For inverse norms of the
 * descriptors this is the sum of squared differences of the two descriptors
 * scaled to unit length: 0 for equal directions, 4 for opposite ones.
 * Returns 0, or -1 for a null pointer (out untouched).
 */
int vslSumOfSquaredDiffs36x4s8(const int8_t* a, float aInvNorm, const int8_t* b0, const int8_t* b1, const int8_t* b2,
                               const int8_t* b3, const float* invNorms, float* out);

#ifdef __cplusplus
}
#endif

#endif
