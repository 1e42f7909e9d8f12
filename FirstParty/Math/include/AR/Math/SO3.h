// AR::Math::SO3: a 3D rotation, one row-major 3x3 matrix kept orthonormal by a
// re-orthonormalisation step on every construction, assignment from a matrix
// and product.
#ifndef AR_MATH_SO3_H
#define AR_MATH_SO3_H

#include "AR/Math/Matrix.h"
#include "AR/Math/Rotation.h"
#include "AR/Math/Vector.h"
#include "AR/Math/VectorFunctions.h"
#include "AR/Math/internal/Scalar.h"

#include <cstddef>

namespace AR {
namespace Math {

namespace internal {

// Coefficients of exp over a rotation vector with squared length theta2:
// R = I + A*[w]x + B*[w]x^2, and K for the translation of a rigid transform.
// Small angles use the series in theta2 so ad derivatives stay finite at 0.
template <class F>
struct ExpCoefficients {
    F A;
    F B;
    F K;
    bool rotates;  // theta > 0

    ExpCoefficients(const F& theta2, const F& theta) {
        using BASE = BaseScalarT<F>;
        if (!(scalarValue(theta) > 0)) {
            A = F(1);
            B = F(BASE(0.5));
            K = F(0);
            rotates = false;
        } else if (scalarValue(theta) < RotationEpsilon<BASE>::value) {
            A = BASE(1) + theta2 / BASE(-6);
            B = BASE(0.5) + theta2 / BASE(-24);
            K = BASE(1) / BASE(6) + theta2 / BASE(-120);
            rotates = true;
        } else {
            A = sin(theta) / theta;
            B = (BASE(1) - cos(theta)) / theta2;
            K = (BASE(1) - A) / theta2;
            rotates = true;
        }
    }
};

template <class F, class V>
Matrix<F, 3, 3> rodrigues(const V& w, const F& A, const F& B) {
    using BASE = BaseScalarT<F>;
    const F w0 = w.getItem(0);
    const F w1 = w.getItem(1);
    const F w2 = w.getItem(2);
    return Matrix<F, 3, 3>(BASE(1) - B * (w1 * w1 + w2 * w2), B * w0 * w1 - A * w2, A * w1 + B * w0 * w2,
                           A * w2 + B * w0 * w1, BASE(1) - B * (w0 * w0 + w2 * w2), B * w1 * w2 - A * w0,
                           B * w0 * w2 - A * w1, A * w0 + B * w1 * w2, BASE(1) - B * (w0 * w0 + w1 * w1));
}

}  // namespace internal

template <class T>
class SO3 : public Matrix<T, 3, 3> {
    using Base = internal::BaseScalarT<T>;

public:
    // The identity is exactly orthonormal: the re-orthonormalisation step would
    // leave it unchanged, and every default-made transform (each autodiff input
    // of a constraint among them) would pay two 3x3 products for nothing.
    SO3() : Matrix<T, 3, 3>(IdentityMatrix(3)) {}
    SO3(const SO3&) = default;
    SO3& operator=(const SO3&) = default;

    // A rotation of another scalar type (a plain one for an ad rotation), copied.
    template <class U>
    SO3(const SO3<U>& other) : Matrix<T, 3, 3>(static_cast<const Matrix<U, 3, 3>&>(other)) {}

    template <class F2, int R2, int C2, class L2, class ST2>
    SO3(const Matrix<F2, R2, C2, L2, ST2>& m) : Matrix<T, 3, 3>(m) {
        enforce();
    }
    template <class F2, int R2, int C2, class L2, class ST2>
    SO3& operator=(const Matrix<F2, R2, C2, L2, ST2>& m) {
        Matrix<T, 3, 3>::operator=(m);
        enforce();
        return *this;
    }

    void enforce() { enforceRotation(*this); }

    // Rotation for the rotation vector w (axis times angle).
    template <class V>
    static SO3 exp(const V& w) {
        const T theta2 = dot(w, w);
        const T theta = sqrt(theta2);
        const internal::ExpCoefficients<T> k(theta2, theta);
        return SO3(internal::rodrigues(w, k.A, k.B));
    }

