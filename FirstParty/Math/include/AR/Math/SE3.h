// AR::Math::SE3: a rigid transform x -> R*x + t, stored as the rotation (nine
// scalars row by row) followed by the translation. T1*T2 applies T2 first; the
// tangent 6-vector is ordered translation first, then the rotation vector.
#ifndef AR_MATH_SE3_H
#define AR_MATH_SE3_H

#include "AR/Math/Matrix.h"
#include "AR/Math/Rotation.h"
#include "AR/Math/SO3.h"
#include "AR/Math/Vector.h"
#include "AR/Math/VectorFunctions.h"
#include "AR/Math/internal/Scalar.h"

#include <cstddef>
#include <ostream>

namespace AR {
namespace Math {

template <class T>
class SE3 {
    using Base = internal::BaseScalarT<T>;

public:
    // Identity rotation, zero translation.
    SE3() : rotation_(), translation_(ZeroVector()) {}

    // Both parts are copied as they are; nothing is re-orthonormalised.
    template <class F2, class L2, class ST2, class F3, int S3, class L3, class ST3>
    SE3(const Matrix<F2, 3, 3, L2, ST2>& rotation, const Vector<F3, S3, L3, ST3>& translation)
        : translation_(translation) {
        static_cast<Matrix<T, 3, 3>&>(rotation_) = rotation;
    }

    // A transform of another scalar type (a plain one for an ad transform), copied.
    template <class U>
    SE3(const SE3<U>& other) : SE3(other.rotation(), other.translation()) {}

    SO3<T>& rotation() { return rotation_; }
    const SO3<T>& rotation() const { return rotation_; }
    Vector<T, 3>& translation() { return translation_; }
    const Vector<T, 3>& translation() const { return translation_; }

    // (R^T, -(R^T*t)); the transposed rotation is copied without re-orthonormalising.
    SE3 inverse() const {
        const Matrix<T, 3, 3> Rt = rotation_.T();
        return SE3(Rt, -(Rt * translation_));
    }

    // The transform for the tangent vector xi = (rho, w).
    template <class V>
    static SE3 exp(const V& xi) {
        const Vector<T, 3> rho(xi.getItem(0), xi.getItem(1), xi.getItem(2));
        const Vector<T, 3> w(xi.getItem(3), xi.getItem(4), xi.getItem(5));
        const T theta2 = dot(w, w);
        const T theta = sqrt(theta2);
        const internal::ExpCoefficients<T> k(theta2, theta);
        SE3 out;
        out.rotation_ = internal::rodrigues(w, k.A, k.B);
        if (k.rotates) {
            const Vector<T, 3> wr = cross(w, rho);
            out.translation_ = rho + k.B * wr + k.K * cross(w, wr);
        } else {
            out.translation_ = rho;
        }
        return out;
    }

    // The tangent vector (rho, w) of a transform; the closed form is used for
    // every angle.
    static Vector<T, 6> ln(const SE3& transform) {
        Vector<T, 3> axis;
        T angle;
        matrix2AxisAngle(transform.rotation_, axis, angle);
        const Vector<T, 3> w = axis * angle;
        const Vector<T, 3>& t = transform.translation_;
        const T theta2 = dot(w, w);
        const T theta = sqrt(theta2);
        const T h = Base(0.5) * theta;
        const T tau = tan(h);
        const T c = scalarValue(tau) > 0 ? h / tau : T(0);
        Vector<T, 3> rho = t;
        if (scalarValue(c) > 0) {
            const Vector<T, 3> wt = cross(w, t);
            rho = t - Base(0.5) * wt + ((Base(1) - c) / theta2) * cross(w, wt);
        }
        return Vector<T, 6>(rho.getItem(0), rho.getItem(1), rho.getItem(2), w.getItem(0), w.getItem(1),
                            w.getItem(2));
    }

private:
    SO3<T> rotation_;
    Vector<T, 3> translation_;
};

static_assert(sizeof(SE3<float>) == 12 * sizeof(float), "R00 .. R22 then t0 t1 t2");

// (R1*R2 re-orthonormalised, R1*t2 + t1); a plain operand of a mixed product is
// taken as it is.
template <class T, class U>
SE3<internal::ProductType<T, U>> operator*(const SE3<T>& a, const SE3<U>& b) {
    return SE3<internal::ProductType<T, U>>(a.rotation() * b.rotation(),
                                            a.rotation() * b.translation() + a.translation());
}

// The transform applied to a point: R*x + t.
template <class T, class F, int S, class L, class ST>
Vector<internal::SumType<internal::ProductType<T, F>, T>, 3> operator*(const SE3<T>& a,
                                                                      const Vector<F, S, L, ST>& x) {
    return a.rotation() * x + a.translation();
}

// Three lines, one per row: Ri0 Ri1 Ri2 ti.
template <class T>
std::ostream& operator<<(std::ostream& os, const SE3<T>& a) {
    for (size_t i = 0; i < 3; ++i) {
        os << a.rotation().getItem(i, 0) << ' ' << a.rotation().getItem(i, 1) << ' ' << a.rotation().getItem(i, 2)
           << ' ' << a.translation().getItem(i) << '\n';
    }
    return os;
}

// Relative change between two poses: the translation change relative to |tb|
// (else |ta|, else 0) and the angle of Rb*Ra^T as a fraction of a half turn.
template <class T>
void getRelativeDistance(const SE3<T>& a, const SE3<T>& b, T& translationRatio, T& rotationRatio) {
    using B = internal::BaseScalarT<T>;
    const T change = length(b.translation() - a.translation());
    const T lengthB = length(b.translation());
    const T lengthA = length(a.translation());
    if (scalarValue(lengthB) > 0) {
        translationRatio = change / lengthB;
    } else if (scalarValue(lengthA) > 0) {
        translationRatio = change / lengthA;
    } else {
        translationRatio = T(0);
    }
    const SO3<T> relative(b.rotation() * a.rotation().T());
    Vector<T, 3> axis;
    T angle;
    matrix2AxisAngle(relative, axis, angle);
    rotationRatio = angle / internal::kPi<B>;
}

}  // namespace Math
}  // namespace AR

#endif
