// The arithmetic-free part of the vector and matrix templates: sizes, the one
// index-tested element accessor, and slicing into views of the same storage.
#ifndef AR_MATH_INTERNAL_LAYOUT_H
#define AR_MATH_INTERNAL_LAYOUT_H

#include "AR/Common/LogError.h"
#include "AR/Math/internal/Storage.h"

#include <cstddef>

namespace AR {
namespace Math {

// Maps element indices to storage positions through strides, and hands out views that share the
// parent's elements. The generic vector and matrix layouts sit on a data base class from
// Storage.h, which supplies sizes, strides and the data pointer, and the Vector and Matrix classes
// inherit from them. Slices and transposes are built as empty reference objects and then bound to
// a pointer inside the parent, so they must not outlive its storage. Indices are tested at run
// time, and an element or fixed slice that does not fit is served from scratch storage. The traits
// at the end pick the layout for each layout tag.
template <class FLOAT, int SIZE, int STRIDE, class STORAGE>
class VectorGenericLayout : public internal::VectorData<FLOAT, SIZE, STRIDE, STORAGE> {
    using Data = internal::VectorData<FLOAT, SIZE, STRIDE, STORAGE>;

public:
    using SliceLayout = VectorSlice<STRIDE>;

    size_t size() const { return Data::sizeValue(); }
    size_t stride() const { return Data::strideValue(); }

    FLOAT& getItem(size_t nIdx) {
        AR_ASSERT(nIdx<this->size());
        // The range is tested again after AR_ASSERT, so the result does not depend on the
        // assertion stopping the program. An index at or past the end yields a scratch element,
        // and a write through it does not reach the vector.
        if (nIdx >= size()) return internal::scratchItem<FLOAT>();
        return this->dataPointer()[nIdx * stride()];
    }
    const FLOAT& getItem(size_t nIdx) const {
        AR_ASSERT(nIdx<this->size());
        if (nIdx >= size()) return internal::scratchItem<FLOAT>();
        return this->dataPointer()[nIdx * stride()];
    }

    // A fixed slice keeps its size in the type, so later shape tests against other fixed sizes are
    // settled at compile time. The two-argument overload carries a run-time size instead.
    template <int SLICE_SIZE>
    Vector<FLOAT, SLICE_SIZE, SliceLayout, VectorReference> slice(size_t slicePos) {
        return makeSlice<SLICE_SIZE>(slicePos);
    }
    template <int SLICE_SIZE>
    const Vector<FLOAT, SLICE_SIZE, SliceLayout, VectorReference> slice(size_t slicePos) const {
        return makeSlice<SLICE_SIZE>(slicePos);
    }
    Vector<FLOAT, -1, SliceLayout, VectorReference> slice(size_t slicePos, size_t sliceSize) {
        return makeSlice(slicePos, sliceSize);
    }
    const Vector<FLOAT, -1, SliceLayout, VectorReference> slice(size_t slicePos, size_t sliceSize) const {
        return makeSlice(slicePos, sliceSize);
    }

private:
    // Both const and non-const slicing share one const makeSlice, which needs a mutable pointer to
    // bind the view. The const overloads of slice put the constness back through their return
    // type.
    FLOAT* base() const { return const_cast<FLOAT*>(this->dataPointer()); }

    template <int SLICE_SIZE>
    Vector<FLOAT, SLICE_SIZE, SliceLayout, VectorReference> makeSlice(size_t slicePos) const {
        static_assert(SLICE_SIZE > 0, "a fixed slice has a positive size");
        static_assert(SIZE == -1 || SLICE_SIZE <= SIZE, "the slice is larger than the vector");
        Vector<FLOAT, SLICE_SIZE, SliceLayout, VectorReference> out;
        AR_ASSERT(slicePos + SLICE_SIZE <= this->size());
        // Comparing against size() - slicePos avoids the wraparound that slicePos + SLICE_SIZE
        // could have, and the first test keeps that subtraction from going below zero. With size
        // 5, position 3 and SLICE_SIZE 3, only 2 elements remain, so the slice does not fit.
        if (slicePos <= size() && size_t(SLICE_SIZE) <= size() - slicePos) {
            out.bind(base() + slicePos * stride(), SLICE_SIZE);
        } else {
            // A fixed slice cannot be shortened because its size is part of its type, so it is
            // bound to scratch elements instead. The block must reach the last strided element: 3
            // elements at stride 4 need 2*4 + 1 = 9 scalars.
            out.bind(internal::scratchBlock<FLOAT, size_t(SLICE_SIZE - 1) * STRIDE + 1>(), SLICE_SIZE);
        }
        return out;
    }

