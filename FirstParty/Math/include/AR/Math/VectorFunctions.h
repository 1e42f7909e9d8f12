// Free functions over AR::Math::Vector and AR::Math::Matrix: products, norms,
// normalisation, searches and reductions, the 3x3 determinant and inverse,
// perspective division and clamping. Sums start at the element type's zero and
// add in increasing index order.
#ifndef AR_MATH_VECTORFUNCTIONS_H
#define AR_MATH_VECTORFUNCTIONS_H

#include "AR/Common/LogError.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"
#include "AR/Math/internal/Scalar.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace AR {
namespace Math {

template <class F1, int S1, class L1, class ST1, class F2, int S2, class L2, class ST2>
internal::ProductType<F1, F2> dot(const Vector<F1, S1, L1, ST1>& nVec1, const Vector<F2, S2, L2, ST2>& nVec2) {
    using E = internal::ProductType<F1, F2>;
    E sum = E(0);
    if (!checkSameSize(nVec1, nVec2)) return sum;
    for (size_t i = 0; i < nVec1.size(); ++i) sum = sum + nVec1.getItem(i) * nVec2.getItem(i);
    return sum;
}

template <class F1, int S1, class L1, class ST1, class F2, int S2, class L2, class ST2>
Vector<internal::DifferenceType<internal::ProductType<F1, F2>, internal::ProductType<F1, F2>>, 3> cross(
    const Vector<F1, S1, L1, ST1>& a, const Vector<F2, S2, L2, ST2>& b) {
    static_assert(S1 == 3 && S2 == 3, "the cross product takes two 3-vectors");
    using E = internal::DifferenceType<internal::ProductType<F1, F2>, internal::ProductType<F1, F2>>;
    return Vector<E, 3>(a.getItem(1) * b.getItem(2) - a.getItem(2) * b.getItem(1),
                        a.getItem(2) * b.getItem(0) - a.getItem(0) * b.getItem(2),
                        a.getItem(0) * b.getItem(1) - a.getItem(1) * b.getItem(0));
}

template <class F, int S, class L, class ST>
internal::ProductType<F, F> sqrLength(const Vector<F, S, L, ST>& v) {
    using E = internal::ProductType<F, F>;
    E sum = E(0);
    for (size_t i = 0; i < v.size(); ++i) sum = sum + v.getItem(i) * v.getItem(i);
    return sum;
}

template <class F, int S, class L, class ST>
internal::ProductType<F, F> squaredNorm(const Vector<F, S, L, ST>& v) {
    return sqrLength(v);
}

template <class F, int S, class L, class ST>
auto length(const Vector<F, S, L, ST>& v) {
    return sqrt(sqrLength(v));
}

template <class F, int S, class L, class ST>
auto norm(const Vector<F, S, L, ST>& v) {
    return length(v);
}

// Sum of the squares of all elements, row by row.
template <class F, int R, int C, class L, class ST>
internal::ProductType<F, F> sumSquared(const Matrix<F, R, C, L, ST>& m) {
    using E = internal::ProductType<F, F>;
    E sum = E(0);
    for (size_t r = 0; r < m.rows(); ++r) {
        for (size_t c = 0; c < m.cols(); ++c) sum = sum + m.getItem(r, c) * m.getItem(r, c);
    }
    return sum;
}

// Scales v to unit length. A zero vector is reported and the scaling that
// follows gives non-finite elements; callers test the length first.
template <class F, int S, class L, class ST>
void normalize(Vector<F, S, L, ST>& v) {
    const F length = sqrLength(v);
    AR_ASSERT(length>0);
    const F scale = F(1) / sqrt(length);
    for (size_t i = 0; i < v.size(); ++i) v.getItem(i) = v.getItem(i) * scale;
}

// The largest absolute element; fmax passes over a not-a-number element.
template <class F, int R, int C, class L, class ST>
F norm_max(const Matrix<F, R, C, L, ST>& m) {
    F best = std::fabs(m.getItem(0, 0));
    for (size_t r = 0; r < m.rows(); ++r) {
        for (size_t c = 0; c < m.cols(); ++c) best = std::fmax(best, std::fabs(m.getItem(r, c)));
    }
    return best;
}

template <class F, int S, class L, class ST>
F maxAbsValue(const Vector<F, S, L, ST>& v) {
    F best = std::fabs(v.getItem(0));
    for (size_t i = 0; i < v.size(); ++i) best = std::fmax(best, std::fabs(v.getItem(i)));
    return best;
}

template <class F, int S, class L, class ST>
F minValue(const Vector<F, S, L, ST>& v) {
    F best = v.getItem(0);
    for (size_t i = 0; i < v.size(); ++i) best = std::fmin(best, v.getItem(i));
    return best;
}

// Index of the largest magnitude; ties keep the lowest index and a
// not-a-number magnitude never wins. For ad elements the values are compared.
template <class F, int S, class L, class ST>
size_t maxAbsValueIdx(const Vector<F, S, L, ST>& v) {
    size_t bestIdx = 0;
    auto best = internal::magnitude(scalarValue(v.getItem(0)));
    for (size_t i = 1; i < v.size(); ++i) {
        const auto m = internal::magnitude(scalarValue(v.getItem(i)));
        if (m > best) {
            best = m;
            bestIdx = i;
        }
    }
    return bestIdx;
}

template <class F, int R, int C, class L, class ST>
Vector<F, ResultSize<R, C>::value> diagonal(const Matrix<F, R, C, L, ST>& m) {
    static_assert(R == -1 || C == -1 || R == C, "the diagonal of a square matrix");
    Vector<F, ResultSize<R, C>::value> out;
    internal::adoptSize(out, m.rows());
    for (size_t i = 0; i < out.size(); ++i) out.getItem(i) = m.getItem(i, i);
    return out;
}

// Perspective division: all but the last element times the reciprocal of the last.
template <class F, int S, class L, class ST>
Vector<F, (S > 0 ? S - 1 : -1)> project(const Vector<F, S, L, ST>& x) {
    static_assert(S == -1 || S > 1, "projection drops the last element");
    Vector<F, (S > 0 ? S - 1 : -1)> out;
    internal::adoptSize(out, x.size() > 0 ? x.size() - 1 : 0);
    const F scale = inverse(x.getItem(x.size() > 0 ? x.size() - 1 : 0));
    for (size_t i = 0; i < out.size(); ++i) out.getItem(i) = x.getItem(i) * scale;
    return out;
}

// The grouping of the terms is part of the result's rounding.
template <class F, int R, int C, class L, class ST>
F determinant(const Matrix<F, R, C, L, ST>& M) {
    static_assert(R == 3 && C == 3, "the determinant of a 3x3 matrix");
    auto m = [&M](size_t r, size_t c) -> const F& { return M.getItem(r, c); };
    return (m(1, 2) * m(0, 1)) * m(2, 0) +
           ((m(0, 0) * m(1, 1)) * m(2, 2) - (m(0, 0) * m(1, 2)) * m(2, 1) - m(2, 2) * (m(0, 1) * m(1, 0))) +
           m(2, 1) * (m(1, 0) * m(0, 2)) - m(2, 0) * (m(1, 1) * m(0, 2));
}

// The adjugate times 1/determinant; a singular matrix gives non-finite elements.
template <class F, int R, int C, class L, class ST>
Matrix<F, 3, 3> inverse(const Matrix<F, R, C, L, ST>& M) {
    static_assert(R == 3 && C == 3, "the inverse of a 3x3 matrix");
    auto m = [&M](size_t r, size_t c) -> const F& { return M.getItem(r, c); };
    const F d = F(1) / determinant(M);
    return Matrix<F, 3, 3>(d * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)), d * (m(2, 1) * m(0, 2) - m(2, 2) * m(0, 1)),
                           d * (m(1, 2) * m(0, 1) - m(1, 1) * m(0, 2)), d * (m(1, 2) * m(2, 0) - m(2, 2) * m(1, 0)),
                           d * (m(2, 2) * m(0, 0) - m(0, 2) * m(2, 0)), d * (m(0, 2) * m(1, 0) - m(1, 2) * m(0, 0)),
                           d * (m(2, 1) * m(1, 0) - m(1, 1) * m(2, 0)), d * (m(0, 1) * m(2, 0) - m(2, 1) * m(0, 0)),
                           d * (m(1, 1) * m(0, 0) - m(0, 1) * m(1, 0)));
}

// Bounds given the wrong way round are swapped first.
template <class T>
T clamp(const T& x, T lo, T hi) {
    if (lo > hi) std::swap(lo, hi);
    if (x < lo) return lo;
    if (x > hi) return hi;
    return x;
}

}  // namespace Math
}  // namespace AR

#endif
