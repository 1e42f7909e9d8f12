// AR::Math::Sim2: a planar similarity x -> s*R*x + t, a 2x2 rotation, a
// 2-vector translation and a scale.
#ifndef AR_MATH_SIM2_H
#define AR_MATH_SIM2_H

#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"

namespace AR {
namespace Math {

template <class T>
class Sim2 {
public:
    Sim2() : rotation_(IdentityMatrix(2)), translation_(ZeroVector()), scale_(T(1)) {}

    template <class F2, class L2, class ST2, class F3, int S3, class L3, class ST3>
    Sim2(const Matrix<F2, 2, 2, L2, ST2>& rotation, const Vector<F3, S3, L3, ST3>& translation, T scale)
        : rotation_(rotation), translation_(translation), scale_(scale) {}

    Matrix<T, 2, 2>& rotation() { return rotation_; }
    const Matrix<T, 2, 2>& rotation() const { return rotation_; }
    Vector<T, 2>& translation() { return translation_; }
    const Vector<T, 2>& translation() const { return translation_; }
    T& scale() { return scale_; }
    const T& scale() const { return scale_; }

private:
    Matrix<T, 2, 2> rotation_;
    Vector<T, 2> translation_;
    T scale_;
};

}  // namespace Math
}  // namespace AR

#endif
