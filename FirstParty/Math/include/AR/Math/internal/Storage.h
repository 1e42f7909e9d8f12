// Element storage of the vector and matrix templates: the fields each
// storage/shape combination keeps, in their order, and nothing else.
#ifndef AR_MATH_INTERNAL_STORAGE_H
#define AR_MATH_INTERNAL_STORAGE_H

#include "AR/Math/internal/Traits.h"

#include <cstddef>

namespace AR {
namespace Math {
namespace internal {

// After a reported out-of-range access the caller gets this per-thread element,
// so nothing outside the real storage is read or written.
template <class FLOAT>
FLOAT& scratchItem() {
    static thread_local FLOAT item{};
    item = FLOAT();
    return item;
}

// Backing for a fixed-size slice that did not fit in its parent.
template <class FLOAT, size_t EXTENT>
FLOAT* scratchBlock() {
    static thread_local FLOAT block[EXTENT]{};
    for (size_t i = 0; i < EXTENT; ++i) block[i] = FLOAT();
    return block;
}

// A run-time-sized element block: size and element pointer first, then the
// capacity. Growing replaces the block by one of exactly the new size.
template <class FLOAT>
class HeapVectorData {
public:
    HeapVectorData() = default;
    HeapVectorData(const HeapVectorData& other) {
        resize(other.size_);
        for (size_t i = 0; i < size_; ++i) data_[i] = other.data_[i];
    }
    HeapVectorData(HeapVectorData&& other) noexcept
        : size_(other.size_), data_(other.data_), capacity_(other.capacity_) {
        other.size_ = 0;
        other.data_ = nullptr;
        other.capacity_ = 0;
    }
    HeapVectorData& operator=(const HeapVectorData&) = delete;
    ~HeapVectorData() { delete[] data_; }