    Vector<FLOAT, -1, SliceLayout, VectorReference> makeSlice(size_t slicePos, size_t sliceSize) const {
        Vector<FLOAT, -1, SliceLayout, VectorReference> out;
        AR_ASSERT(slicePos + sliceSize <= this->size());
        // A slice reaching past the end is cut to the part inside the vector.
        const size_t start = slicePos < size() ? slicePos : size();
        // For size 5, position 3 and requested size 4, start is 3 and count is 2. A position of 7
        // gives start 5 and count 0, and the empty view is then bound to the first element's
        // address rather than to one past the storage.
        const size_t count = sliceSize < size() - start ? sliceSize : size() - start;
        out.bind(count > 0 ? base() + start * stride() : base(), count);
        return out;
    }
};

// Two independent strides let one class serve row-major matrices, blocks and transposes. A slice
// keeps both strides of its parent, so slicing a slice or a transpose needs no special case.
template <class FLOAT, int ROWS, int COLS, int ROWSTRIDE, int COLSTRIDE, class STORAGE>
class MatrixGenericLayout : public internal::MatrixData<FLOAT, ROWS, COLS, ROWSTRIDE, COLSTRIDE, STORAGE> {
    using Data = internal::MatrixData<FLOAT, ROWS, COLS, ROWSTRIDE, COLSTRIDE, STORAGE>;

public:
    using SliceLayout = MatrixSlice<ROWSTRIDE, COLSTRIDE>;
    using TransposedLayout = MatrixSlice<COLSTRIDE, ROWSTRIDE>;

    size_t rows() const { return Data::rowsValue(); }
    size_t cols() const { return Data::colsValue(); }
    size_t rowStride() const { return Data::rowStrideValue(); }
    size_t colStride() const { return Data::colStrideValue(); }

    FLOAT& getItem(size_t nRow, size_t nCol) {
        AR_ASSERT(nRow<this->rows());
        AR_ASSERT(nCol<this->cols());
        if (nRow >= rows() || nCol >= cols()) return internal::scratchItem<FLOAT>();
        // With strides 4 and 1, element (2, 1) lies at 2*4 + 1*1 = 9.
        return this->dataPointer()[nRow * rowStride() + nCol * colStride()];
    }
    const FLOAT& getItem(size_t nRow, size_t nCol) const {
        AR_ASSERT(nRow<this->rows());
        AR_ASSERT(nCol<this->cols());
        if (nRow >= rows() || nCol >= cols()) return internal::scratchItem<FLOAT>();
        return this->dataPointer()[nRow * rowStride() + nCol * colStride()];
    }

    template <int SLICE_ROWS, int SLICE_COLS>
    Matrix<FLOAT, SLICE_ROWS, SLICE_COLS, SliceLayout, MatrixReference> slice(size_t nSliceRow, size_t nSliceCol) {
        return makeSlice<SLICE_ROWS, SLICE_COLS>(nSliceRow, nSliceCol);
    }
    template <int SLICE_ROWS, int SLICE_COLS>
    const Matrix<FLOAT, SLICE_ROWS, SLICE_COLS, SliceLayout, MatrixReference> slice(size_t nSliceRow,
                                                                                   size_t nSliceCol) const {
        return makeSlice<SLICE_ROWS, SLICE_COLS>(nSliceRow, nSliceCol);
    }
    Matrix<FLOAT, -1, -1, SliceLayout, MatrixReference> slice(size_t nSliceRow, size_t nSliceCol, size_t nSliceRows,
                                                              size_t nSliceCols) {
        return makeSlice(nSliceRow, nSliceCol, nSliceRows, nSliceCols);
    }
    const Matrix<FLOAT, -1, -1, SliceLayout, MatrixReference> slice(size_t nSliceRow, size_t nSliceCol,
                                                                    size_t nSliceRows, size_t nSliceCols) const {
        return makeSlice(nSliceRow, nSliceCol, nSliceRows, nSliceCols);
    }

