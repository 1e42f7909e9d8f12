// The pose at IMU rate that a tracker's IMU update hands back: a plain value.
#ifndef VIO_HRPOSE_H
#define VIO_HRPOSE_H

#include "AR/Common/String.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"

namespace VIO {

struct HRpose {
    double timeStamp = 0.0;  // seconds
    AR::Math::Matrix<float, 3, 3> Rsb{AR::Math::IdentityMatrix(3)};  // body to world, row-major
    AR::Math::Vector<float, 3> Tsb{AR::Math::ZeroVector()};          // body position in the world, m
    AR::Math::Vector<float, 3> Vsb{AR::Math::ZeroVector()};          // velocity in the world, m/s

    // "HRP state: time=<t> Tsb=(x,y,z) Omsb=<rotation vector> Vsb=(x,y,z)".
    AR::Common::String toARString() const;
};

}  // namespace VIO

#endif
