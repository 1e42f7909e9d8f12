// Small rotation and scale helpers of the filter, shared by the state manager
// and the calibration tool.
#ifndef VIO_SENSORFUSIONMATH_H
#define VIO_SENSORFUSIONMATH_H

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

}  // namespace VIO

#endif
