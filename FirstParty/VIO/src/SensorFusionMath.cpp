/*
 * Small vector and rotation helpers: a rotation's size in degrees, a unit perpendicular and the
 * inverse of a scale error.
 */
#include "VIO/SensorFusionMath.h"

#include "AR/Common/LogError.h"
#include "AR/Math/Rotation.h"
#include "AR/Math/VectorFunctions.h"

namespace VIO {

float degrees(const AR::Math::SO3<float>& R) {
    AR::Math::Vec3F axis(0.0f, 0.0f, 0.0f);
    float angle = 0.0f;
    AR::Math::matrix2AxisAngle(R, axis, angle);
    // The norm drops the angle's sign, so a quarter turn either way gives 90.
    const AR::Math::Vec3F rotationVector = axis * angle;
    return AR::Math::norm(rotationVector) * 57.29578f;
}

AR::Math::Vec3F makePerpendicular(const AR::Math::Vec3F& v, const AR::Math::Vec3F& w) {
    AR::Math::Vec3F perpendicular = w - v * AR::Math::dot(v, w);
    // When w is parallel to the unit vector v, an axis that v cannot be parallel to replaces it: v
    // = (1, 0, 0) gives (0, 1, 0).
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

AR::Math::Vec3F invertScale(const AR::Math::Vec3F& k) {
    AR::Math::Vec3F inverted;
    // Solves (1 + k)(1 + inverted) = 1: 0.25 gives -0.2, as 1.25 * 0.8 = 1. An element must not be
    // -1.
    for (size_t i = 0; i < 3; ++i) inverted.getItem(i) = -k.getItem(i) / (k.getItem(i) + 1.0f);
    return inverted;
}

}  // namespace VIO
