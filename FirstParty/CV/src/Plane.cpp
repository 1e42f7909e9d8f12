/*
 * Fits planes to 3D points, either by least squares on z or from the scatter matrix, and reports a
 * centre and a unit normal. The robust fit alternates between measuring the distances of all
 * points to the current plane and refitting to the nearer ones. Its centre and normal carry the
 * plane from round to round, while the caller's scratch buffers hold the distances and the
 * selected points.
 */
#include "AR/CV/Plane.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/QR.h"

#include <algorithm>
#include <cmath>

namespace AR {
namespace CV {

namespace {

// Solves z = a*x + b*y + c by least squares. The points (1,0,2), (0,1,3), (0,0,1) give pivots 1,
// 1, 1 and a=1, b=2, c=1. Outputs are written only on success.
bool fitZOfXY(const Math::Vec3F* p, int n, float* centre, float* normal) {
    float sxx = 0, sxy = 0, sx = 0, syy = 0, sy = 0, sxz = 0, syz = 0, sz = 0;
    float cx = 0, cy = 0, cz = 0;
    for (int i = 0; i < n; ++i) {
        const float x = p[i].getItem(0), y = p[i].getItem(1), z = p[i].getItem(2);
        sxx += x * x;
        sxy += x * y;
        sx += x;
        syy += y * y;
        sy += y;
        sxz += x * z;
        syz += y * z;
        sz += z;
        cx += x;
        cy += y;
        cz += z;
    }
    // LDL^T of [sxx sxy sx; sxy syy sy; sx sy n], eliminating x, then y, then the constant.
    const float d0 = sxx;
    // Written as a negated test so that a NaN pivot is rejected along with zero and negative ones;
    // n = 0 also ends here.
    if (!(d0 > 0.0f)) return false;
    const float l10 = sxy / d0, l20 = sx / d0;
    const float d1 = syy - l10 * sxy;
    if (!(d1 > 0.0f)) return false;
    const float l21 = (sy - l20 * sxy) / d1;
    const float d2 = static_cast<float>(n) - l20 * sx - l21 * l21 * d1;
    if (!(d2 > 0.0f)) return false;
    // Forward, diagonal, backward.
    const float y0 = sxz;
    const float y1 = syz - l10 * y0;
    const float y2 = sz - l20 * y0 - l21 * y1;
    const float c = y2 / d2;
    const float b = y1 / d1 - l21 * c;
    const float a = y0 / d0 - l10 * b - l20 * c;
    const float len = std::sqrt(a * a + b * b + 1.0f);
    // z - a*x - b*y = c has the normal (-a, -b, 1), so the result always has a positive z
    // component.
    normal[0] = -a / len;
    normal[1] = -b / len;
    normal[2] = 1.0f / len;
    const float inv = 1.0f / static_cast<float>(n);
    centre[0] = cx * inv;
    centre[1] = cy * inv;
    centre[2] = cz * inv;
    return true;
}

// Treats the axes alike when summing, using offsets from the centroid, so the plane need not be a
// function of x and y. n must be positive because the centroid divides by it.
bool fitScatterQR(const Math::Vec3F* p, int n, float* centre, float* normal) {
    float c[3] = {0, 0, 0};
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) c[k] += p[i].getItem(k);
    }
    for (int k = 0; k < 3; ++k) c[k] /= static_cast<float>(n);
    Math::Matrix<float, 3, 3> S;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) S.getItem(r, k) = 0.0f;
    }
    for (int i = 0; i < n; ++i) {
        const float d[3] = {p[i].getItem(0) - c[0], p[i].getItem(1) - c[1], p[i].getItem(2) - c[2]};
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) S.getItem(r, k) += d[r] * d[k];
        }
    }
    Math::Matrix<float, 3, 3> Q;
    Math::Matrix<float, 3, 3> R;
    Math::qrdcmp(S, Q, R);
    // With Q*S = R, the last row of Q is orthogonal to the first two columns
    // of S: for points on a plane, that is the plane's normal.
    float len = 0.0f;
    for (int k = 0; k < 3; ++k) len += Q.getItem(2, k) * Q.getItem(2, k);
    len = std::sqrt(len);
    if (!(len > 0.0f)) return false;
    for (int k = 0; k < 3; ++k) {
        normal[k] = Q.getItem(2, k) / len;
        centre[k] = c[k];
    }
    return true;
}

}  // namespace

