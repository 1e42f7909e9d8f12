// AR::Math::SE2: a planar rigid transform x -> R*x + t, a 2x2 rotation followed
// by a 2-vector translation.
#ifndef AR_MATH_SE2_H
#define AR_MATH_SE2_H

#include "AR/Math/Matrix.h"
#include "AR/Math/Rotation.h"
#include "AR/Math/Vector.h"
#include "AR/Math/internal/Scalar.h"

namespace AR {
namespace Math {

template <class T>
class SE2 {
    using Base = internal::BaseScalarT<T>;

public:
    SE2() : rotation_(IdentityMatrix(2)), translation_(ZeroVector()) {}

    template <class F2, class L2, class ST2, class F3, int S3, class L3, class ST3>
    SE2(const Matrix<F2, 2, 2, L2, ST2>& rotation, const Vector<F3, S3, L3, ST3>& translation)
        : rotation_(rotation), translation_(translation) {}

    Matrix<T, 2, 2>& rotation() { return rotation_; }
    const Matrix<T, 2, 2>& rotation() const { return rotation_; }
    Vector<T, 2>& translation() { return translation_; }
    const Vector<T, 2>& translation() const { return translation_; }

    // The transform for (x, y, theta); the rotation gets one re-orthonormalisation step.
    template <class V>
    static SE2 exp(const V& v) {
        const T x = v.getItem(0);
        const T y = v.getItem(1);
        const T theta = v.getItem(2);
        Matrix<T, 2, 2> R(cos(theta), -sin(theta), sin(theta), cos(theta));
        enforceRotation(R);
        if (scalarValue(theta) == 0) return SE2(R, Vector<T, 2>(x, y));
        const T s = R.getItem(1, 0);
        const T c = R.getItem(0, 0);
        return SE2(R, Vector<T, 2>((s * x - (Base(1) - c) * y) / theta, ((Base(1) - c) * x + s * y) / theta));
    }

private:
    Matrix<T, 2, 2> rotation_;
    Vector<T, 2> translation_;
};

}  // namespace Math
}  // namespace AR

#endif
