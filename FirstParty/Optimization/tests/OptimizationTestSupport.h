// Small dense helpers of the optimisation tests: random block-sparse SPD
// matrices, a dense reference solve in double, and conversions into the
// block-sparse storage.
#ifndef AR_OPTIMIZATION_TESTS_SUPPORT_H
#define AR_OPTIMIZATION_TESTS_SUPPORT_H

#include "AR/Common/Vector.h"
#include "AR/Math/Optimization/CompressedBlockMatrix.h"
#include "AR/Math/Optimization/Coordinate.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace OptimizationTest {

using AR::Math::Optimization::Coordinate;

// One description of the block structure from which the solver setup, the random matrix and the
// dense copies all take their layout. Dimensions {6, 3, 6} give the offsets 0, 6, 9 and a total of
// 15.
struct BlockPattern {
    std::vector<unsigned> dims;
    // Off-diagonal blocks (r, c) with r < c.
    std::vector<std::pair<unsigned, unsigned>> offDiagonal;

    std::vector<unsigned> offsets() const {
        std::vector<unsigned> o(dims.size());
        unsigned s = 0;
        for (size_t i = 0; i < dims.size(); ++i) {
            // The offset is stored before the own dimension is added, so entry i is the sum of the
            // dimensions before it.
            o[i] = s;
            s += dims[i];
        }
        return o;
    }
    unsigned total() const {
        unsigned s = 0;
        for (unsigned d : dims) s += d;
        return s;
    }
    bool stored(unsigned r, unsigned c) const {
        if (r == c) return true;
        // Pairs are listed with the smaller index first, so a query from below the diagonal is
        // mirrored before the search. A pair entered the other way round would not be found.
        if (r > c) std::swap(r, c);
        return std::find(offDiagonal.begin(), offDiagonal.end(), std::make_pair(r, c)) != offDiagonal.end();
    }
    // Column by column, rows ascending, the diagonal last.
    AR::Common::Vector<Coordinate> coordinates() const {
        AR::Common::Vector<Coordinate> nz;
        for (unsigned c = 0; c < dims.size(); ++c) {
            for (unsigned r = 0; r < c; ++r) {
                // For the pairs (0, 1) and (1, 2) the result is (0,0), (0,1), (1,1), (1,2), (2,2);
                // the pair (0, 2) is tried and left out.
                if (stored(r, c)) nz.push_back(Coordinate(r, c));
            }
            nz.push_back(Coordinate(c, c));
        }
        return nz;
    }
    AR::Common::Vector<unsigned> blockDims() const {
        AR::Common::Vector<unsigned> v;
        for (unsigned d : dims) v.push_back(d);
        return v;
    }
};

// A dense symmetric positive definite matrix (row-major, total x total) whose
// blocks outside the pattern are zero.
inline std::vector<double> randomSpd(const BlockPattern& pattern, unsigned seed) {
    const unsigned N = pattern.total();
    const std::vector<unsigned> off = pattern.offsets();
    // The generator sequence is fixed by the seed, but the distribution may map it to different
    // doubles in another standard library, so tests should not hard-code these values.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> A(size_t(N) * N, 0.0);
    for (unsigned bi = 0; bi < pattern.dims.size(); ++bi) {
        for (unsigned bj = bi; bj < pattern.dims.size(); ++bj) {
            if (!pattern.stored(bi, bj)) continue;
            for (unsigned i = 0; i < pattern.dims[bi]; ++i) {
                for (unsigned j = 0; j < pattern.dims[bj]; ++j) {
                    const unsigned r = off[bi] + i, c = off[bj] + j;
                    // The lower half of a diagonal block is skipped before drawing, because the
                    // mirrored write fills it. Each free element thus uses exactly one random
                    // number.
                    if (bi == bj && j < i) continue;
                    const double v = dist(rng);
                    A[size_t(r) * N + c] = v;
                    A[size_t(c) * N + r] = v;
                }
            }
        }
    }
    // Diagonal dominance makes it positive definite.
    for (unsigned r = 0; r < N; ++r) {
        // The sum includes the old diagonal element, which is then replaced. A row 0.5, -0.25, 0.5
        // with diagonal 0.5 gives s = 1.25 and a new diagonal of 2.25 against 0.75 beside it. The
        // margin of at least 1 also keeps every eigenvalue at 1 or more.
        double s = 0;
        for (unsigned c = 0; c < N; ++c) s += std::fabs(A[size_t(r) * N + c]);
        A[size_t(r) * N + r] = s + 1.0;
    }
    return A;
}

