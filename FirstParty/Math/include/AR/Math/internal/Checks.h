// Shape tests of the vector and matrix operations. Two fixed shapes are settled
// at compile time; a run-time shape is tested and a mismatch is reported.
#ifndef AR_MATH_INTERNAL_CHECKS_H
#define AR_MATH_INTERNAL_CHECKS_H

#include "AR/Common/LogError.h"
#include "AR/Math/internal/Forward.h"

#include <cstddef>
#include <type_traits>

namespace AR {
namespace Math {

template <class F1, int S1, class L1, class ST1, class F2, int S2, class L2, class ST2>
bool checkSameSize(const Vector<F1, S1, L1, ST1>& nVec1, const Vector<F2, S2, L2, ST2>& nVec2) {
    if constexpr (S1 > 0 && S2 > 0) {
        static_assert(S1 == S2, "the two vectors differ in size");
        return true;
    } else {
        AR_ASSERT(nVec1.size()==nVec2.size());
        return nVec1.size() == nVec2.size();
    }
}

template <class F1, int R1, int C1, class L1, class ST1, class F2, int R2, int C2, class L2, class ST2>
bool checkSameSize(const Matrix<F1, R1, C1, L1, ST1>& nMat1, const Matrix<F2, R2, C2, L2, ST2>& nMat2) {
    if constexpr (R1 > 0 && R2 > 0 && C1 > 0 && C2 > 0) {
        static_assert(R1 == R2 && C1 == C2, "the two matrices differ in shape");
        return true;
    } else {
        static_assert(R1 < 0 || R2 < 0 || R1 == R2, "the two matrices differ in row count");
        static_assert(C1 < 0 || C2 < 0 || C1 == C2, "the two matrices differ in column count");
        AR_ASSERT(nMat1.cols()==nMat2.cols() && nMat1.rows()==nMat2.rows());
        return nMat1.cols() == nMat2.cols() && nMat1.rows() == nMat2.rows();
    }
}

// Columns of the left operand against rows of the right one (products). Either
// side may be a matrix or a vector seen as one column or one row.
template <class M1, class M2>
bool checkSameColRow(const M1& nMat1, const M2& nMat2) {
    constexpr int kLeftCols = std::decay_t<M1>::kCols;
    constexpr int kRightRows = std::decay_t<M2>::kRows;
    if constexpr (kLeftCols > 0 && kRightRows > 0) {
        static_assert(kLeftCols == kRightRows, "the inner dimensions of the product differ");
        return true;
    } else {
        AR_ASSERT(nMat1.cols()==nMat2.rows());
        return nMat1.cols() == nMat2.rows();
    }
}

namespace internal {

// A vector as the one column of a product's right operand.
template <int SIZE>
struct ColumnShape {
    static constexpr int kRows = SIZE;
    static constexpr int kCols = 1;
    size_t count;
    size_t rows() const { return count; }
    size_t cols() const { return 1; }
};

// A vector as the one row of a product's left operand.
template <int SIZE>
struct RowShape {
    static constexpr int kRows = 1;
    static constexpr int kCols = SIZE;
    size_t count;
    size_t rows() const { return 1; }
    size_t cols() const { return count; }
};

// Gives an empty run-time-shaped owner the shape it is about to receive.
template <class M>
void adoptShape(M& m, size_t rows, size_t cols) {
    if constexpr (std::decay_t<M>::kIsRuntimeOwner) {
        if ((m.rows() == 0 || m.cols() == 0) && rows > 0 && cols > 0) m.resize(rows, cols);
    }
}

template <class V>
void adoptSize(V& v, size_t size) {
    if constexpr (std::decay_t<V>::kIsRuntimeOwner) {
        if (v.size() == 0 && size > 0) v.resize(size);
    }
}

}  // namespace internal
}  // namespace Math
}  // namespace AR

#endif
