// A sparse matrix held as a list of dense blocks (the Jacobian of a stacked
// measurement), and the two products the stacked update forms with it. The
// blocks' values live one after another in one store that the owner reserves
// for the whole batch: a block is a view into it and stays valid only while the
// store is not reallocated, so the store never grows once blocks exist.
#ifndef VIO_BLOCKMATRIX_H
#define VIO_BLOCKMATRIX_H

#include <cstddef>

#include "AR/Common/Vector.h"
#include "VIO/common/SensorFusionTypes.h"

namespace VIO {

template <class T>
class BlockMatrix {
public:
    // rows x cols values, row-major, row stride cols.
    struct Block {
        int rows = 0;
        int cols = 0;
        T* values = nullptr;

        T& operator()(int r, int c) { return values[r * cols + c]; }
        const T& operator()(int r, int c) const { return values[r * cols + c]; }
    };

    struct Entry {
        int row = 0;  // first row in the full matrix
        int col = 0;  // first column in the full matrix
        Block block;
    };

    // Room for numValues block values in all; only allowed while there are no blocks.
    void reserve(size_t numValues);
    // Carves a block of rows x cols from the store and records it at (row, col);
    // its values are left for the caller to fill. A block that does not fit is
    // reported and handed out from a side buffer that is not part of the matrix,
    // so the blocks carved before stay valid.
    Block& createBlock(int row, int col, int rows, int cols);
    void clear();

    const AR::Common::Vector<Entry>& getEntries() const { return entries; }
    size_t size() const { return matrix_data.size(); }
    size_t capacity() const { return matrix_data.capacity(); }

private:
    AR::Common::Vector<T> matrix_data;
    AR::Common::Vector<Entry> entries;
    AR::Common::Vector<T> overflow;
    Block overflowBlock;
};

// PHt = P * H^T for a symmetric P of which only the upper triangle is read.
void computePHt(MxnxSlice& PHt, const BlockMatrix<SFType>& H, const MxnxSlice& P);
// result = H * X.
void assignMatrixMultiply(MxnxSlice& result, const BlockMatrix<SFType>& H, const MxnxSlice& X);

extern template class BlockMatrix<SFType>;

}  // namespace VIO

#endif