// The upper block triangle of the dense matrix into the block storage.
template <class P>
void fillBlocks(AR::Math::Optimization::CompressedBlockMatrix<P>& M, const BlockPattern& pattern,
                const std::vector<double>& dense) {
    const unsigned N = pattern.total();
    const std::vector<unsigned> off = pattern.offsets();
    for (unsigned c = 0; c < M.size(); ++c) {
        for (unsigned e = M.p[c]; e < M.p[c + 1]; ++e) {
            const unsigned r = M.ind[e];
            for (unsigned i = 0; i < pattern.dims[r]; ++i) {
                for (unsigned j = 0; j < pattern.dims[c]; ++j) {
                    // Values are assigned, not added, so earlier contents do not matter. M must
                    // have been set up from the same pattern, since the block sizes are taken from
                    // there.
                    M.x[e][i * pattern.dims[c] + j] = P(dense[size_t(off[r] + i) * N + off[c] + j]);
                }
            }
        }
    }
}

// Gaussian elimination with partial pivoting, in double.
inline std::vector<double> denseSolve(std::vector<double> A, std::vector<double> b) {
    // Both arguments are copies that the elimination overwrites. The size comes from b, so A must
    // hold n * n elements.
    const size_t n = b.size();
    for (size_t c = 0; c < n; ++c) {
        size_t best = c;
        for (size_t r = c + 1; r < n; ++r) {
            // The largest remaining element of the column becomes the pivot, which keeps the
            // factors f at magnitude 1 or less. The matrix must be nonsingular, because the pivot
            // is a divisor.
            if (std::fabs(A[r * n + c]) > std::fabs(A[best * n + c])) best = r;
        }
        for (size_t k = 0; k < n; ++k) std::swap(A[c * n + k], A[best * n + k]);
        std::swap(b[c], b[best]);
        for (size_t r = c + 1; r < n; ++r) {
            const double f = A[r * n + c] / A[c * n + c];
            for (size_t k = c; k < n; ++k) A[r * n + k] -= f * A[c * n + k];
            b[r] -= f * b[c];
        }
    }
    std::vector<double> x(n);
    // The test decrements after comparing, so the unsigned index runs from n - 1 down to 0 and the
    // loop is skipped for n = 0.
    for (size_t i = n; i-- > 0;) {
        double s = b[i];
        for (size_t k = i + 1; k < n; ++k) s -= A[i * n + k] * x[k];
        x[i] = s / A[i * n + i];
    }
    return x;
}

// Column c of the inverse is the solution for unit vector c. Each column repeats the full
// elimination, which is acceptable only for small matrices.
inline std::vector<double> denseInverse(const std::vector<double>& A, size_t n) {
    std::vector<double> inv(n * n);
    for (size_t c = 0; c < n; ++c) {
        std::vector<double> e(n, 0.0);
        e[c] = 1.0;
        const std::vector<double> col = denseSolve(A, e);
        for (size_t r = 0; r < n; ++r) inv[r * n + c] = col[r];
    }
    return inv;
}

// Equal seeds give equal vectors, so inputs that should differ within a test need different seeds.
inline std::vector<double> randomVector(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v) x = dist(rng);
    return v;
}

}  // namespace OptimizationTest

#endif
