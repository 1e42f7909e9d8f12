// Rotation-matrix helpers shared by SO3, SE3 and their callers: the one-step
// re-orthonormalisation, the axis-angle conversion and the rotation tests. All
// are generic in the element type; with ad elements branch decisions look at
// the values and the derivatives follow the branch taken.
#ifndef AR_MATH_ROTATION_H
#define AR_MATH_ROTATION_H

#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"
#include "AR/Math/VectorFunctions.h"
#include "AR/Math/internal/Scalar.h"

#include <cmath>
#include <cstddef>
#include <type_traits>

namespace AR {
namespace Math {

namespace internal {

template <class BASE>
constexpr BASE kPi = BASE(3.14159265358979323846);
// cos(45 degrees); in float the nearest float.
template <class BASE>
constexpr BASE kSqrtHalf = BASE(0.7071067811865476);

}  // namespace internal

// One re-orthonormalisation step R <- R - E*R with E = (R*R^T - I)/2. It removes
// the first-order drift of long product chains and leaves an exact rotation as
// it is.
template <class F, int N, class L, class ST>
void enforceRotation(Matrix<F, N, N, L, ST>& R) {
    static_assert(N > 0, "a fixed-size square matrix");
    using B = internal::BaseScalarT<F>;
    const Matrix<F, N, N> RRt = R * R.T();
    Matrix<F, N, N> E;
    for (size_t i = 0; i < size_t(N); ++i) {
        for (size_t j = 0; j < size_t(N); ++j) E.getItem(i, j) = B(0.5) * (RRt.getItem(i, j) - (i == j ? B(1) : B(0)));
    }
    const Matrix<F, N, N> ER = E * R;
    for (size_t i = 0; i < size_t(N); ++i) {
        for (size_t j = 0; j < size_t(N); ++j) R.getItem(i, j) = R.getItem(i, j) - ER.getItem(i, j);
    }
}

// A copy of R after one enforceRotation step.
template <class F, int N, class L, class ST>
Matrix<F, N, N> reorthonormalised(const Matrix<F, N, N, L, ST>& R) {
    Matrix<F, N, N> out(R);
    enforceRotation(out);
    return out;
}

// The largest |element| of R^T*R - I: how far R has drifted from a rotation.
// Not a number when an element is not, so that `drift < tolerance` fails then.
template <class F, class L, class ST>
F orthonormalityDrift(const Matrix<F, 3, 3, L, ST>& R) {
    static_assert(std::is_floating_point<F>::value, "plain float or double elements");
    const Matrix<F, 3, 3> RtR = R.T() * R;
    F worst = F(0);
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 3; ++c) {
            const F deviation = std::fabs(RtR.getItem(r, c) - (r == c ? F(1) : F(0)));
            if (deviation > worst || std::isnan(deviation)) worst = deviation;
            if (std::isnan(worst)) return worst;
        }
    }
    return worst;
}

// Unit axis and angle in [0, pi] of a rotation matrix. Near a half turn the
// axis comes from the symmetric part (ties go to the lower index) and takes the
// sign of the sine vector; the identity gives angle 0 and a zero axis.
template <class F, class L, class ST, class LA, class STA>
void matrix2AxisAngle(const Matrix<F, 3, 3, L, ST>& R, Vector<F, 3, LA, STA>& axis, F& angle) {
    using B = internal::BaseScalarT<F>;
    auto r = [&R](size_t i, size_t j) -> const F& { return R.getItem(i, j); };
    const Vector<F, 3> s(B(0.5) * (r(2, 1) - r(1, 2)), B(0.5) * (r(0, 2) - r(2, 0)), B(0.5) * (r(1, 0) - r(0, 1)));
    const F c = B(0.5) * (r(0, 0) + r(1, 1) + r(2, 2) - B(1));
    const F sinAngle = sqrt(dot(s, s));
    if (scalarValue(c) < -internal::kSqrtHalf<B>) {
        angle = internal::kPi<B> - asin(sinAngle);
        const F d[3] = {r(0, 0) - c, r(1, 1) - c, r(2, 2) - c};
        size_t k = 0;
        for (size_t i = 1; i < 3; ++i) {
            if (internal::magnitude(scalarValue(d[i])) > internal::magnitude(scalarValue(d[k]))) k = i;
        }
        if (k == 0) {
            axis.set(d[0], B(0.5) * (r(0, 1) + r(1, 0)), B(0.5) * (r(0, 2) + r(2, 0)));
        } else if (k == 1) {
            axis.set(B(0.5) * (r(1, 0) + r(0, 1)), d[1], B(0.5) * (r(2, 1) + r(1, 2)));
        } else {
            axis.set(B(0.5) * (r(0, 2) + r(2, 0)), B(0.5) * (r(2, 1) + r(1, 2)), d[2]);
        }
        if (scalarValue(dot(s, axis)) < 0) axis = -axis;
    } else {
        axis = s;
        if (scalarValue(c) > internal::kSqrtHalf<B>) {
            angle = scalarValue(sinAngle) > 0 ? asin(sinAngle) : sinAngle;
        } else {
            angle = acos(c);
        }
    }
    const F axisSq = dot(axis, axis);
    if (scalarValue(axisSq) > 0) axis *= inverse(sqrt(axisSq));
}

// True when tolerance > the largest |element| of R^T*R - I.
template <class F, class L, class ST>
bool isRotationMatrix(const Matrix<F, 3, 3, L, ST>& R, const std::enable_if_t<true, F> tolerance = F(1e-4)) {
    const Matrix<F, 3, 3> identity(IdentityMatrix(3));
    return tolerance > norm_max(R.T() * R - identity);
}

}  // namespace Math
}  // namespace AR

#endif