    // Rotation vector (axis times angle) of a rotation.
    template <class L, class ST>
    static Vector<T, 3> ln(const Matrix<T, 3, 3, L, ST>& R) {
        Vector<T, 3> axis;
        T angle;
        matrix2AxisAngle(R, axis, angle);
        return axis * angle;
    }

    // Rx(e0)*Ry(e1)*Rz(e2), through the quaternion qx*qy*qz and its axis and angle.
    template <class V>
    static SO3 fromEulerRadians(const V& e) {
        const T c0 = cos(e.getItem(0) / Base(2));
        const T c1 = cos(e.getItem(1) / Base(2));
        const T c2 = cos(e.getItem(2) / Base(2));
        const T s0 = sin(e.getItem(0) / Base(2));
        const T s1 = sin(e.getItem(1) / Base(2));
        const T s2 = sin(e.getItem(2) / Base(2));
        const T w = c0 * c1 * c2 - s0 * s1 * s2;
        const T x = s0 * c1 * c2 + c0 * s1 * s2;
        const T y = c0 * s1 * c2 - s0 * c1 * s2;
        const T z = s0 * s1 * c2 + c0 * c1 * s2;
        const T angle = Base(2) * acos(w);
        const T n = sqrt(x * x + y * y + z * z);
        const Vector<T, 3> axis = scalarValue(n) == 0 ? Vector<T, 3>(Base(1), Base(0), Base(0)) : Vector<T, 3>(x / n, y / n, z / n);
        return exp(axis * angle);
    }
};

// Matrix product, then one re-orthonormalisation step; a plain operand of a
// mixed product is taken as it is.
template <class T, class U>
SO3<internal::ProductType<T, U>> operator*(const SO3<T>& a, const SO3<U>& b) {
    return SO3<internal::ProductType<T, U>>(static_cast<const Matrix<T, 3, 3>&>(a) *
                                            static_cast<const Matrix<U, 3, 3>&>(b));
}

// The rotation taking direction a to direction b. Opposite directions give a
// half turn about an axis perpendicular to a; parallel ones the identity.
template <class F, class LA, class STA, class LB, class STB>
SO3<F> makeRotationFromTo(const Vector<F, 3, LA, STA>& a, const Vector<F, 3, LB, STB>& b) {
    using B = internal::BaseScalarT<F>;
    const Vector<F, 3> k = cross(a, b);
    const F kk = dot(k, k);
    if (scalarValue(kk) > 0) {
        // Rounding can put the cosine of nearly parallel directions just outside
        // [-1, 1], where acos gives not-a-number.
        F cosine = dot(a, b) / sqrt(dot(a, a) * dot(b, b));
        if (scalarValue(cosine) > B(1)) cosine = F(B(1));
        if (scalarValue(cosine) < B(-1)) cosine = F(B(-1));
        return SO3<F>::exp(k / sqrt(kk) * acos(cosine));
    }
    if (scalarValue(dot(a, b)) < 0) {
        // Cross a with the unit vector along its smallest component: never parallel to a.
        const size_t smallest =
            internal::magnitude(scalarValue(a.getItem(1))) < internal::magnitude(scalarValue(a.getItem(0)))
                ? (internal::magnitude(scalarValue(a.getItem(2))) < internal::magnitude(scalarValue(a.getItem(1))) ? 2 : 1)
                : (internal::magnitude(scalarValue(a.getItem(2))) < internal::magnitude(scalarValue(a.getItem(0))) ? 2 : 0);
        Vector<F, 3> unit(B(0), B(0), B(0));
        unit.getItem(smallest) = F(B(1));
        const Vector<F, 3> perpendicular = cross(a, unit);
        return SO3<F>::exp(perpendicular / sqrt(dot(perpendicular, perpendicular)) * internal::kPi<B>);
    }
    return SO3<F>::exp(k);
}

}  // namespace Math
}  // namespace AR

#endif
