// A symmetric block-sparse matrix in compressed-column form: only the upper
// block triangle is stored, every column ends with its diagonal block, and all
// block values lie row-major and back to back in one array. A hash index finds
// the stored block of a coordinate.
#ifndef AR_MATH_OPTIMIZATION_COMPRESSEDBLOCKMATRIX_H
#define AR_MATH_OPTIMIZATION_COMPRESSEDBLOCKMATRIX_H

#include "AR/Common/FlatMap.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Optimization/Coordinate.h"

#include <cstddef>
#include <utility>

namespace AR {
namespace Math {
namespace Optimization {

template <class P>
class CompressedBlockMatrix {
public:
    // A row-major view of one stored block.
    typedef AR::Math::Matrix<P, -1, -1, AR::Math::RowMajor, AR::Math::MatrixReference> M;

    // Builds the structure for the coordinates nz, which are sorted by VectorSort,
    // free of duplicates and name columns below block_dims.size(). Values are
    // sized, not cleared.
    void init(const IndexVec& dims, const AR::Common::Vector<Coordinate>& nz) {
        p.resize(0);
        ind.resize(0);
        x.resize(0);
        values.resize(0);
        if (!blockMap.empty()) blockMap.clear();
        if (&dims != &block_dims) block_dims = dims;
        blockMap.reserve(nz.size());
        ind.reserve(nz.size());
        x.reserve(nz.size());

        p.push_back(0);
        size_t count = 0;
        for (const Coordinate& c : nz) {
            const unsigned row = c.getItem(0);
            const unsigned col = c.getItem(1);
            while (p.size() < size_t(col) + 1) p.push_back(ind.size());
            blockMap.insert(std::make_pair(c, ind.size()));
            ind.push_back(row);
            x.push_back(nullptr);
            count += size_t(block_dims[row]) * block_dims[col];
        }
        while (p.size() < block_dims.size() + 1) p.push_back(ind.size());

        values.resize(static_cast<unsigned>(count));
        // The same running count again, now as addresses inside values.
        size_t position = 0;
        for (unsigned e = 0; e < x.size() && e < nz.size(); ++e) {
            x[e] = values.begin() + position;
            position += size_t(block_dims[nz[e].getItem(0)]) * block_dims[nz[e].getItem(1)];
        }

        AR_ASSERT(block_dims.size() + 1 == p.size());
        AR_ASSERT(ind.size() == x.size());
        AR_ASSERT(x.size() == nz.size());
    }

    // The block stored at entry k_, which lies in column p_.
    M block(size_t p_, size_t k_) const {
        AR_ASSERT(p_ < size());
        AR_ASSERT(k_ < ind.size());
        if (!(p_ < size() && k_ < ind.size())) return M(nullptr, 0, 0);
        return M(x[k_], block_dims[ind[k_]], block_dims[p_]);
    }

    // First value of the block stored at pos; null when pos is not stored.
    P* at(Coordinate pos) {
        const typename BlockMap::iterator it = blockMap.find(pos);
        if (it == blockMap.end()) {
            ::AR::Common::logError("blockMap.find(pos) != blockMap.end()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            return nullptr;
        }
        return x[it->second];
    }

    size_t size() const { return block_dims.size(); }

    typedef AR::Common::FlatMap<Coordinate, unsigned, IndexHash> BlockMap;

    // Dimension of every block row and column.
    IndexVec block_dims;
    // p[c]: first entry of column c; p[n]: number of stored blocks.
    AR::Common::Vector<unsigned> p;
    // Block row of every entry.
    AR::Common::Vector<unsigned> ind;
    // First value of every entry inside values.
    AR::Common::Vector<P*> x;
    AR::Common::Vector<P> values;
    BlockMap blockMap;
};

}  // namespace Optimization
}  // namespace Math
}  // namespace AR

#endif
