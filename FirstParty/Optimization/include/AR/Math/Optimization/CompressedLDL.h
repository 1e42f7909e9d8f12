// Block LDL^T of a symmetric block-sparse matrix: A + lambda I = L D L^T with L
// unit block lower triangular and D block diagonal. Blocks are eliminated in
// index order (no fill-reducing permutation); setup() analyses the pattern once,
// compute() factorises for one damping value, solve() applies the factors.
#ifndef AR_MATH_OPTIMIZATION_COMPRESSEDLDL_H
#define AR_MATH_OPTIMIZATION_COMPRESSEDLDL_H

#include "AR/Common/LogError.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"
#include "AR/Math/Optimization/CompressedBlockMatrix.h"
#include "AR/Math/Optimization/Coordinate.h"

#include <algorithm>
#include <cstddef>
#include <numeric>

namespace AR {
namespace Math {
namespace Optimization {

template <class P, class Kernel>
class CompressedLDL {
public:
    static constexpr unsigned kNone = ~0u;

    // Symbolic analysis of A's pattern: elimination tree, the pattern of L
    // (fill-in included), block offsets and every workspace.
    void setup(const CompressedBlockMatrix<P>& A) {
        const unsigned n = static_cast<unsigned>(A.size());
        parent.resize(n);
        visited.resize(n);
        blockOffsets.resize(n);
        pattern.resize(n);
        pathStack.resize(n);
        columnNZ.resize(n);

        AR::Common::Vector<Coordinate> list;
        for (unsigned k = 0; k < n; ++k) {
            parent[k] = kNone;
            visited[k] = k;
            for (unsigned e = A.p[k]; e < A.p[k + 1]; ++e) {
                unsigned i = A.ind[e];
                if (!(i < k)) continue;
                for (unsigned j = i; visited[j] != k; j = parent[j]) {
                    if (parent[j] == kNone) parent[j] = k;
                    visited[j] = k;
                    list.push_back(Coordinate(k, j));
                }
            }
        }
        std::sort(list.begin(), list.end(), VectorSort());
        m.init(A.block_dims, list);

        maxBlockDim = 0;
        unsigned offset = 0;
        for (unsigned j = 0; j < n; ++j) {
            blockOffsets[j] = offset;
            offset += A.block_dims[j];
            maxBlockDim = std::max(maxBlockDim, A.block_dims[j]);
        }
        inverseDiagonalSlot = maxBlockDim * maxBlockDim;
        workspaceSlot = maxBlockDim * maxBlockDim;
        inverseDiagonal.assign_fast(n * inverseDiagonalSlot, P(0));
        workspace.assign_fast(n * workspaceSlot, P(0));
        AR_ASSERT(!A.block_dims.empty());
    }

    // Numeric factorisation of A + damping I; false at the first diagonal block
    // that cannot be inverted (the factors are then unusable).
    bool compute(const CompressedBlockMatrix<P>& A, const P damping) {
        return computeWith(A, damping, [this](unsigned i, unsigned di, unsigned dk) { updateColumn(i, di, dk); });
    }

    // x = (A + lambda I)^-1 b with the factors of the last successful compute.
    void solve(AR::Math::Vector<P, -1>& x, const AR::Math::Vector<P, -1>& b) const {
        const IndexVec& dims = m.block_dims;
        const size_t n = m.size();
        const bool totalFits = b.size() == std::accumulate(dims.begin(), dims.end(), size_t(0));
        AR_ASSERT(b.size() == std::accumulate( dims.begin(), dims.end(), size_t(0) ));
        AR_ASSERT(b.size() == x.size());
        AR::Common::Vector<P> temporary;
        temporary.resize(maxBlockDim);
        if (x.size() != b.size()) x.resize(b.size());
        if (!totalFits || n == 0 || b.size() == 0) {
            for (size_t i = 0; i < x.size(); ++i) x.getItem(i) = b.getItem(i);
            return;
        }
        P* xs = &x.getItem(0);
        for (size_t i = 0; i < b.size(); ++i) xs[i] = b.getItem(i);

        // L z = b.
        for (unsigned col = 0; col < n; ++col) {
            const unsigned dc = dims[col];
            for (unsigned k = m.p[col]; k < m.p[col + 1]; ++k) {
                const unsigned row_ = m.ind[k];
                AR_ASSERT(m.block(col, k).rows() == dims[row_]);
                AR_ASSERT(m.block(col, k).cols() == dims[col]);
                Kernel::accumulateNegMultiply(dims[row_], dc, 1, xs + blockOffsets[row_], m.x[k], xs + blockOffsets[col]);
            }
        }
        // D^-1 z.
        for (unsigned k = 0; k < n; ++k) {
            const unsigned dk = dims[k];
            P* xk = xs + blockOffsets[k];
            Kernel::assignMultiply(dk, dk, 1, temporary.begin(), inverseDiagonal.begin() + size_t(k) * inverseDiagonalSlot, xk);
            for (unsigned i = 0; i < dk; ++i) xk[i] = temporary[i];
        }
        // L^T x = z; column n-1 of L is always empty.
        for (unsigned col = static_cast<unsigned>(n) - 1; col > 0; --col) {
            const unsigned dc = dims[col - 1];
            for (unsigned k = m.p[col - 1]; k < m.p[col]; ++k) {
                const unsigned row_ = m.ind[k];
                AR_ASSERT(m.block( col-1, k ).rows() == dims[row_]);
                AR_ASSERT(m.block( col-1, k ).cols() == dims[col-1]);
                Kernel::accumulateNegMultiply(1, dims[row_], dc, xs + blockOffsets[col - 1], xs + blockOffsets[row_], m.x[k]);
            }
        }
    }

