/*
 * Host stand-in for the image-alignment kernels of the DSP computer-vision library
 * (visilib): the clipped affine warp, the SE2 normal equations and the per-point
 * terms of point-to-plane ICP against a 16-bit depth map.
 */
#ifndef VISILIB_ALIGN_H
#define VISILIB_ALIGN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Affine warp. Destination pixel (x, y) samples the source at
 *     u = m[0] x + m[1] y + m[2],   v = m[3] x + m[4] y + m[5]     (float)
 * and is inside when 0 <= u <= srcWidth - 1 and 0 <= v <= srcHeight - 1. For each
 * destination row y, ranges[2y] and ranges[2y + 1] receive the half-open column
 * range [first inside, last inside + 1), or [0, 0) when no column is inside.
 * Pixels in the range are bilinear samples, rounded to nearest:
 *     x0 = floor(u), fx = u - x0, x1 = min(x0 + 1, srcWidth - 1) (rows alike)
 *     out = floor((1 - fy)((1 - fx) I00 + fx I01) + fy((1 - fx) I10 + fx I11) + 0.5)
 * (a position in the range that rounding puts just outside is clamped to the
 * image); the other pixels of the row are 0.
 * Returns 0, or -1 for a null pointer, a stride below its width or an empty
 * destination.
 */
int vslTransformAffineClippedu8(const uint8_t* src, int srcWidth, int srcHeight, int srcStride, const float* m,
                                uint8_t* dst, int dstWidth, int dstHeight, int dstStride, int32_t* ranges);

/*
 * SE2 normal equations of a warped image against a target. All five images share
 * the row pitch stride (elements; for the 8-bit images that is the stride in bytes)
 * and have width x height pixels; rowRanges holds one [start, end) pair per row.
 * With cx = width * 0.5 and cy = height * 0.5 (floats) and k = 0.003921569 (1/255),
 * for each row y in 1 .. height - 2 and x in [x0, x1),
 *     x0 = max(s(y-1), s(y) + 1, s(y+1)),  x1 = min(e(y-1), e(y) - 1, e(y+1), width - 1):
 *     gx = (Wp(x+1, y) - Wp(x-1, y) + dx(x, y)) * k
 *     gy = (Wp(x, y+1) - Wp(x, y-1) + dy(x, y)) * k
 *     r  = (Wp(x, y) - T(x, y)) * k
 *     J  = (gx, gy, (x - cx) gy - (y - cy) gx)
 *     H(i, j) += J_i J_j for i <= j (row-major 3 x 3, the lower triangle untouched),
 *     b += J r, *error += |r|
 * and *count grows by the number of pixels used. H, b, error and count are added
 * to, not cleared. Returns 0, or -1 for a null pointer.
 */
int vslJacobianSE2f32(const uint8_t* warped, const uint16_t* rowRanges, const uint8_t* target, const int16_t* dx,
                      const int16_t* dy, uint32_t width, uint32_t height, uint32_t stride, float* H, float* b,
                      float* error, uint32_t* count);

/*
 * Point-to-plane ICP terms against a depth map of millimetres (0: no depth) of
 * width x height pixels, rows strideBytes apart, without lens distortion. Point
 * k has the reference point p and normal n at points[6k .. 6k + 5]; with the
 * 3 x 4 row-major transform [R | t] and intrinsics (fx, fy, cx, cy, 1/fx, 1/fy):
 *     q = R p + t; a point with z <= 0 is not paired;
 *     u = trunc(fx x/z + cx + 0.5), v = trunc(fy y/z + cy + 0.5), inside the map;
 *     d = depth(u, v) * 0.001 > 0; P = (d (u - cx)/fx, d (v - cy)/fy, d);
 *     n' = R n; errors[k] = |P - q|^2, residuals[k] = (P - q) . n',
 *     jacobians[6k .. 6k + 5] = (n', q x n').
 * A point with errors[k] below maxDistanceSquared is a valid pair; a point
 * without a partner gets an infinite error and a zero residual and row.
 * Returns 0, or -1 for a null pointer (with points to process) or a stride
 * below the width.
 */
int vslICPJacobianErrorSE3f32(const uint16_t* depth, uint32_t width, uint32_t height, uint32_t strideBytes,
                              const float* points, uint32_t numPoints, const float* transform,
                              const float* intrinsics, float maxDistanceSquared, float* errors, float* residuals,
                              float* jacobians);

#ifdef __cplusplus
}
#endif

#endif
