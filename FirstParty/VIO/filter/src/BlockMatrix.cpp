/*
 * Holds a sparse matrix as dense blocks in one preallocated value store and multiplies it with
 * dense matrices. reserve fixes the capacity, createBlock hands out blocks for the caller to fill,
 * and clear empties the lists for another round. The two products visit only the listed blocks, so
 * columns without a block cost nothing and count as zero. Measurement rows are appended to the
 * innovation separately.
 */
#include "VIO/filter/BlockMatrix.h"

#include "AR/Common/LogError.h"
#include "VIO/filter/Measurement.h"

namespace VIO {

template <class T>
void BlockMatrix<T>::reserve(size_t numValues) {
    // Blocks hold raw pointers into matrix_data, so the capacity has to be set before the first
    // block exists; later calls are refused with a logged error.
    if (!entries.empty()) {
        AR::Common::logError("entries.empty()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    matrix_data.reserve(typename AR::Common::Vector<T>::size_type(numValues));
}

template <class T>
typename BlockMatrix<T>::Block& BlockMatrix<T>::createBlock(int row, int col, int rows, int cols) {
    const size_t numElements = size_t(rows > 0 ? rows : 0) * size_t(cols > 0 ? cols : 0);
    const size_t used = matrix_data.size();
    if (used + numElements >= matrix_data.capacity()) {
        AR::Common::logError("matrix_data.capacity() > matrix_data.size() + numElements", __FILE__,
                             __PRETTY_FUNCTION__, __LINE__);
    }
    // A block that does not fit gets scratch memory, so the caller can still write to it, but it
    // is not listed in entries and the products ignore it. The scratch is shared: another block
    // that does not fit takes it over.
    if (used + numElements > matrix_data.capacity()) {
        // Growing the store would move the blocks already handed out.
        overflow.resize(typename AR::Common::Vector<T>::size_type(numElements));
        overflowBlock.rows = rows;
        overflowBlock.cols = cols;
        overflowBlock.values = overflow.begin();
        return overflowBlock;
    }
    matrix_data.resize(typename AR::Common::Vector<T>::size_type(used + numElements));
    Entry entry;
    entry.row = row;
    entry.col = col;
    entry.block.rows = rows;
    entry.block.cols = cols;
    entry.block.values = matrix_data.begin() + used;
    entries.push_back(entry);
    return entries.back().block;
}

template <class T>
void BlockMatrix<T>::clear() {
    matrix_data.clear();
    entries.clear();
}

template class BlockMatrix<SFType>;

// Computes P times H transposed, block by block. P is read through a raw pointer with a row pitch
// of MAX_STATE_SIZE, so it must be a slice of a full-size state matrix. Its lower triangle may be
// stale: for i = 5, j = 2 the value comes from row 2, column 5.
void computePHt(MxnxSlice& PHt, const BlockMatrix<SFType>& H, const MxnxSlice& P) {
    AR_ASSERT(PHt.rows() == P.rows());
    AR_ASSERT(P.rows() == P.cols());
    const size_t n = P.rows() < PHt.rows() ? P.rows() : PHt.rows();
    const size_t numCols = PHt.cols();
    for (size_t i = 0; i < PHt.rows(); ++i) {
        for (size_t c = 0; c < numCols; ++c) PHt.getItem(i, c) = 0.0f;
    }
    const SFType* p = P.rows() > 0 ? &P.getItem(0, 0) : nullptr;
    const size_t pitch = size_t(MAX_STATE_SIZE);
    for (const BlockMatrix<SFType>::Entry& e : H.getEntries()) {
        const size_t c0 = size_t(e.col);
        const size_t bc = size_t(e.block.cols);
        if (!(c0 + bc <= n && size_t(e.row + e.block.rows) <= numCols)) {
            AR::Common::logError("block inside P and PHt", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            continue;
        }
        for (size_t i = 0; i < n; ++i) {
            for (int a = 0; a < e.block.rows; ++a) {
                SFType sum = 0.0f;
                for (size_t k = 0; k < bc; ++k) {
                    const size_t j = c0 + k;
                    // Upper triangle only: (min(i, j), max(i, j)).
                    const SFType pij = i <= j ? p[i * pitch + j] : p[j * pitch + i];
                    sum += pij * e.block(a, int(k));
                }
                PHt.getItem(i, size_t(e.row + a)) += sum;
            }
        }
    }
}

// Computes H times X. Unlike computePHt it reads X in full, and result is zeroed first, so the two
// must not overlap.
void assignMatrixMultiply(MxnxSlice& result, const BlockMatrix<SFType>& H, const MxnxSlice& X) {
    AR_ASSERT(result.cols() == X.cols());
    for (size_t r = 0; r < result.rows(); ++r) {
        for (size_t c = 0; c < result.cols(); ++c) result.getItem(r, c) = 0.0f;
    }
    const size_t numCols = result.cols() < X.cols() ? result.cols() : X.cols();
    for (const BlockMatrix<SFType>::Entry& e : H.getEntries()) {
        if (!(size_t(e.row + e.block.rows) <= result.rows() && size_t(e.col + e.block.cols) <= X.rows())) {
            AR::Common::logError("block inside result and X", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            continue;
        }
        for (int a = 0; a < e.block.rows; ++a) {
            for (size_t c = 0; c < numCols; ++c) {
                SFType sum = 0.0f;
                for (int k = 0; k < e.block.cols; ++k) sum += e.block(a, k) * X.getItem(size_t(e.col + k), c);
                result.getItem(size_t(e.row + a), c) += sum;
            }
        }
    }
}

// Returns the first new row: with 2 rows present and m = 2 it returns 2 and fills rows 2 and 3.
unsigned Measurement::appendInnovation(const SFType* values, unsigned m) {
    const unsigned row = unsigned(innovation.size());
    innovation.resize(row + m);
    for (unsigned i = 0; i < m; ++i) innovation.getItem(row + i) = values[i];
    return row;
}

}  // namespace VIO
