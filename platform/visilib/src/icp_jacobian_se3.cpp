/*
 * Computes the per-point terms of a point-to-plane ICP step against a depth image. Each point is
 * transformed and projected to a pixel, the depth found there is back-projected, and the offset
 * between the two gives a squared distance, a signed residual along the normal and a six-element
 * Jacobian row. Points are handled independently of one another.
 */
#include "visilib_align.h"

#include <cstddef>
#include <limits>

extern "C" int vslICPJacobianErrorSE3f32(const uint16_t* depth, uint32_t width, uint32_t height,
                                         uint32_t strideBytes, const float* points, uint32_t numPoints,
                                         const float* transform, const float* intrinsics,
                                         float maxDistanceSquared, float* errors, float* residuals,
                                         float* jacobians) {
    (void)maxDistanceSquared;
    // With no points the call succeeds before any pointer is looked at.
    if (numPoints == 0) return 0;
    if (!points || !transform || !intrinsics || !errors || !residuals || !jacobians) return -1;
    if (width > 0 && height > 0 && (!depth || strideBytes < width * sizeof(uint16_t))) return -1;
    const float* R = transform;
    const float fx = intrinsics[0], fy = intrinsics[1], cx = intrinsics[2], cy = intrinsics[3];
    const float ifx = intrinsics[4], ify = intrinsics[5];
    const float columns = static_cast<float>(width), rows = static_cast<float>(height);
    const float infinity = std::numeric_limits<float>::infinity();

    for (uint32_t k = 0; k < numPoints; ++k) {
        const float* p = points + 6 * size_t(k);
        float* J = jacobians + 6 * size_t(k);
        // These defaults stay for a point that finds no depth: the infinite error marks it, and
        // the zero residual and row add nothing to sums built from them.
        errors[k] = infinity;
        residuals[k] = 0.0f;
        for (int i = 0; i < 6; ++i) J[i] = 0.0f;

        // The transform is a row-major 3 x 4 matrix with the translation in elements 3, 7 and 11.
        const float x = R[0] * p[0] + R[1] * p[1] + R[2] * p[2] + R[3];
        const float y = R[4] * p[0] + R[5] * p[1] + R[6] * p[2] + R[7];
        const float z = R[8] * p[0] + R[9] * p[1] + R[10] * p[2] + R[11];
        // Rejects NaN as well, and keeps the divisions below away from zero.
        if (!(z > 0.0f)) continue;
        // The added 0.5 makes the later truncation round to the nearest pixel: 10.6 becomes 11.1,
        // then 11.
        const float uf = fx * (x / z) + cx + 0.5f;
        const float vf = fy * (y / z) + cy + 0.5f;
        // Truncation toward zero keeps (-1, 0) in column 0; the bounds are tested
        // on the float so that nothing out of range is converted.
        if (!(uf > -1.0f && uf < columns && vf > -1.0f && vf < rows)) continue;
        const int u = static_cast<int>(uf), v = static_cast<int>(vf);
        const uint16_t raw = *reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(depth) +
                                                                size_t(v) * strideBytes + size_t(u) * 2);
        if (raw == 0) continue;
        // A raw value of 1500 becomes 1.5, so points and translation must use that same unit.
        const float d = static_cast<float>(raw) * 0.001f;
        const float Px = d * ((static_cast<float>(u) - cx) * ifx);
        const float Py = d * ((static_cast<float>(v) - cy) * ify);
        const float ex = Px - x, ey = Py - y, ez = d - z;
        // The normal is a direction, so it is rotated but not translated.
        const float nx = R[0] * p[3] + R[1] * p[4] + R[2] * p[5];
        const float ny = R[4] * p[3] + R[5] * p[4] + R[6] * p[5];
        const float nz = R[8] * p[3] + R[9] * p[4] + R[10] * p[5];
        errors[k] = ex * ex + ey * ey + ez * ez;
        residuals[k] = ex * nx + ey * ny + ez * nz;
        J[0] = nx;
        J[1] = ny;
        J[2] = nz;
        // The last three entries are the cross product of the transformed point and its normal,
        // the rotation part; the first three are the translation part.
        J[3] = y * nz - z * ny;
        J[4] = z * nx - x * nz;
        J[5] = x * ny - y * nx;
    }
    return 0;
}
