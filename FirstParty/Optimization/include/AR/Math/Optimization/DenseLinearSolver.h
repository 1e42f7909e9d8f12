// Dense normal equations: one N x N matrix holding the full diagonal blocks and,
// for every pair of variables, only the block below the diagonal, factorised by
// the dense LDL^T (which reads the diagonal and the lower triangle).
#ifndef AR_MATH_OPTIMIZATION_DENSELINEARSOLVER_H
#define AR_MATH_OPTIMIZATION_DENSELINEARSOLVER_H

#include "AR/Common/LogError.h"
#include "AR/Common/Vector.h"
#include "AR/Math/LDL.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"
#include "AR/Math/Optimization/ConstraintUpdate.h"
#include "AR/Math/Optimization/Coordinate.h"

#include <cstddef>

namespace AR {
namespace Math {
namespace Optimization {

template <class P, class Kernel>
class DenseLinearSolver {
public:
    // Block dimensions and offsets of one solve; nz is not needed by a dense matrix.
    void setup(const AR::Common::Vector<unsigned>& block_dims, const AR::Common::Vector<Coordinate>& nz) {
        (void)nz;
        dimensions = block_dims;
        offsets.resize(dimensions.size());
        size_t N = 0;
        for (unsigned k = 0; k < dimensions.size(); ++k) {
            offsets[k] = static_cast<unsigned>(N);
            N += dimensions[k];
        }
        if (H.rows() != N || H.cols() != N) H.resize(N, N);
        if (b.size() != N) b.resize(N);
    }

    // Diagonal block of v += w J^T J (every element), slice v of b -= w J^T r.
    template <int C_dim, int V_dim>
    void addConstraint(const size_t v, const P* J, const P* r, const P w, P* WJt) {
        AR_ASSERT(V_dim == dimensions[v]);
        if (!(v < dimensions.size() && unsigned(V_dim) == dimensions[v])) return;
        tmm<P, C_dim, V_dim>(J, w, WJt);
        auto Hvv = H.template slice<V_dim, V_dim>(offsets[v], offsets[v]);
        for (int i = 0; i < V_dim; ++i) {
            for (int j = 0; j < V_dim; ++j) {
                P s = P(0);
                for (int k = 0; k < C_dim; ++k) s = s + WJt[i * C_dim + k] * J[k * V_dim + j];
                Hvv.getItem(i, j) = Hvv.getItem(i, j) + s;
            }
        }
        auto g = b.template slice<V_dim>(offsets[v]);
        for (int i = 0; i < V_dim; ++i) {
            P s = P(0);
            for (int k = 0; k < C_dim; ++k) s = s + WJt[i * C_dim + k] * r[k];
            g.getItem(i) = g.getItem(i) - s;
        }
    }

    // Adds block (i, j) of H; an off-diagonal block always lands below the diagonal.
    template <int ROWS, int COLS>
    void addToBlock(size_t i, size_t j, const AR::Math::Matrix<P, ROWS, COLS>& M) {
        if (!(i < offsets.size() && j < offsets.size())) return;
        if (i < j) {
            auto block = H.template slice<COLS, ROWS>(offsets[j], offsets[i]);
            for (int a = 0; a < COLS; ++a) {
                for (int c = 0; c < ROWS; ++c) block.getItem(a, c) = block.getItem(a, c) + M.getItem(c, a);
            }
        } else {
            auto block = H.template slice<ROWS, COLS>(offsets[i], offsets[j]);
            block += M;
        }
    }

    // Diagonal block of v += M.
    template <int ROWS, int COLS>
    void addToDiagonal(size_t v, const AR::Math::Matrix<P, ROWS, COLS>& M) {
        if (!(v < offsets.size())) return;
        auto block = H.template slice<ROWS, COLS>(offsets[v], offsets[v]);
        block += M;
    }

    // Slice v of b -= e.
    template <int N>
    void addToError(size_t v, const AR::Math::Vector<P, N>& e) {
        if (!(v < offsets.size())) return;
        auto slice = b.template slice<N>(offsets[v]);
        slice -= e;
    }

    // Every element of H and b to zero.
    void clear() {
        for (size_t r = 0; r < H.rows(); ++r) {
            for (size_t c = 0; c < H.cols(); ++c) H.getItem(r, c) = P(0);
        }
        for (size_t i = 0; i < b.size(); ++i) b.getItem(i) = P(0);
    }

    bool compute(const P damping) { return ldl.compute(H, damping); }
    void solve(AR::Math::Vector<P, -1>& x) const { ldl.solve(b, x); }

    AR::Math::Matrix<P, -1, -1> H;
    AR::Math::Vector<P, -1> b;
    AR::Math::LDL<P, -1> ldl;
    AR::Common::Vector<unsigned> dimensions;
    AR::Common::Vector<unsigned> offsets;
};

}  // namespace Optimization
}  // namespace Math
}  // namespace AR

#endif