bool Plane::fitFromPoints(const Math::Vec3F* points, int n, float* centre, float* normal, int mode) {
    if (mode == FIT_Z_OF_XY) return fitZOfXY(points, n, centre, normal);
    if (mode == FIT_SCATTER_QR) return fitScatterQR(points, n, centre, normal);
    return false;
}

// Returns the number of points behind the final plane, or -1 on failure. With useGiven, centre and
// normal are inputs too, and the normal should have unit length for the thresholds to act as
// distances. A failure in a later round leaves the last successful fit in them.
int Plane::fitFromPointsRobustly(const Math::Vec3F* points, int n, float* centre, float* normal,
                                 RobustFittingTemp<float>& tmp, int iterations, bool useGiven, int mode) {
    if (n <= 2) return -1;
    if (mode != FIT_SCATTER_QR && mode != FIT_Z_OF_XY) return -1;
    if (!useGiven && !fitFromPoints(points, n, centre, normal, mode)) return -1;
    if (iterations == 0) return n;

    float threshold = 1e10f;
    int inliers = -1;
    for (int iteration = 0; iteration < iterations; ++iteration) {
        // The distances, then a copy of them that the quantile selection reorders.
        tmp.distances.resize(static_cast<uint32_t>(2 * n));
        float* distances = tmp.distances.begin();
        for (int i = 0; i < n; ++i) {
            const float d = (points[i].getItem(0) - centre[0]) * normal[0] +
                            (points[i].getItem(1) - centre[1]) * normal[1] +
                            (points[i].getItem(2) - centre[2]) * normal[2];
            distances[i] = std::fabs(d);
        }
        // Index of the 90% quantile: n = 10 gives int(8.1) = 8, the ninth smallest distance.
        const int k = static_cast<int>(static_cast<float>(n - 1) * 0.9f);
        float* selection = distances + n;
        // Selection works on the copy because distances[i] must stay paired with points[i] for the
        // inlier test below.
        std::copy(distances, distances + n, selection);
        std::nth_element(selection, selection + k, selection + n);
        const float q90 = selection[k];
        // Shrinks the limit by at least a third per round, even if the quantile stalls: after
        // 0.03, a q90 of 0.025 still yields 0.02.
        threshold = std::min(threshold * 0.6666f, q90);
        if (threshold < 0.001f) {
            AR_LOG_INFO("Plane::fitFromPointsRobustly(): early exit, data fits the plane");
            // In the first round nothing has been refitted, so the starting plane counts as
            // supported by all n points.
            return inliers >= 0 ? inliers : n;
        }
        tmp.points.clear();
        tmp.indices.clear();
        for (int i = 0; i < n; ++i) {
            // Tests every original point again, so one dropped earlier can return once the plane
            // has moved.
            if (distances[i] <= threshold) {
                tmp.points.push_back(points[i]);
                tmp.indices.push_back(i);
            }
        }
        // Three points are the minimum that determine a plane.
        if (tmp.points.size() <= 2) return -1;
        if (!fitFromPoints(tmp.points.begin(), static_cast<int>(tmp.points.size()), centre, normal, mode)) return -1;
        inliers = static_cast<int>(tmp.points.size());
    }
    if (tmp.points.size() != tmp.indices.size()) {
        Common::logError("tmpData.points.size()==tmpData.indices.size()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    return inliers;
}

}  // namespace CV
}  // namespace AR
