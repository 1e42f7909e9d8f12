// The block-sparse normal equations H delta = g shared by the serial and the
// multithreaded sparse linear solvers: assembly straight into the final block
// storage, then factorisation and solve through the LDL type LDL.
#ifndef AR_MATH_OPTIMIZATION_INTERNAL_SPARSENORMALEQUATIONS_H
#define AR_MATH_OPTIMIZATION_INTERNAL_SPARSENORMALEQUATIONS_H

#include "AR/Common/LogError.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"
#include "AR/Math/Optimization/CompressedBlockMatrix.h"
#include "AR/Math/Optimization/ConstraintUpdate.h"
#include "AR/Math/Optimization/Coordinate.h"

#include <algorithm>
#include <cstddef>

namespace AR {
namespace Math {
namespace Optimization {
namespace internal {

template <class P, class LDL>
class SparseNormalEquations {
public:
    // Diagonal block of v += w J^T J, slice v of b -= w J^T r; WJt receives w J^T.
    template <int C_dim, int V_dim>
    void addConstraint(const size_t v, const P* J, const P* r, const P w, P* WJt) {
        const bool known = v < A.size();
        AR_ASSERT(V_dim == A.block_dims[v]);
        if (!known || unsigned(V_dim) != A.block_dims[v]) return;
        // The diagonal block is the last stored block of column v.
        P* diagonal = A.x[A.p[v + 1] - 1];
        updateConstraintImpl<P, C_dim, V_dim>(J, r, w, WJt, diagonal, &b.getItem(ldl.blockOffsets[v]));
    }

    // Adds M, block (i, j) of H, to the one stored copy of that block.
    template <int ROWS, int COLS>
    void addToBlock(size_t i, size_t j, const AR::Math::Matrix<P, ROWS, COLS>& M) {
        if (!(i < A.size() && j < A.size())) return;
        if (i < j) {
            P* block = A.at(Coordinate(unsigned(i), unsigned(j)));
            if (!block || !fits<ROWS, COLS>(i, j)) return;
            for (int a = 0; a < ROWS; ++a) {
                for (int c = 0; c < COLS; ++c) block[a * COLS + c] = block[a * COLS + c] + M.getItem(a, c);
            }
        } else {
            // The stored block is (j, i), dims[j] x dims[i]: it receives M^T.
            P* block = A.at(Coordinate(unsigned(j), unsigned(i)));
            if (!block || !fits<ROWS, COLS>(i, j)) return;
            for (int a = 0; a < COLS; ++a) {
                for (int c = 0; c < ROWS; ++c) block[a * ROWS + c] = block[a * ROWS + c] + M.getItem(c, a);
            }
        }
    }

    // Slice v of b -= e.
    template <int N>
    void addToError(size_t v, const AR::Math::Vector<P, N>& e) {
        if (!(v < A.size())) return;
        auto slice = b.slice(ldl.blockOffsets[v], A.block_dims[v]);
        slice -= e;
    }

    // Structure for one solve: the pattern nz (upper block triangle, column by
    // column) over the block dimensions dims.
    void setup(const AR::Common::Vector<unsigned>& dims, const AR::Common::Vector<Coordinate>& nz) {
        A.init(dims, nz);
        ldl.setup(A);
        size_t total = 0;
        for (unsigned d : dims) total += d;
        if (b.size() != total) b.resize(total);
    }

    // Every value of H and g to zero, pattern kept.
    void clear() {
        std::fill(A.values.begin(), A.values.end(), P(0));
        for (size_t i = 0; i < b.size(); ++i) b.getItem(i) = P(0);
    }

    bool compute(const P damping) { return ldl.compute(A, damping); }
    void solve(AR::Math::Vector<P, -1>& x) const { ldl.solve(x, b); }

    CompressedBlockMatrix<P> A;
    LDL ldl;
    AR::Math::Vector<P, -1> b;

private:
    template <int ROWS, int COLS>
    bool fits(size_t i, size_t j) const {
        return A.block_dims[i] == unsigned(ROWS) && A.block_dims[j] == unsigned(COLS);
    }
};

}  // namespace internal
}  // namespace Optimization
}  // namespace Math
}  // namespace AR

#endif
