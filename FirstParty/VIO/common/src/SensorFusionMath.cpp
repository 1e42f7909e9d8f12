/*
 * Small stateless helpers for rotations and 3-vectors in the sensor fusion. rodriguesRotation
 * builds on skew, and the others stand alone.
 */
#include "VIO/common/SensorFusionMath.h"

#include <cmath>

#include "AR/Common/LogError.h"
#include "AR/Math/Rotation.h"
#include "AR/Math/VectorFunctions.h"

namespace VIO {

// The norm drops the sign: a turn of -0.5 rad about a unit axis gives about 28.65 degrees.
float degrees(const AR::Math::SO3<float>& R) {
    AR::Math::Vec3F axis(0.0f, 0.0f, 0.0f);
    float angle = 0.0f;
    AR::Math::matrix2AxisAngle(R, axis, angle);
    const AR::Math::Vec3F rotationVector = axis * angle;
    return AR::Math::norm(rotationVector) * 57.29578f;
}

// v must have unit length, or subtracting v * dot(v, w) does not remove the whole component along
// v. If w is parallel to v nothing is left, and an axis that cannot be parallel to v takes its
// place: (0, 1, 0) for v = (1, 0, 0).
AR::Math::Vec3F makePerpendicular(const AR::Math::Vec3F& v, const AR::Math::Vec3F& w) {
    AR::Math::Vec3F perpendicular = w - v * AR::Math::dot(v, w);
    if (AR::Math::norm(perpendicular) == 0.0f) {
        const AR::Math::Vec3F other =
            v.getItem(0) == 0.0f ? AR::Math::Vec3F(1.0f, 0.0f, 0.0f) : AR::Math::Vec3F(0.0f, 1.0f, 0.0f);
        perpendicular = other - v * AR::Math::dot(v, other);
    }
    perpendicular = perpendicular / AR::Math::norm(perpendicular);
    AR_ASSERT(AR::Math::fabs(AR::Math::norm(perpendicular) - 1) < 1e-4);
    AR_ASSERT(AR::Math::dot(v, perpendicular) < 1e-4);
    return perpendicular;
}

// Solves (1 + k)(1 + k') = 1 for each element: 0.25 gives -0.2, as 1.25 * 0.8 = 1. An element of
// -1 divides by zero.
AR::Math::Vec3F invertScale(const AR::Math::Vec3F& k) {
    AR::Math::Vec3F inverted;
    for (size_t i = 0; i < 3; ++i) inverted.getItem(i) = -k.getItem(i) / (k.getItem(i) + 1.0f);
    return inverted;
}

AR::Math::Matrix<float, 3, 3> matrixFromColumns(const AR::Math::Vec3F& a, const AR::Math::Vec3F& b,
                                                const AR::Math::Vec3F& c) {
    AR::Math::Matrix<float, 3, 3> M;
    for (size_t r = 0; r < 3; ++r) {
        M.getItem(r, 0) = a.getItem(r);
        M.getItem(r, 1) = b.getItem(r);
        M.getItem(r, 2) = c.getItem(r);
    }
    return M;
}

AR::Math::Matrix<float, 3, 3> skew(const AR::Math::Vec3F& v) {
    const float x = v.getItem(0), y = v.getItem(1), z = v.getItem(2);
    return AR::Math::Matrix<float, 3, 3>(0.0f, -z, y, z, 0.0f, -x, -y, x, 0.0f);
}

AR::Math::Matrix<float, 3, 3> rodriguesRotation(const AR::Math::Vec3F& theta) {
    AR::Math::Matrix<float, 3, 3> R(AR::Math::IdentityMatrix(3));
    const float angle2 = AR::Math::sqrLength(theta);
    // A zero or NaN vector yields the identity here, ahead of the divisions by angle and angle2.
    if (!(angle2 > 0.0f)) return R;
    const float angle = std::sqrt(angle2);
    const AR::Math::Matrix<float, 3, 3> K = skew(theta);
    R += K * (std::sin(angle) / angle);
    R += (K * K) * ((1.0f - std::cos(angle)) / angle2);
    return R;
}

}  // namespace VIO
