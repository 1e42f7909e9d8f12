// Arithmetic of the vector and matrix templates. Results are owning row-major
// (or linear) values whose element type is that of the element expression.
// Every sum of products starts at the element type's zero and adds the
// products in increasing index order, for every element type.
#ifndef AR_MATH_INTERNAL_OPERATORS_H
#define AR_MATH_INTERNAL_OPERATORS_H

#include "AR/Common/LogError.h"
#include "AR/Math/internal/Checks.h"
#include "AR/Math/internal/MatrixClass.h"
#include "AR/Math/internal/Traits.h"
#include "AR/Math/internal/VectorClass.h"

#include <cstddef>
#include <ostream>
#include <type_traits>

namespace AR {
namespace Math {
namespace internal {

// The result of an operation whose operands did not fit: all zeros.
template <class V>
void zeroVector(V& v) {
    // The zero is built from the element type, so this works for any element type constructible
    // from 0. An empty vector is left as it is.
    for (size_t i = 0; i < v.size(); ++i) v.getItem(i) = typename V::value_type(0);
}

template <class M>
void zeroMatrix(M& m) {
    for (size_t r = 0; r < m.rows(); ++r) {
        for (size_t c = 0; c < m.cols(); ++c) m.getItem(r, c) = typename M::value_type(0);
    }
}

}  // namespace internal

// sum + a*b, rounded as written. The products below accumulate through it, so
// that the automatic-differentiation scalar (ad.h) can do it in one pass over its
// derivatives, with the same roundings.
template <class S, class A, class B>
inline void addProduct(S& sum, const A& a, const B& b) {
    // The products call this unqualified with arguments that depend on the template, so an
    // overload for a type of this namespace, such as ad, is also found by argument-dependent
    // lookup when the product is instantiated.
    sum = sum + a * b;
}

// ---- vectors, element-wise ----

template <class F1, int S1, class L1, class ST1, class F2, int S2, class L2, class ST2>
Vector<internal::SumType<F1, F2>, ResultSize<S1, S2>::value> operator+(const Vector<F1, S1, L1, ST1>& a,
                                                                       const Vector<F2, S2, L2, ST2>& b) {
    Vector<internal::SumType<F1, F2>, ResultSize<S1, S2>::value> out;
    // A run-time result starts empty and takes the size of a before the operands are compared.
    // Adding 3 and 4 run-time elements therefore still returns a vector of 3 elements, all zero,
    // once the mismatch has been reported.
    internal::adoptSize(out, a.size());
    if (!checkSameSize(a, b)) {
        internal::zeroVector(out);
        return out;
    }
    for (size_t i = 0; i < out.size(); ++i) out.getItem(i) = a.getItem(i) + b.getItem(i);
    return out;
}

template <class F1, int S1, class L1, class ST1, class F2, int S2, class L2, class ST2>
Vector<internal::DifferenceType<F1, F2>, ResultSize<S1, S2>::value> operator-(const Vector<F1, S1, L1, ST1>& a,
                                                                              const Vector<F2, S2, L2, ST2>& b) {
    // The element type comes from the difference of the two operand types, so mixed operands are
    // not forced into the type of either one beforehand.
    Vector<internal::DifferenceType<F1, F2>, ResultSize<S1, S2>::value> out;
    internal::adoptSize(out, a.size());
    if (!checkSameSize(a, b)) {
        internal::zeroVector(out);
        return out;
    }
    for (size_t i = 0; i < out.size(); ++i) out.getItem(i) = a.getItem(i) - b.getItem(i);
    return out;
}

template <class F1, int S1, class L1, class ST1>
Vector<internal::NegationType<F1>, S1> operator-(const Vector<F1, S1, L1, ST1>& a) {
    Vector<internal::NegationType<F1>, S1> out;
    internal::adoptSize(out, a.size());
    // With a single operand there is no shape to compare, and out already has the size of a, so
    // the loop needs no failure path.
    for (size_t i = 0; i < out.size(); ++i) out.getItem(i) = -a.getItem(i);
    return out;
}

// Element-wise product; the dot product is AR::Math::dot.
template <class F1, int S1, class L1, class ST1, class F2, int S2, class L2, class ST2>
Vector<internal::ProductType<F1, F2>, ResultSize<S1, S2>::value> operator*(const Vector<F1, S1, L1, ST1>& a,
                                                                           const Vector<F2, S2, L2, ST2>& b) {
    Vector<internal::ProductType<F1, F2>, ResultSize<S1, S2>::value> out;
    internal::adoptSize(out, a.size());
    if (!checkSameSize(a, b)) {
        internal::zeroVector(out);
        return out;
    }
    // Both operands have been found equal in size by now, so an index valid for out is valid for a
    // and b as well.
    for (size_t i = 0; i < out.size(); ++i) out.getItem(i) = a.getItem(i) * b.getItem(i);
    return out;
}

template <class F1, int S1, class L1, class ST1, class SCALAR,
          std::enable_if_t<internal::isScalarOperand<SCALAR>, int> = 0>
Vector<internal::ProductType<F1, SCALAR>, S1> operator*(const Vector<F1, S1, L1, ST1>& a, const SCALAR& s) {
    Vector<internal::ProductType<F1, SCALAR>, S1> out;
    internal::adoptSize(out, a.size());
    for (size_t i = 0; i < out.size(); ++i) out.getItem(i) = a.getItem(i) * s;
    return out;
}

template <class SCALAR, class F1, int S1, class L1, class ST1,
          std::enable_if_t<internal::isScalarOperand<SCALAR>, int> = 0>
Vector<internal::ProductType<SCALAR, F1>, S1> operator*(const SCALAR& s, const Vector<F1, S1, L1, ST1>& a) {
    Vector<internal::ProductType<SCALAR, F1>, S1> out;
    internal::adoptSize(out, a.size());
    // The scalar stays on the left here and on the right in the overload above, so the element
    // type's own multiplication sees its operands in the order the caller wrote them.
    for (size_t i = 0; i < out.size(); ++i) out.getItem(i) = s * a.getItem(i);
    return out;
}

template <class F1, int S1, class L1, class ST1, class SCALAR,
          std::enable_if_t<internal::isScalarOperand<SCALAR>, int> = 0>
Vector<internal::QuotientType<F1, SCALAR>, S1> operator/(const Vector<F1, S1, L1, ST1>& a, const SCALAR& s) {
    Vector<internal::QuotientType<F1, SCALAR>, S1> out;
    internal::adoptSize(out, a.size());
    // Each element is divided directly. Multiplying by a precomputed 1/s would round twice for
    // floating-point types and could change the last digits. A zero s is not tested here, so the
    // outcome is whatever the element type's division gives.
    for (size_t i = 0; i < out.size(); ++i) out.getItem(i) = a.getItem(i) / s;
    return out;
}

// ---- matrices, element-wise ----

template <class F1, int R1, int C1, class L1, class ST1, class F2, int R2, int C2, class L2, class ST2>
Matrix<internal::SumType<F1, F2>, ResultRows<R1, R2>::value, ResultCols<C1, C2>::value> operator+(
    const Matrix<F1, R1, C1, L1, ST1>& a, const Matrix<F2, R2, C2, L2, ST2>& b) {
    Matrix<internal::SumType<F1, F2>, ResultRows<R1, R2>::value, ResultCols<C1, C2>::value> out;
    // A run-time result takes its shape from a, so a mismatched sum of a 2x3 and a 3x2 matrix
    // comes back as 2x3 zeros. If a has no rows or no columns, adoptShape leaves the result alone.
    internal::adoptShape(out, a.rows(), a.cols());
    if (!checkSameSize(a, b)) {
        internal::zeroMatrix(out);
        return out;
    }
    for (size_t r = 0; r < out.rows(); ++r) {
        for (size_t c = 0; c < out.cols(); ++c) out.getItem(r, c) = a.getItem(r, c) + b.getItem(r, c);
    }
    return out;
}

template <class F1, int R1, int C1, class L1, class ST1, class F2, int R2, int C2, class L2, class ST2>
Matrix<internal::DifferenceType<F1, F2>, ResultRows<R1, R2>::value, ResultCols<C1, C2>::value> operator-(
    const Matrix<F1, R1, C1, L1, ST1>& a, const Matrix<F2, R2, C2, L2, ST2>& b) {
    Matrix<internal::DifferenceType<F1, F2>, ResultRows<R1, R2>::value, ResultCols<C1, C2>::value> out;
    internal::adoptShape(out, a.rows(), a.cols());
    if (!checkSameSize(a, b)) {
        internal::zeroMatrix(out);
        return out;
    }
    for (size_t r = 0; r < out.rows(); ++r) {
        for (size_t c = 0; c < out.cols(); ++c) out.getItem(r, c) = a.getItem(r, c) - b.getItem(r, c);
    }
    return out;
}

template <class F1, int R1, int C1, class L1, class ST1, class SCALAR,
          std::enable_if_t<internal::isScalarOperand<SCALAR>, int> = 0>
Matrix<internal::ProductType<F1, SCALAR>, R1, C1> operator*(const Matrix<F1, R1, C1, L1, ST1>& m, const SCALAR& s) {
    Matrix<internal::ProductType<F1, SCALAR>, R1, C1> out;
    internal::adoptShape(out, m.rows(), m.cols());
    for (size_t r = 0; r < out.rows(); ++r) {
        for (size_t c = 0; c < out.cols(); ++c) out.getItem(r, c) = m.getItem(r, c) * s;
    }
    return out;
}

// ---- products ----

// r(i, j) = sum over k of m(i, k)*n(k, j).
template <class F1, int R1, int C1, class L1, class ST1, class F2, int R2, int C2, class L2, class ST2>
Matrix<internal::ProductType<F1, F2>, R1, C2> operator*(const Matrix<F1, R1, C1, L1, ST1>& m,
                                                        const Matrix<F2, R2, C2, L2, ST2>& n) {
    using E = internal::ProductType<F1, F2>;
    Matrix<E, R1, C2> out;
    // The result takes its rows from m and its columns from n: a 2x3 by 3x4 product is 2x4. This
    // happens before the inner dimensions are tested so that a failed product still has that outer
    // shape when it is filled with zeros.
    internal::adoptShape(out, m.rows(), n.cols());
    if (!checkSameColRow(m, n)) {
        internal::zeroMatrix(out);
        return out;
    }
    for (size_t i = 0; i < out.rows(); ++i) {
        for (size_t j = 0; j < out.cols(); ++j) {
            E sum = E(0);
            // The test above made n.rows() equal to m.cols(), so k is in range for both. For rows
            // (1, 2), (3, 4) times rows (5, 6), (7, 8), element (0, 1) is 0 + 1*6 + 2*8 = 22. An
            // inner dimension of zero leaves the sum at E(0).
            for (size_t k = 0; k < m.cols(); ++k) addProduct(sum, m.getItem(i, k), n.getItem(k, j));
            out.getItem(i, j) = sum;
        }
    }
    return out;
}

// r(i) = sum over k of m(i, k)*v(k).
template <class F1, int R1, int C1, class L1, class ST1, class F2, int S2, class L2, class ST2>
Vector<internal::ProductType<F1, F2>, R1> operator*(const Matrix<F1, R1, C1, L1, ST1>& m,
                                                    const Vector<F2, S2, L2, ST2>& v) {
    using E = internal::ProductType<F1, F2>;
    Vector<E, R1> out;
    internal::adoptSize(out, m.rows());
    // Wrapping the size of v as a one-column shape lets the same inner-dimension test serve
    // matrices and vectors. When the columns of m and S2 are both fixed, a mismatch is a compile
    // error. A 3x4 matrix needs a vector of 4 and gives a vector of 3.
    if (!checkSameColRow(m, internal::ColumnShape<S2>{v.size()})) {
        internal::zeroVector(out);
        return out;
    }
    for (size_t i = 0; i < out.size(); ++i) {
        E sum = E(0);
        for (size_t k = 0; k < m.cols(); ++k) addProduct(sum, m.getItem(i, k), v.getItem(k));
        out.getItem(i) = sum;
    }
    return out;
}

// The row vector v times m: r(j) = sum over i of m(i, j)*v(i).
template <class F1, int S1, class L1, class ST1, class F2, int R2, int C2, class L2, class ST2>
Vector<internal::ProductType<F2, F1>, C2> operator*(const Vector<F1, S1, L1, ST1>& v,
                                                    const Matrix<F2, R2, C2, L2, ST2>& m) {
    using E = internal::ProductType<F2, F1>;
    Vector<E, C2> out;
    internal::adoptSize(out, m.cols());
    // Here v counts as one row, so its size must equal the row count of m, and the result has one
    // element per column.
    if (!checkSameColRow(internal::RowShape<S1>{v.size()}, m)) {
        internal::zeroVector(out);
        return out;
    }
    for (size_t j = 0; j < out.size(); ++j) {
        E sum = E(0);
        // The matrix element is the first factor although v is the left operand, in agreement with
        // the order of types in E. For v = (5, 6) and m with rows (1, 2), (3, 4), the result is
        // (1*5 + 3*6, 2*5 + 4*6) = (23, 34).
        for (size_t i = 0; i < m.rows(); ++i) addProduct(sum, m.getItem(i, j), v.getItem(i));
        out.getItem(j) = sum;
    }
    return out;
}

// C = A*B written into an existing matrix of any storage (typically a block of a
// larger one).
template <class MC, class MA, class MB>
void assignMatrixMultiply(MC&& C, const MA& A, const MB& B) {
    using E = internal::ProductType<typename MA::value_type, typename MB::value_type>;
    AR_ASSERT(C.rows() == A.rows() && C.cols() == B.cols());
    // C must already have the shape of the product, since nothing here resizes it, not even an
    // empty run-time owner. On a run-time mismatch the function returns with C unchanged, unlike
    // operator*, which returns zeros.
    if (!(C.rows() == A.rows() && C.cols() == B.cols()) || !checkSameColRow(A, B)) return;
    for (size_t i = 0; i < C.rows(); ++i) {
        for (size_t j = 0; j < C.cols(); ++j) {
            E sum = E(0);
            for (size_t k = 0; k < A.cols(); ++k) addProduct(sum, A.getItem(i, k), B.getItem(k, j));
            // Elements of C are written while A and B are still being read for later ones, so C
            // must not share elements with either operand.
            C.getItem(i, j) = sum;
        }
    }
}

// C += A*B.
template <class MC, class MA, class MB>
void addMatrixMultiply(MC&& C, const MA& A, const MB& B) {
    using E = internal::ProductType<typename MA::value_type, typename MB::value_type>;
    AR_ASSERT(C.rows() == A.rows() && C.cols() == B.cols());
    if (!(C.rows() == A.rows() && C.cols() == B.cols()) || !checkSameColRow(A, B)) return;
    for (size_t i = 0; i < C.rows(); ++i) {
        for (size_t j = 0; j < C.cols(); ++j) {
            E sum = E(0);
            for (size_t k = 0; k < A.cols(); ++k) addProduct(sum, A.getItem(i, k), B.getItem(k, j));
            // The sum is completed from zero first and added to C once. Accumulating straight into
            // C would give a different order of roundings. As in the assigning version, C must not
            // overlap A or B.
            C.getItem(i, j) = C.getItem(i, j) + sum;
        }
    }
}

namespace internal {

// Shared by assignTransformMatrix and addTransformMatrix: row t_i = A_i*B once
// per row, then every element (i, j) = t_i*A_j; nothing is mirrored.
template <bool ADD, class MC, class MA, class MB>
void transformMatrix(MC& C, const MA& A, const MB& B) {
    using E = ProductType<typename MA::value_type, typename MB::value_type>;
    AR_ASSERT(C.rows() == A.rows() && C.cols() == A.rows());
    // The two inner tests together require B to have as many rows and as many columns as A has
    // columns, so B is square. C is square with the row count of A. If any run-time test fails, C
    // stays untouched.
    if (!(C.rows() == A.rows() && C.cols() == A.rows()) || !checkSameColRow(A, B) || !checkSameColRow(B, A.T())) {
        return;
    }
    // Only one row of A*B is kept at a time, so the full intermediate matrix is never stored. The
    // size follows the columns of B, and a run-time t is sized once and reused for every i.
    Vector<E, std::decay_t<MB>::kCols> t;
    adoptSize(t, B.cols());
    for (size_t i = 0; i < A.rows(); ++i) {
        for (size_t j = 0; j < B.cols(); ++j) {
            E sum = E(0);
            for (size_t k = 0; k < A.cols(); ++k) addProduct(sum, A.getItem(i, k), B.getItem(k, j));
            t.getItem(j) = sum;
        }
        for (size_t j = 0; j < A.rows(); ++j) {
            E sum = E(0);
            // Reading A at (j, k) takes the place of element (k, j) of its transpose. With A = (1,
            // 2) and B of rows (3, 4), (4, 5), t is (3 + 8, 4 + 10) = (11, 14) and the single
            // result is 11*1 + 14*2 = 39.
            for (size_t k = 0; k < A.cols(); ++k) addProduct(sum, t.getItem(k), A.getItem(j, k));
            if constexpr (ADD) {
                // C(i, j) and C(j, i) are summed separately, so even with a symmetric B they may
                // differ by rounding. Row i of C is written before later rows of A are read, so C
                // must not overlap A or B.
                C.getItem(i, j) = C.getItem(i, j) + sum;
            } else {
                C.getItem(i, j) = sum;
            }
        }
    }
}

}  // namespace internal

// C = A*B*A^T (B square, C square of A's row count).
template <class MC, class MA, class MB>
void assignTransformMatrix(MC&& C, const MA& A, const MB& B) {
    // Inside this function C is a named variable and therefore an lvalue, so a temporary block
    // passed by the caller still binds to the MC& parameter.
    internal::transformMatrix<false>(C, A, B);
}

// C += A*B*A^T.
template <class MC, class MA, class MB>
void addTransformMatrix(MC&& C, const MA& A, const MB& B) {
    internal::transformMatrix<true>(C, A, B);
}

// ---- comparison and output ----

template <class F1, int S1, class L1, class ST1, class F2, int S2, class L2, class ST2>
bool operator==(const Vector<F1, S1, L1, ST1>& a, const Vector<F2, S2, L2, ST2>& b) {
    // Different run-time sizes compare unequal, but checkSameSize also reports them through
    // AR_ASSERT. Two different fixed sizes do not compile.
    if (!checkSameSize(a, b)) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Only the element type's == is needed. A floating-point NaN is not equal to itself, so a
        // vector holding one differs even from itself. Two empty vectors are equal.
        if (!(a.getItem(i) == b.getItem(i))) return false;
    }
    return true;
}

template <class F1, int S1, class L1, class ST1, class F2, int S2, class L2, class ST2>
bool operator!=(const Vector<F1, S1, L1, ST1>& a, const Vector<F2, S2, L2, ST2>& b) {
    // Defined as the negation of ==, so the two can never disagree, including for NaN elements and
    // mismatched sizes.
    return !(a == b);
}

template <class F1, int R1, int C1, class L1, class ST1, class F2, int R2, int C2, class L2, class ST2>
bool operator==(const Matrix<F1, R1, C1, L1, ST1>& a, const Matrix<F2, R2, C2, L2, ST2>& b) {
    // The shapes must be compared first because the loops run over the rows and columns of a and
    // use the same indices in b.
    if (!checkSameSize(a, b)) return false;
    for (size_t r = 0; r < a.rows(); ++r) {
        for (size_t c = 0; c < a.cols(); ++c) {
            if (!(a.getItem(r, c) == b.getItem(r, c))) return false;
        }
    }
    return true;
}

template <class F1, int R1, int C1, class L1, class ST1, class F2, int R2, int C2, class L2, class ST2>
bool operator!=(const Matrix<F1, R1, C1, L1, ST1>& a, const Matrix<F2, R2, C2, L2, ST2>& b) {
    return !(a == b);
}

// The elements in index order, one space apart, no line end.
template <class F, int S, class L, class ST>
std::ostream& operator<<(std::ostream& os, const Vector<F, S, L, ST>& v) {
    for (size_t i = 0; i < v.size(); ++i) {
        // The space goes before each element except the first, so three elements print as "1 2 3"
        // with nothing trailing, and an empty vector prints nothing.
        if (i > 0) os << ' ';
        os << v.getItem(i);
    }
    return os;
}

}  // namespace Math
}  // namespace AR

#endif
