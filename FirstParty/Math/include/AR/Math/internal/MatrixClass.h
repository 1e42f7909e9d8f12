// AR::Math::Matrix: a matrix over any element type, shape fixed or run-time,
// with its layout and storage as template parameters.
#ifndef AR_MATH_INTERNAL_MATRIXCLASS_H
#define AR_MATH_INTERNAL_MATRIXCLASS_H

#include "AR/Math/internal/Checks.h"
#include "AR/Math/internal/Layout.h"
#include "AR/Math/internal/Traits.h"

#include <cstddef>
#include <type_traits>

namespace AR {
namespace Math {

// Combines a layout and a storage kind into the matrix type that user code handles, adding
// construction, assignment and in-place arithmetic. Owners can be built from elements, other
// matrices or generators, while references are built over a pointer. Assignments from matrices go
// through assignFrom, which shapes an empty run-time owner, tests the shapes and converts element
// by element. The in-place operators leave the matrix unchanged when the run-time shapes do not
// fit.
template <class FLOAT, int ROWS, int COLS, class LAYOUT, class STORAGE>
class Matrix : public internal::MatrixTag, public internal::MatrixLayoutOf<FLOAT, ROWS, COLS, LAYOUT, STORAGE>::type {
public:
    using value_type = FLOAT;
    static constexpr int kRows = ROWS;
    static constexpr int kCols = COLS;
    static constexpr bool kIsReference = std::is_same<STORAGE, MatrixReference>::value;
    // One run-time dimension is enough to make an owner resizable. adoptShape tests this flag, so
    // views and fully fixed matrices are never resized.
    static constexpr bool kIsRuntimeOwner = (ROWS == -1 || COLS == -1) && !kIsReference;

    Matrix() = default;
    Matrix(const Matrix&) = default;
    Matrix(Matrix&&) = default;

    // From the listed elements, row by row, each converted to the element type.
    template <class... ITEMS,
              std::enable_if_t<(!kIsReference && ROWS > 0 && COLS > 0 && sizeof...(ITEMS) == size_t(ROWS) * size_t(COLS) &&
                                   (internal::isScalarOperand<ITEMS> && ...)),
                               int> = 0>
    Matrix(const ITEMS&... items) {
        // The fold over the comma operator runs left to right, so i counts the items in the order
        // given. For a 2x3 matrix, item 4 goes to row 4/3 = 1, column 4%3 = 1.
        size_t i = 0;
        ((this->getItem(i / COLS, i % COLS) = FLOAT(items), ++i), ...);
    }

    // Copy and conversion from any matrix of the same shape; a fixed shape built
    // from a run-time one compares the shapes.
    template <class F2, int R2, int C2, class L2, class ST2, bool OWNER = !kIsReference,
              std::enable_if_t<OWNER, int> = 0>
    Matrix(const Matrix<F2, R2, C2, L2, ST2>& other) {
        assignFrom(other);
    }

    template <class GENERATOR, bool OWNER = !kIsReference,
              std::enable_if_t<OWNER && internal::isGenerator<GENERATOR>, int> = 0>
    Matrix(const GENERATOR& generator) {
        generator.eval(*this);
    }

    // A view of elements held elsewhere; strides default to row-major.
    template <bool REFERENCE = kIsReference, std::enable_if_t<REFERENCE, int> = 0>
    explicit Matrix(FLOAT* data, size_t rows = ROWS > 0 ? size_t(ROWS) : 0,
                    size_t cols = COLS > 0 ? size_t(COLS) : 0, size_t rowStride = 0, size_t colStride = 1) {
        // A row stride of 0 stands for the default: 4 columns at column stride 2 give 8.
        this->bind(data, rows, cols, rowStride != 0 ? rowStride : cols * colStride, colStride);
    }

    // Owners copy (an empty run-time owner takes the shape first); references
    // write the referenced elements.
    Matrix& operator=(const Matrix& other) {
        // A template is never the copy assignment operator, so same-type assignment needs this
        // overload to reach the element-wise copy.
        assignFrom(other);
        return *this;
    }
    template <class F2, int R2, int C2, class L2, class ST2>
    Matrix& operator=(const Matrix<F2, R2, C2, L2, ST2>& other) {
        assignFrom(other);
        return *this;
    }
    template <class GENERATOR, std::enable_if_t<internal::isGenerator<GENERATOR>, int> = 0>
    Matrix& operator=(const GENERATOR& generator) {
        generator.eval(*this);
        return *this;
    }

    template <class F2, int R2, int C2, class L2, class ST2>
    Matrix& operator+=(const Matrix<F2, R2, C2, L2, ST2>& other) {
        if (!checkSameSize(*this, other)) return *this;
        for (size_t r = 0; r < this->rows(); ++r) {
            for (size_t c = 0; c < this->cols(); ++c) this->getItem(r, c) = this->getItem(r, c) + other.getItem(r, c);
        }
        return *this;
    }
    template <class F2, int R2, int C2, class L2, class ST2>
    Matrix& operator-=(const Matrix<F2, R2, C2, L2, ST2>& other) {
        if (!checkSameSize(*this, other)) return *this;
        for (size_t r = 0; r < this->rows(); ++r) {
            for (size_t c = 0; c < this->cols(); ++c) this->getItem(r, c) = this->getItem(r, c) - other.getItem(r, c);
        }
        return *this;
    }
    // m = m*n with n square.
    template <class F2, int R2, int C2, class L2, class ST2>
    Matrix& operator*=(const Matrix<F2, R2, C2, L2, ST2>& other) {
        // The second test requires other to be square, which keeps the column count the same so
        // that the product fits back into this matrix.
        if (!checkSameColRow(*this, other) || !checkSameColRow(other, other)) return *this;
        // The product is gathered in a separate matrix because row i is read again for each of its
        // result elements, and other may be this same matrix.
        Matrix<FLOAT, ROWS, ResultCols<C2, COLS>::value> product;
        internal::adoptShape(product, this->rows(), other.cols());
        for (size_t i = 0; i < this->rows(); ++i) {
            for (size_t j = 0; j < other.cols(); ++j) {
                FLOAT sum = FLOAT(0);
                for (size_t k = 0; k < this->cols(); ++k) sum = sum + this->getItem(i, k) * other.getItem(k, j);
                product.getItem(i, j) = sum;
            }
        }
        assignFrom(product);
        return *this;
    }

private:
    template <class M2>
    void assignFrom(const M2& other) {
        // Adopting the shape must come before the test, or an empty run-time owner would be
        // refused. An owner that already has elements keeps its shape, and a different source
        // shape leaves it untouched.
        internal::adoptShape(*this, other.rows(), other.cols());
        if (!checkSameSize(*this, other)) return;
        for (size_t r = 0; r < this->rows(); ++r) {
            for (size_t c = 0; c < this->cols(); ++c) this->getItem(r, c) = FLOAT(other.getItem(r, c));
        }
    }
};

}  // namespace Math
}  // namespace AR

#endif
