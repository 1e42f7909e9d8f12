// The rotation vector (axis times angle) of a 3x3 rotation, for plain floats and
// for automatic-differentiation scalars alike.
#ifndef VIO_INVRODRIGUES_H
#define VIO_INVRODRIGUES_H

#include "AR/Common/LogError.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Rotation.h"
#include "AR/Math/Vector.h"
#include "AR/Math/internal/Scalar.h"

#include <cmath>
#include <cstddef>

namespace VIO {

// A matrix that is not a rotation within 1e-4 (largest |R^T*R - I|) is
// reported; every input is used after one re-orthonormalisation step.
template <class T, class L, class ST>
AR::Math::Vector<T, 3> invRodrigues(const AR::Math::Matrix<T, 3, 3, L, ST>& rot) {
    using AR::Math::scalarValue;
    const AR::Math::Matrix<T, 3, 3> RtR = rot.T() * rot;
    bool isRotation = true;
    for (size_t i = 0; i < 3; ++i) {
        for (size_t j = 0; j < 3; ++j) {
            const double e = static_cast<double>(scalarValue(RtR.getItem(i, j))) - (i == j ? 1.0 : 0.0);
            // Written so that NaN fails as well.
            if (!(std::fabs(e) < 1e-4)) isRotation = false;
        }
    }
    if (!isRotation) AR::Common::logError("AR::Math::isRotationMatrix(rot)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    AR::Math::Matrix<T, 3, 3> R(rot);
    AR::Math::enforceRotation(R);
    AR::Math::Vector<T, 3> axis;
    T angle;
    AR::Math::matrix2AxisAngle(R, axis, angle);
    return axis * angle;
}

}  // namespace VIO

#endif
