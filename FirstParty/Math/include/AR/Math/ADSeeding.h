// Seeding of automatic-differentiation variables: a rotation, a rigid transform
// or a vector whose derivative slots k, k+1, ... are those of its parameters.
// Each slot write is index-tested, so k + dimension > N is reported.
#ifndef AR_MATH_ADSEEDING_H
#define AR_MATH_ADSEEDING_H

#include "AR/Math/SE3.h"
#include "AR/Math/SO3.h"
#include "AR/Math/Vector.h"
#include "AR/Math/ad.h"

#include <cstddef>

namespace AR {
namespace Math {

// exp(w) of a rotation vector with values 0 and derivative 1 of component j in
// slot k + j: the identity, with derivative [e_j]x in slot k + j.
template <class T, int N>
SO3<ad<T, N>> makeADSO3(size_t k) {
    Vector<ad<T, N>, 3> w;
    for (size_t j = 0; j < 3; ++j) w.getItem(j).der().getItem(k + j) = T(1);
    return SO3<ad<T, N>>::exp(w);
}

// The base pose with the derivatives of the left perturbation exp(delta)*base at
// delta = 0, delta = (rho, omega) in slots k .. k + 5: translation j has
// derivative 1 in slot k + j; in slot k + 3 + j the rotation has derivative
// [e_j]x*R and the translation e_j x t.
template <int N, class T>
SE3<ad<T, N>> makeADSE3(const SE3<T>& base, size_t k) {
    SE3<ad<T, N>> out(base);
    const Matrix<T, 3, 3>& R = base.rotation();
    const Vector<T, 3>& t = base.translation();
    Matrix<ad<T, N>, 3, 3>& dR = out.rotation();
    Vector<ad<T, N>, 3>& dt = out.translation();
    for (size_t j = 0; j < 3; ++j) dt.getItem(j).der().getItem(k + j) = T(1);

    // [e_0]x*R: row 1 = -row 2 of R, row 2 = row 1 of R; e_0 x t = (0, -t2, t1).
    const size_t s0 = k + 3;
    for (size_t c = 0; c < 3; ++c) {
        dR.getItem(1, c).der().getItem(s0) = -R.getItem(2, c);
        dR.getItem(2, c).der().getItem(s0) = R.getItem(1, c);
    }
    dt.getItem(1).der().getItem(s0) = -t.getItem(2);
    dt.getItem(2).der().getItem(s0) = t.getItem(1);

    // [e_1]x*R: row 0 = row 2 of R, row 2 = -row 0 of R; e_1 x t = (t2, 0, -t0).
    const size_t s1 = k + 4;
    for (size_t c = 0; c < 3; ++c) {
        dR.getItem(0, c).der().getItem(s1) = R.getItem(2, c);
        dR.getItem(2, c).der().getItem(s1) = -R.getItem(0, c);
    }
    dt.getItem(0).der().getItem(s1) = t.getItem(2);
    dt.getItem(2).der().getItem(s1) = -t.getItem(0);

    // [e_2]x*R: row 0 = -row 1 of R, row 1 = row 0 of R; e_2 x t = (-t1, t0, 0).
    const size_t s2 = k + 5;
    for (size_t c = 0; c < 3; ++c) {
        dR.getItem(0, c).der().getItem(s2) = -R.getItem(1, c);
        dR.getItem(1, c).der().getItem(s2) = R.getItem(0, c);
    }
    dt.getItem(0).der().getItem(s2) = -t.getItem(1);
    dt.getItem(1).der().getItem(s2) = t.getItem(0);
    return out;
}

// A vector variable: component j keeps its value and has derivative 1 in slot k + j.
template <int N, class T, int S, class L, class ST>
Vector<ad<T, N>, S> makeADVector(const Vector<T, S, L, ST>& v, size_t k) {
    Vector<ad<T, N>, S> out(v);
    for (size_t j = 0; j < out.size(); ++j) out.getItem(j).der().getItem(k + j) = T(1);
    return out;
}

}  // namespace Math
}  // namespace AR

#endif
