// Generators applied to a vector or matrix by construction or assignment: the
// identity, zero and fill. Each compares the target's shape with the one it
// records (0 means any), then writes every element of the target.
#ifndef AR_MATH_GENERATORS_H
#define AR_MATH_GENERATORS_H

#include "AR/Common/LogError.h"
#include "AR/Math/internal/Checks.h"
#include "AR/Math/internal/Traits.h"

#include <cstddef>

namespace AR {
namespace Math {

// Describes a matrix or vector content without storing its elements. The factory functions at the
// end build small objects that hold only a shape and, for the fill, one value. The elements are
// written when eval() receives the target, after the recorded shape has been offered to it through
// adoptShape() or adoptSize() and then checked.
class OperatorIdentityMatrix : public internal::GeneratorTag {
public:
    explicit OperatorIdentityMatrix(size_t size) : rows_(size), cols_(size) {}

    template <class M>
    void eval(M& m) const {
        using F = typename M::value_type;
        internal::adoptShape(m, rows_, cols_);
        // The shape is read after adoptShape(), so the check and the loops use whatever shape that
        // call leaves.
        const size_t rows = m.rows();
        const size_t cols = m.cols();
        AR_ASSERT(rows_==0 || cols_==0 || (rows==rows_ && cols==cols_));
        for (size_t r = 0; r < rows; ++r) {
            // With a recorded size of 0 the target need not be square: a 2 x 3 target gets the
            // rows 1 0 0 and 0 1 0.
            for (size_t c = 0; c < cols; ++c) m.getItem(r, c) = r == c ? F(1) : F(0);
        }
    }

private:
    size_t rows_;
    size_t cols_;
};

class OperatorZeroMatrix : public internal::GeneratorTag {
public:
    explicit OperatorZeroMatrix(size_t rows = 0, size_t cols = 0) : rows_(rows), cols_(cols) {}

    template <class M>
    void eval(M& m) const {
        using F = typename M::value_type;
        internal::adoptShape(m, rows_, cols_);
        const size_t rows = m.rows();
        const size_t cols = m.cols();
        // A single 0 is enough to pass this check. ZeroMatrix(3) records 3 rows and 0 columns, so
        // the row count is not enforced here.
        AR_ASSERT(rows_==0 || cols_==0 || (rows==rows_ && cols==cols_));
        for (size_t r = 0; r < rows; ++r) {
            for (size_t c = 0; c < cols; ++c) m.getItem(r, c) = F(0);
        }
    }

private:
    size_t rows_;
    size_t cols_;
};

class OperatorZeroVector : public internal::GeneratorTag {
public:
    explicit OperatorZeroVector(size_t size = 0) : size_(size) {}

    template <class V>
    void eval(V& v) const {
        using F = typename V::value_type;
        internal::adoptSize(v, size_);
        const size_t size = v.size();
        AR_ASSERT(size_==0 || size==size_);
        for (size_t i = 0; i < size; ++i) v.getItem(i) = F(0);
    }

private:
    size_t size_;
};

// Fills a vector with one value, held as a copy so that the generator does not depend on the
// caller's argument staying alive.
template <class VALUE>
class OperatorFillVector : public internal::GeneratorTag {
public:
    explicit OperatorFillVector(const VALUE& value, size_t size = 0) : size_(size), value_(value) {}

    template <class V>
    void eval(V& v) const {
        using F = typename V::value_type;
        internal::adoptSize(v, size_);
        const size_t size = v.size();
        AR_ASSERT(size_==0 || size==size_);
        // The conversion is to the target's element type, so an int 1 becomes raw 65536 in a
        // vector of Fx32_T<16>.
        for (size_t i = 0; i < size; ++i) v.getItem(i) = F(value_);
    }

private:
    size_t size_;
    VALUE value_;
};

inline OperatorIdentityMatrix IdentityMatrix(size_t size) { return OperatorIdentityMatrix(size); }
inline OperatorZeroMatrix ZeroMatrix(size_t rows = 0, size_t cols = 0) { return OperatorZeroMatrix(rows, cols); }
inline OperatorZeroVector ZeroVector(size_t size = 0) { return OperatorZeroVector(size); }
// VALUE is deduced from the argument: FillVector(2.5f, 4) yields an OperatorFillVector<float> for
// four elements.
template <class VALUE>
OperatorFillVector<VALUE> FillVector(const VALUE& value, size_t size = 0) {
    return OperatorFillVector<VALUE>(value, size);
}

}  // namespace Math
}  // namespace AR

#endif
