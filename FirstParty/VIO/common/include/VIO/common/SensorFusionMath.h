// Small rotation and scale helpers of the filter, shared by the state manager
// and the calibration tool.
#ifndef VIO_SENSORFUSIONMATH_H
#define VIO_SENSORFUSIONMATH_H

#include "AR/Math/Matrix.h"
#include "AR/Math/SO3.h"
#include "AR/Math/Vector.h"

namespace VIO {

// The rotation angle of R in degrees, never negative.
float degrees(const AR::Math::SO3<float>& R);

// The unit vector perpendicular to the unit vector v in the plane of v and w;
// when w is parallel to v a fixed axis not parallel to v stands in for it.
AR::Math::Vec3F makePerpendicular(const AR::Math::Vec3F& v, const AR::Math::Vec3F& w);

// Per component -k/(k+1): the correction term of the inverse of the scale 1+k.
AR::Math::Vec3F invertScale(const AR::Math::Vec3F& k);

// The matrix whose columns are a, b and c.
AR::Math::Matrix<float, 3, 3> matrixFromColumns(const AR::Math::Vec3F& a, const AR::Math::Vec3F& b,
                                                const AR::Math::Vec3F& c);

// The cross-product matrix [v]x: [v]x * w = v x w.
AR::Math::Matrix<float, 3, 3> skew(const AR::Math::Vec3F& v);

// The rotation of the rotation vector theta in the explicit Rodrigues form
// I + (sin|t|/|t|)[t]x + ((1 - cos|t|)/|t|^2)[t]x^2, in single precision; the
// identity when |theta|^2 is not above 0.
AR::Math::Matrix<float, 3, 3> rodriguesRotation(const AR::Math::Vec3F& theta);

}  // namespace VIO

#endif