    void resize(size_t n) {
        if (n > capacity_) {
            FLOAT* block = new FLOAT[n];
            for (size_t i = 0; i < size_; ++i) block[i] = data_[i];
            delete[] data_;
            data_ = block;
            capacity_ = n;
        }
        size_ = n;
    }

protected:
    size_t sizeValue() const { return size_; }
    static constexpr size_t strideValue() { return 1; }
    FLOAT* dataPointer() const { return data_; }

private:
    size_t size_ = 0;
    FLOAT* data_ = nullptr;
    size_t capacity_ = 0;
};

template <class FLOAT, int SIZE, int STRIDE, class STORAGE>
class VectorData;

// Fixed-size owner: the elements and nothing else.
template <class FLOAT, int SIZE>
class VectorData<FLOAT, SIZE, 1, VectorOwner> {
    static_assert(SIZE > 0, "a fixed-size vector needs a positive size");

protected:
    static constexpr size_t sizeValue() { return size_t(SIZE); }
    static constexpr size_t strideValue() { return 1; }
    FLOAT* dataPointer() { return data_; }
    const FLOAT* dataPointer() const { return data_; }

private:
    FLOAT data_[SIZE];
};

template <class FLOAT>
class VectorData<FLOAT, -1, 1, VectorOwner> : public HeapVectorData<FLOAT> {};

template <class FLOAT>
class VectorData<FLOAT, -1, 1, VectorBufferedOwner> : public HeapVectorData<FLOAT> {};

// Reference: the size when it is not fixed, then the element pointer.
template <class FLOAT, int SIZE, int STRIDE>
class VectorData<FLOAT, SIZE, STRIDE, VectorReference> : private Dim<SIZE, 0> {
    static_assert(STRIDE > 0, "vector strides are fixed and positive");

public:
    void bind(FLOAT* data, size_t size) {
        Dim<SIZE, 0>::set(size);
        data_ = data;
    }

protected:
    size_t sizeValue() const { return Dim<SIZE, 0>::get(); }
    static constexpr size_t strideValue() { return size_t(STRIDE); }
    FLOAT* dataPointer() const { return data_; }

private:
    FLOAT* data_ = nullptr;
};

template <class FLOAT, int ROWS, int COLS, int ROWSTRIDE, int COLSTRIDE, class STORAGE,
          bool FIXED = (ROWS > 0 && COLS > 0)>
class MatrixData;

// Fixed-shape owner: ROWS*COLS elements row by row and nothing else.
template <class FLOAT, int ROWS, int COLS, int ROWSTRIDE, int COLSTRIDE>
class MatrixData<FLOAT, ROWS, COLS, ROWSTRIDE, COLSTRIDE, MatrixOwner, true> {
    static_assert(ROWSTRIDE == COLS && COLSTRIDE == 1, "an owning matrix is row-major");

protected:
    static constexpr size_t rowsValue() { return size_t(ROWS); }
    static constexpr size_t colsValue() { return size_t(COLS); }
    static constexpr size_t rowStrideValue() { return size_t(COLS); }
    static constexpr size_t colStrideValue() { return 1; }
    FLOAT* dataPointer() { return data_; }
    const FLOAT* dataPointer() const { return data_; }

private:
    FLOAT data_[ROWS * COLS];
};

// Run-time-shaped owner: row stride, column count, row count, element pointer.
// The block is exactly rows*cols elements and the row stride equals the column count.
template <class FLOAT, int ROWS, int COLS, int ROWSTRIDE, int COLSTRIDE>
class MatrixData<FLOAT, ROWS, COLS, ROWSTRIDE, COLSTRIDE, MatrixOwner, false> : private Dim<ROWSTRIDE, 0>,
                                                                                  private Dim<COLS, 2>,
                                                                                  private Dim<ROWS, 3> {
    static_assert(COLSTRIDE == 1, "an owning matrix is row-major");

public:
    MatrixData() = default;
    MatrixData(const MatrixData& other) : Dim<ROWSTRIDE, 0>(other), Dim<COLS, 2>(other), Dim<ROWS, 3>(other) {
        const size_t count = other.rowsValue() * other.colsValue();
        if (count > 0) {
            data_ = new FLOAT[count];
            for (size_t i = 0; i < count; ++i) data_[i] = other.data_[i];
        }
    }
    MatrixData(MatrixData&& other) noexcept
        : Dim<ROWSTRIDE, 0>(other), Dim<COLS, 2>(other), Dim<ROWS, 3>(other), data_(other.data_) {
        other.data_ = nullptr;
        other.Dim<COLS, 2>::set(0);
        other.Dim<ROWS, 3>::set(0);
        other.Dim<ROWSTRIDE, 0>::set(0);
    }
    MatrixData& operator=(const MatrixData&) = delete;
    ~MatrixData() { delete[] data_; }

    // Re-shapes; a new block is taken only when the element count changes.
    void resize(size_t rows, size_t cols) {
        const size_t oldCount = rowsValue() * colsValue();
        Dim<ROWS, 3>::set(rows);
        Dim<COLS, 2>::set(cols);
        Dim<ROWSTRIDE, 0>::set(colsValue());
        const size_t count = rowsValue() * colsValue();
        if (count != oldCount) {
            delete[] data_;
            data_ = count > 0 ? new FLOAT[count] : nullptr;
        }
    }

protected:
    size_t rowsValue() const { return Dim<ROWS, 3>::get(); }
    size_t colsValue() const { return Dim<COLS, 2>::get(); }
    size_t rowStrideValue() const { return Dim<ROWSTRIDE, 0>::get(); }
    static constexpr size_t colStrideValue() { return 1; }
    FLOAT* dataPointer() const { return data_; }

private:
    FLOAT* data_ = nullptr;
};

// Reference: the strides, column count and row count that are not fixed, then
// the element pointer.
template <class FLOAT, int ROWS, int COLS, int ROWSTRIDE, int COLSTRIDE, bool FIXED>
class MatrixData<FLOAT, ROWS, COLS, ROWSTRIDE, COLSTRIDE, MatrixReference, FIXED> : private Dim<ROWSTRIDE, 0>,
                                                                                     private Dim<COLSTRIDE, 1>,
                                                                                     private Dim<COLS, 2>,
                                                                                     private Dim<ROWS, 3> {
public:
    void bind(FLOAT* data, size_t rows, size_t cols, size_t rowStride, size_t colStride) {
        Dim<ROWSTRIDE, 0>::set(rowStride);
        Dim<COLSTRIDE, 1>::set(colStride);
        Dim<COLS, 2>::set(cols);
        Dim<ROWS, 3>::set(rows);
        data_ = data;
    }

protected:
    size_t rowsValue() const { return Dim<ROWS, 3>::get(); }
    size_t colsValue() const { return Dim<COLS, 2>::get(); }
    size_t rowStrideValue() const { return Dim<ROWSTRIDE, 0>::get(); }
    size_t colStrideValue() const { return Dim<COLSTRIDE, 1>::get(); }
    FLOAT* dataPointer() const { return data_; }

private:
    FLOAT* data_ = nullptr;
};

}  // namespace internal
}  // namespace Math
}  // namespace AR

#endif