    // The strictly lower blocks of L, by columns, rows ascending.
    CompressedBlockMatrix<P> m;
    // Elimination tree; kNone marks a root.
    AR::Common::Vector<unsigned> parent;
    AR::Common::Vector<unsigned> visited;
    unsigned inverseDiagonalSlot = 0;
    // Slot k: the inverse of the k-th diagonal block of D.
    AR::Common::Vector<P> inverseDiagonal;
    // Scalar position of every block in a solution or right-hand side.
    AR::Common::Vector<unsigned> blockOffsets;
    unsigned workspaceSlot = 0;
    // Slot i: the dense block Y_i of the block column being eliminated; zero
    // outside compute.
    AR::Common::Vector<P> workspace;
    unsigned maxBlockDim = 0;
    AR::Common::Vector<unsigned> pattern;
    AR::Common::Vector<unsigned> pathStack;
    AR::Common::Vector<unsigned> columnNZ;

protected:
    P* workspaceAt(unsigned i) { return workspace.begin() + size_t(i) * workspaceSlot; }

    // Y_r -= L(r, i) Y_i for the first count filled blocks of column i of L,
    // entries [first, last) of that range.
    void updateColumnEntries(unsigned i, unsigned di, unsigned dk, unsigned first, unsigned last) {
        const P* yi = workspaceAt(i);
        for (unsigned idx = first; idx < last; ++idx) {
            const unsigned e = m.p[i] + idx;
            const unsigned r = m.ind[e];
            Kernel::accumulateNegMultiply(m.block_dims[r], di, dk, workspaceAt(r), m.x[e], yi);
        }
    }

    void updateColumn(unsigned i, unsigned di, unsigned dk) { updateColumnEntries(i, di, dk, 0, columnNZ[i]); }

    // The up-looking factorisation, one block row of L at a time; update(i, d_i,
    // d_k) applies column i of L to the dense block column.
    template <class UPDATE>
    bool computeWith(const CompressedBlockMatrix<P>& A, const P damping, UPDATE&& update) {
        AR_ASSERT(A.size() == m.size());
        AR_ASSERT(A.size() == parent.size());
        if (!(A.size() == m.size() && A.size() == parent.size())) return false;
        const unsigned n = static_cast<unsigned>(A.size());
        if (n == 0) return true;
        if (A.p.size() != n + 1 || m.p.size() != n + 1 || workspace.size() < size_t(n) * workspaceSlot) return false;
        // A pattern that does not match the analysed one stops the factorisation;
        // the workspace is cleared so that the next compute starts from zero.
        auto abandon = [this]() {
            std::fill(workspace.begin(), workspace.end(), P(0));
            return false;
        };

        for (unsigned k = 0; k < n; ++k) {
            const unsigned dk = A.block_dims[k];
            visited[k] = k;
            columnNZ[k] = 0;
            unsigned top = 0;  // size of the pattern stack

            // Scatter column k of A and collect the rows its factor row reaches.
            for (unsigned p = A.p[k]; p < A.p[k + 1]; ++p) {
                const unsigned i = A.ind[p];
                if (i > k) continue;
                AR_ASSERT(A.block(k, p).rows() == A.block_dims[i]);
                AR_ASSERT(A.block(k, p).cols() == A.block_dims[k]);
                if (!(i < n && A.block_dims[i] <= maxBlockDim && dk <= maxBlockDim)) return abandon();
                const size_t count = size_t(A.block_dims[i]) * dk;
                std::copy(A.x[p], A.x[p] + count, workspaceAt(i));
                unsigned len = 0;
                for (unsigned j = i; visited[j] != k; j = parent[j]) {
                    if (j >= n || len >= n) return abandon();
                    pathStack[len++] = j;
                    visited[j] = k;
                }
                // Nearest the root first, so that i ends on top.
                while (len > 0) {
                    if (top >= n) return abandon();
                    pattern[top++] = pathStack[--len];
                }
            }

            // Sparse triangular solve over the reached rows, from the top of the stack.
            while (top > 0) {
                const unsigned i = pattern[--top];
                AR_ASSERT(i < k);
                if (!(i < k)) return abandon();
                const unsigned di = A.block_dims[i];
                if (columnNZ[i] > 0) update(i, di, dk);
                const unsigned s = m.p[i] + columnNZ[i];
                AR_ASSERT(m.ind[m.p[i] + columnNZ[i]] == k);
                if (!(s < m.p[i + 1] && m.ind[s] == k)) return abandon();
                P* yi = workspaceAt(i);
                Kernel::assignMultiplyTransposed(di, di, dk, m.x[s], inverseDiagonal.begin() + size_t(i) * inverseDiagonalSlot, yi);
                Kernel::symmetricRankDowndate(dk, di, workspaceAt(k), m.x[s], yi);
                columnNZ[i] += 1;
                std::fill(yi, yi + size_t(di) * dk, P(0));
            }

            P* yk = workspaceAt(k);
            if (!Kernel::symmetricInverse(dk, yk, damping, inverseDiagonal.begin() + size_t(k) * inverseDiagonalSlot)) {
                return false;
            }
            std::fill(yk, yk + size_t(dk) * dk, P(0));
        }
        return true;
    }
};

}  // namespace Optimization
}  // namespace Math
}  // namespace AR

#endif