    // The transposed view: the same elements with the two strides exchanged.
    Matrix<FLOAT, COLS, ROWS, TransposedLayout, MatrixReference> T() { return makeTransposed(); }
    const Matrix<FLOAT, COLS, ROWS, TransposedLayout, MatrixReference> T() const { return makeTransposed(); }

private:
    FLOAT* base() const { return const_cast<FLOAT*>(this->dataPointer()); }

    // No element moves. A 2x3 matrix with strides 3 and 1 becomes a 3x2 view with strides 1 and 3,
    // so element (2, 1) of the view is at 2*1 + 1*3 = 5, the position of (1, 2) in the parent.
    Matrix<FLOAT, COLS, ROWS, TransposedLayout, MatrixReference> makeTransposed() const {
        Matrix<FLOAT, COLS, ROWS, TransposedLayout, MatrixReference> out;
        out.bind(base(), cols(), rows(), colStride(), rowStride());
        return out;
    }

    template <int SLICE_ROWS, int SLICE_COLS>
    Matrix<FLOAT, SLICE_ROWS, SLICE_COLS, SliceLayout, MatrixReference> makeSlice(size_t nSliceRow,
                                                                                 size_t nSliceCol) const {
        static_assert(SLICE_ROWS > 0 && SLICE_COLS > 0, "a fixed slice has a positive shape");
        static_assert(ROWS == -1 || SLICE_ROWS <= ROWS, "the slice has more rows than the matrix");
        static_assert(COLS == -1 || SLICE_COLS <= COLS, "the slice has more columns than the matrix");
        Matrix<FLOAT, SLICE_ROWS, SLICE_COLS, SliceLayout, MatrixReference> out;
        AR_ASSERT(nSliceRow+SLICE_ROWS<=this->rows());
        AR_ASSERT(nSliceCol+SLICE_COLS<=this->cols());
        // Each start is tested before it is subtracted, so neither unsigned difference can wrap.
        // Both dimensions must fit, otherwise the whole block goes to scratch and none of it
        // refers to the parent.
        const bool inside = nSliceRow <= rows() && size_t(SLICE_ROWS) <= rows() - nSliceRow &&
                            nSliceCol <= cols() && size_t(SLICE_COLS) <= cols() - nSliceCol;
        if (inside) {
            out.bind(base() + nSliceRow * rowStride() + nSliceCol * colStride(), SLICE_ROWS, SLICE_COLS, rowStride(),
                     colStride());
        } else {
            // Strides known only at run time are made compact over the scratch block.
            constexpr size_t colStep = COLSTRIDE > 0 ? size_t(COLSTRIDE)
                                                     : (ROWSTRIDE > 0 ? size_t(SLICE_ROWS - 1) * ROWSTRIDE + 1 : 1);
            // Strides fixed in the view's type have to be kept, so only the run-time ones are
            // chosen here, large enough that rows and columns do not overlap. For a 2x3 slice with
            // run-time row stride and column stride 1, colStep is 1, rowStep is 2*1 + 1 = 3 and
            // extent is 3 + 2 + 1 = 6.
            constexpr size_t rowStep = ROWSTRIDE > 0 ? size_t(ROWSTRIDE) : size_t(SLICE_COLS - 1) * colStep + 1;
            constexpr size_t extent = size_t(SLICE_ROWS - 1) * rowStep + size_t(SLICE_COLS - 1) * colStep + 1;
            out.bind(internal::scratchBlock<FLOAT, extent>(), SLICE_ROWS, SLICE_COLS, rowStep, colStep);
        }
        return out;
    }

    Matrix<FLOAT, -1, -1, SliceLayout, MatrixReference> makeSlice(size_t nSliceRow, size_t nSliceCol,
                                                                  size_t nSliceRows, size_t nSliceCols) const {
        Matrix<FLOAT, -1, -1, SliceLayout, MatrixReference> out;
        AR_ASSERT(nSliceRow+nSliceRows<=this->rows());
        AR_ASSERT(nSliceCol+nSliceCols<=this->cols());
        // A block reaching past the parent is cut to the part inside it.
        const size_t row = nSliceRow < rows() ? nSliceRow : rows();
        const size_t col = nSliceCol < cols() ? nSliceCol : cols();
        // Rows and columns are cut separately. Asking a 3x4 matrix for a 2x2 block at (2, 1) gives
        // numRows 1 and numCols 2, so callers must read the shape from the view and not assume the
        // one they requested.
        const size_t numRows = nSliceRows < rows() - row ? nSliceRows : rows() - row;
        const size_t numCols = nSliceCols < cols() - col ? nSliceCols : cols() - col;
        FLOAT* first = numRows > 0 && numCols > 0 ? base() + row * rowStride() + col * colStride() : base();
        out.bind(first, numRows, numCols, rowStride(), colStride());
        return out;
    }
};

// Symmetric view over the upper triangle: element (r, c) comes from
// (min(r, c), max(r, c)), so the lower triangle of the storage is never read.
template <int ROWSTRIDE, int COLSTRIDE>
template <class FLOAT, int ROWS, int COLS, class STORAGE>
class SelfAdjointViewFromUpper<ROWSTRIDE, COLSTRIDE>::Layout
    : public internal::MatrixData<FLOAT, ROWS, COLS, ROWSTRIDE, COLSTRIDE, STORAGE> {
    using Data = internal::MatrixData<FLOAT, ROWS, COLS, ROWSTRIDE, COLSTRIDE, STORAGE>;

public:
    size_t rows() const { return Data::rowsValue(); }
    size_t cols() const { return Data::colsValue(); }
    size_t rowStride() const { return Data::rowStrideValue(); }
    size_t colStride() const { return Data::colStrideValue(); }

    // Only a const accessor exists, so elements cannot be written through this view. The layout
    // also has no slice or T, which rules it out wherever a transposed operand is needed.
    const FLOAT& getItem(size_t nRow, size_t nCol) const {
        AR_ASSERT(nRow<this->rows());
        AR_ASSERT(nCol<this->cols());
        if (nRow >= rows() || nCol >= cols()) return internal::scratchItem<FLOAT>();
        // Swapping the indices when the row is larger folds the lower triangle onto the upper one:
        // (2, 0) and (0, 2) both read row 0, column 2.
        const size_t r = nRow < nCol ? nRow : nCol;
        const size_t c = nRow < nCol ? nCol : nRow;
        return this->dataPointer()[r * rowStride() + c * colStride()];
    }
};

namespace internal {

// The primary template is declared but not defined, so a vector with a layout tag not listed below
// fails to compile.
template <class LAYOUT>
struct VectorStrideOf;
template <>
struct VectorStrideOf<Linear> {
    static constexpr int value = 1;
};
template <int STRIDE>
struct VectorStrideOf<VectorSlice<STRIDE>> {
    static constexpr int value = STRIDE;
};

template <class FLOAT, int SIZE, class LAYOUT, class STORAGE>
struct VectorLayoutOf {
    using type = VectorGenericLayout<FLOAT, SIZE, VectorStrideOf<LAYOUT>::value, STORAGE>;
};

template <class FLOAT, int ROWS, int COLS, class LAYOUT, class STORAGE>
struct MatrixLayoutOf;
// The row stride of a row-major matrix is its column count, so it is known at compile time
// whenever COLS is, even if ROWS is not. With run-time columns it becomes -1 and the stored stride
// is used.
template <class FLOAT, int ROWS, int COLS, class STORAGE>
struct MatrixLayoutOf<FLOAT, ROWS, COLS, RowMajor, STORAGE> {
    using type = MatrixGenericLayout<FLOAT, ROWS, COLS, (COLS > 0 ? COLS : -1), 1, STORAGE>;
};
template <class FLOAT, int ROWS, int COLS, int ROWSTRIDE, int COLSTRIDE, class STORAGE>
struct MatrixLayoutOf<FLOAT, ROWS, COLS, MatrixSlice<ROWSTRIDE, COLSTRIDE>, STORAGE> {
    using type = MatrixGenericLayout<FLOAT, ROWS, COLS, ROWSTRIDE, COLSTRIDE, STORAGE>;
};
// This view gets its own layout in place of MatrixGenericLayout, because the generic accessor
// would read the lower triangle directly.
template <class FLOAT, int ROWS, int COLS, int ROWSTRIDE, int COLSTRIDE, class STORAGE>
struct MatrixLayoutOf<FLOAT, ROWS, COLS, SelfAdjointViewFromUpper<ROWSTRIDE, COLSTRIDE>, STORAGE> {
    using type = typename SelfAdjointViewFromUpper<ROWSTRIDE, COLSTRIDE>::template Layout<FLOAT, ROWS, COLS, STORAGE>;
};

}  // namespace internal
}  // namespace Math
}  // namespace AR

#endif
