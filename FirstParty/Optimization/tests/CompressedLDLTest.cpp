// Block-sparse storage and the serial block LDL^T: the pattern of L and the
// elimination tree of small hand-made patterns, L D L^T against the damped
// matrix, and solutions against a dense reference.
#include "AR/Math/Optimization/CompressedLDL.h"
#include "AR/Math/Optimization/TableKernel.h"

#include "OptimizationTestSupport.h"
#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace AR::Math::Optimization;
using namespace OptimizationTest;

namespace {

// Holds one matrix in three forms. `dense` stays undamped and row-major and does not follow later
// edits to the blocks of `A`, so a test that changes `A` by hand can no longer use `dense` as its
// reference.
template <class P>
struct Factored {
    CompressedBlockMatrix<P> A;
    CompressedLDL<P, TableKernel<P>> ldl;
    std::vector<double> dense;
};

// Fills `A` from the same dense matrix that is kept as the reference. It stops after setup, so the
// pattern of L and the tree are ready while the damping and the numeric compute are left to each
// test.
template <class P>
void build(Factored<P>& f, const BlockPattern& pattern, unsigned seed) {
    f.dense = randomSpd(pattern, seed);
    f.A.init(pattern.blockDims(), pattern.coordinates());
    fillBlocks(f.A, pattern, f.dense);
    f.ldl.setup(f.A);
}

// Lists the stored blocks as (row, column) pairs by walking each column's range p[c] to p[c + 1].
// Storage order is kept, so comparing the result with a literal list also checks the order of rows
// within a column.
std::vector<std::pair<unsigned, unsigned>> lowerBlocks(const CompressedBlockMatrix<float>& m) {
    std::vector<std::pair<unsigned, unsigned>> out;
    for (unsigned c = 0; c < m.size(); ++c) {
        for (unsigned e = m.p[c]; e < m.p[c + 1]; ++e) out.push_back({m.ind[e], c});
    }
    return out;
}

// Rebuilds L D L^T in double from the stored factors.
template <class P, class LDL>
std::vector<double> reconstruct(const LDL& ldl, const BlockPattern& pattern) {
    const unsigned N = pattern.total();
    const std::vector<unsigned> off = pattern.offsets();
    std::vector<double> L(size_t(N) * N, 0.0), D(size_t(N) * N, 0.0);
    // The unit diagonal of L is not stored, as a pattern without coupled blocks gives an empty
    // `m`, so it has to be put in here.
    for (unsigned i = 0; i < N; ++i) L[size_t(i) * N + i] = 1.0;
    for (unsigned c = 0; c < ldl.m.size(); ++c) {
        for (unsigned e = ldl.m.p[c]; e < ldl.m.p[c + 1]; ++e) {
            const unsigned r = ldl.m.ind[e];
            for (unsigned i = 0; i < pattern.dims[r]; ++i) {
                for (unsigned j = 0; j < pattern.dims[c]; ++j) {
                    // Blocks are stored row by row, with the column block's dimension as stride:
                    // in a 3 x 2 block, scalar (1, 0) is at index 2.
                    L[size_t(off[r] + i) * N + off[c] + j] = ldl.m.x[e][i * pattern.dims[c] + j];
                }
            }
        }
    }
    for (unsigned k = 0; k < pattern.dims.size(); ++k) {
        const unsigned d = pattern.dims[k];
        std::vector<double> inv(size_t(d) * d);
        // Each block begins at a multiple of the fixed slot size, but its d * d scalars are packed
        // with stride d, whatever the slot size is.
        for (unsigned i = 0; i < d * d; ++i) inv[i] = ldl.inverseDiagonal[k * ldl.inverseDiagonalSlot + i];
        // The factorisation keeps the inverse of each diagonal block, so D itself comes from
        // inverting it once more.
        const std::vector<double> Dk = denseInverse(inv, d);
        for (unsigned i = 0; i < d; ++i) {
            for (unsigned j = 0; j < d; ++j) D[size_t(off[k] + i) * N + off[k] + j] = Dk[i * d + j];
        }
    }
    std::vector<double> out(size_t(N) * N, 0.0);
    for (unsigned i = 0; i < N; ++i) {
        for (unsigned j = 0; j < N; ++j) {
            double s = 0;
            for (unsigned a = 0; a < N; ++a) {
                // L is read as (j, b) rather than (b, j), which applies the transpose. The four
                // nested loops cost N^4 steps, so patterns must stay small: the largest one used
                // here has N = 34.
                for (unsigned b = 0; b < N; ++b) s += L[size_t(i) * N + a] * D[size_t(a) * N + b] * L[size_t(j) * N + b];
            }
            out[size_t(i) * N + j] = s;
        }
    }
    return out;
}

template <class P>
AR::Math::Vector<P, -1> toVector(const std::vector<double>& v) {
    AR::Math::Vector<P, -1> out;
    out.resize(v.size());
    for (size_t i = 0; i < v.size(); ++i) out.getItem(i) = P(v[i]);
    return out;
}

// Checks one pattern through both the factors and a solve. A failing ASSERT leaves only this
// function, so the caller's loop still goes on to its next pattern.
template <class P>
void expectFactorsAndSolution(const BlockPattern& pattern, P lambda, double tolerance) {
    Factored<P> f;
    build(f, pattern, 17u);
    ASSERT_TRUE(f.ldl.compute(f.A, lambda));
    const unsigned N = pattern.total();
    std::vector<double> damped = f.dense;
    // Damping is added to every scalar of the diagonal, so the reference is A + lambda I. The copy
    // leaves `f.dense` undamped.
    for (unsigned i = 0; i < N; ++i) damped[size_t(i) * N + i] += double(lambda);
    const std::vector<double> product = reconstruct<P>(f.ldl, pattern);
    for (size_t i = 0; i < product.size(); ++i) ASSERT_NEAR(product[i], damped[i], tolerance) << i;

    const std::vector<double> rhs = randomVector(N, 5u);
    const std::vector<double> expected = denseSolve(damped, rhs);
    AR::Math::Vector<P, -1> x;
    x.resize(N);
    f.ldl.solve(x, toVector<P>(rhs));
    for (unsigned i = 0; i < N; ++i) EXPECT_NEAR(x.getItem(i), expected[i], tolerance) << i;
    // Every workspace slot is zero again after a successful compute.
    for (unsigned i = 0; i < f.ldl.workspace.size(); ++i) ASSERT_EQ(f.ldl.workspace[i], P(0));
}

}  // namespace

TEST(CompressedBlockMatrixTest, InitBuildsColumnsEntriesAndAddresses) {
    BlockPattern pattern{{6, 3, 3, 2}, {{0, 2}, {1, 2}}};
    CompressedBlockMatrix<float> M;
    M.init(pattern.blockDims(), pattern.coordinates());
    ASSERT_EQ(M.size(), 4u);
    // Column 2 holds rows 0, 1 and 2, so its range runs from 2 to 5. Its diagonal block comes
    // last, at entry 4.
    const unsigned p[] = {0, 1, 2, 5, 6};
    const unsigned ind[] = {0, 1, 0, 1, 2, 3};
    // Scalars per block, rows times columns: entry 2 is row 0 in column 2, so 6 * 3 = 18.
    const unsigned sizes[] = {36, 9, 18, 9, 9, 4};
    ASSERT_EQ(M.p.size(), 5u);
    for (unsigned c = 0; c < 5; ++c) EXPECT_EQ(M.p[c], p[c]);
    ASSERT_EQ(M.ind.size(), 6u);
    size_t position = 0;
    for (unsigned e = 0; e < 6; ++e) {
        EXPECT_EQ(M.ind[e], ind[e]);
        // Blocks lie back to back without padding, starting at 0, 36, 45, 63, 72 and 81. The total
        // of 85 must then equal the size of `values`.
        EXPECT_EQ(M.x[e], M.values.begin() + position);
        position += sizes[e];
    }
    EXPECT_EQ(M.values.size(), position);
    EXPECT_EQ(M.at(Coordinate(1, 2)), M.x[3]);
    // The arguments are not a (row, column) pair, since that block would be 3 x 3. Entry 2 is row
    // 0 of column 2, hence 6 x 3.
    EXPECT_EQ(M.block(2, 2).rows(), 6u);
    EXPECT_EQ(M.block(2, 2).cols(), 3u);

    // Capturing starts after the valid lookups, so the count of two below belongs to the two bad
    // ones: a coordinate outside the pattern, which gives null, and an index equal to size(),
    // which gives an empty block.
    VkTest::KalLogCapture capture;
    EXPECT_EQ(M.at(Coordinate(0, 1)), nullptr);
    EXPECT_EQ(M.block(4, 0).rows(), 0u);
    const std::vector<std::string> texts = capture.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].find("AR ERROR: AR_ASSERT blockMap.find(pos) != blockMap.end() "), 0u);
    EXPECT_EQ(texts[1].find("AR ERROR: AR_ASSERT p_ < size() "), 0u);
}

TEST(CompressedBlockMatrixTest, TrailingEmptyColumnsStillGetTheirStarts) {
    AR::Common::Vector<unsigned> dims;
    for (unsigned d : {2u, 2u, 2u, 2u}) dims.push_back(d);
    AR::Common::Vector<Coordinate> nz;
    nz.push_back(Coordinate(0, 0));
    nz.push_back(Coordinate(0, 1));
    CompressedBlockMatrix<double> M;
    M.init(dims, nz);
    ASSERT_EQ(M.p.size(), 5u);
    // Columns 2 and 3 have no entries, not even a diagonal one, so their starts repeat the end of
    // column 1.
    const unsigned p[] = {0, 1, 2, 2, 2};
    for (unsigned c = 0; c < 5; ++c) EXPECT_EQ(M.p[c], p[c]);

    // A coordinate beyond the last column is reported.
    VkTest::KalLogCapture capture;
    nz.push_back(Coordinate(0, 5));
    M.init(dims, nz);
    const std::vector<std::string> texts = capture.texts();
    ASSERT_FALSE(texts.empty());
    bool reported = false;
    // Other messages may be logged as well, so it is enough that one of them begins with this
    // text.
    for (const std::string& t : texts) reported |= t.find("AR ERROR: AR_ASSERT block_dims.size() + 1 == p.size() ") == 0;
    EXPECT_TRUE(reported);
}

TEST(CompressedLDLTest, PatternsOfLAndEliminationTrees) {
    const unsigned none = ~0u;
    struct Case {
        // `parent` holds, for each column of L, the row of its first block below the diagonal, or
        // `none` if there is none. With blocks in rows 1 and 2 of column 0, parent[0] is 1.
        BlockPattern pattern;
        std::vector<std::pair<unsigned, unsigned>> lower;  // (row, column) of L, by columns
        std::vector<unsigned> parent;
    };
    const Case cases[] = {
        {{{3}, {}}, {}, {none}},
        {{{2, 3, 4}, {}}, {}, {none, none, none}},
        {{{2, 2, 2, 2}, {{0, 1}, {1, 2}, {2, 3}}}, {{1, 0}, {2, 1}, {3, 2}}, {1, 2, 3, none}},
        {{{3, 3, 3}, {{0, 2}, {1, 2}}}, {{2, 0}, {2, 1}}, {2, 2, none}},
        // Fill-in: the walk from 0 in row 2 passes 1.
        {{{3, 3, 3}, {{0, 1}, {0, 2}}}, {{1, 0}, {2, 0}, {2, 1}}, {1, 2, none}},
    };
    for (const Case& c : cases) {
        Factored<float> f;
        build(f, c.pattern, 3u);
        EXPECT_EQ(lowerBlocks(f.ldl.m), c.lower);
        ASSERT_EQ(f.ldl.parent.size(), c.parent.size());
        for (unsigned i = 0; i < c.parent.size(); ++i) EXPECT_EQ(f.ldl.parent[i], c.parent[i]);
        ASSERT_TRUE(f.ldl.compute(f.A, 0.0f));
    }
}

TEST(CompressedLDLTest, FactorsReproduceTheDampedMatrixAndSolve) {
    const BlockPattern patterns[] = {
        {{6}, {}},
        {{6, 3, 3}, {}},
        {{2, 2, 2, 2, 2}, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
        {{6, 6, 3, 3, 3}, {{0, 2}, {0, 3}, {1, 3}, {1, 4}, {0, 1}}},
        {{3, 6, 3, 6, 3, 6}, {{0, 5}, {1, 5}, {2, 4}, {0, 3}}},
        // Blocks above 10 take the general loops in the same factorisation.
        {{19, 6, 3, 6}, {{0, 1}, {0, 3}, {1, 2}, {2, 3}}},
    };
    for (const BlockPattern& pattern : patterns) {
        expectFactorsAndSolution<double>(pattern, 0.25, 1e-10);
        // 0.25 is exact in float, so the reference is damped by the same amount in both precisions
        // and only the tolerance differs.
        expectFactorsAndSolution<float>(pattern, 0.25f, 2e-4);
    }
}

TEST(CompressedLDLTest, FailedComputeThenLargerDampingEqualsOneComputeBitForBit) {
    const BlockPattern pattern{{3, 3, 2, 3}, {{0, 1}, {0, 3}, {1, 2}, {2, 3}}};
    Factored<double> once, twice;
    build(once, pattern, 9u);
    build(twice, pattern, 9u);
    // The failed attempt must leave nothing behind, in the workspace or the factors, that alters
    // the next compute. The same seed gives both objects the same matrix.
    ASSERT_FALSE(twice.ldl.compute(twice.A, -1000.0));
    ASSERT_TRUE(twice.ldl.compute(twice.A, 0.5));
    ASSERT_TRUE(once.ldl.compute(once.A, 0.5));
    // Equal sizes are required first, as memcmp would otherwise read past the shorter array.
    ASSERT_EQ(once.ldl.m.values.size(), twice.ldl.m.values.size());
    EXPECT_EQ(0, std::memcmp(once.ldl.m.values.begin(), twice.ldl.m.values.begin(),
                             once.ldl.m.values.size() * sizeof(double)));
    EXPECT_EQ(0, std::memcmp(once.ldl.inverseDiagonal.begin(), twice.ldl.inverseDiagonal.begin(),
                             once.ldl.inverseDiagonal.size() * sizeof(double)));
}

TEST(CompressedLDLTest, FailingPivotInTheLastBlockRow) {
    const BlockPattern pattern{{2, 2, 2}, {{0, 2}, {1, 2}}};
    Factored<double> f;
    build(f, pattern, 4u);
    // Make the last diagonal block indefinite: its Schur complement goes negative.
    const unsigned last = f.A.p[3] - 1;
    // Column 2 holds three blocks with the diagonal one last, so `last` is 4. Scalars 0 and 3 are
    // the diagonal of the 2 x 2 block, which becomes -50 I. Blocks 0 and 1 are untouched and not
    // coupled to each other, so only the last pivot can fail.
    for (unsigned i = 0; i < 4; ++i) f.A.x[last][i] = (i == 0 || i == 3) ? -50.0 : 0.0;
    EXPECT_FALSE(f.ldl.compute(f.A, 0.0));
    // The earlier rows were factorised: both inverse pivots of block 0 are set.
    EXPECT_NE(f.ldl.inverseDiagonal[0], 0.0);
    // One slot further is scalar (0, 0) of the inverse for block 1.
    EXPECT_NE(f.ldl.inverseDiagonal[f.ldl.inverseDiagonalSlot], 0.0);
}

TEST(CompressedLDLTest, SolveRepairsTheSizeOfX) {
    const BlockPattern pattern{{3, 2}, {{0, 1}}};
    Factored<double> f;
    build(f, pattern, 12u);
    ASSERT_TRUE(f.ldl.compute(f.A, 0.0));
    const std::vector<double> rhs = randomVector(5, 2u);
    const std::vector<double> expected = denseSolve(f.dense, rhs);
    AR::Math::Vector<double, -1> x;
    // Two scalars instead of the five the pattern needs: solve has to report this once, resize `x`
    // and still give the full solution.
    x.resize(2);
    VkTest::KalLogCapture capture;
    f.ldl.solve(x, toVector<double>(rhs));
    const std::vector<std::string> texts = capture.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].find("AR ERROR: AR_ASSERT b.size() == x.size() "), 0u);
    ASSERT_EQ(x.size(), 5u);
    for (unsigned i = 0; i < 5; ++i) EXPECT_NEAR(x.getItem(i), expected[i], 1e-12);

    // A right-hand side of the wrong total size is reported with the exact text.
    capture.clear();
    AR::Math::Vector<double, -1> shortRhs = toVector<double>({1.0, 2.0});
    f.ldl.solve(x, shortRhs);
    const std::vector<std::string> more = capture.texts();
    // More messages may follow for the short right-hand side, so only the first is pinned, and the
    // contents of `x` are not checked.
    ASSERT_GE(more.size(), 1u);
    EXPECT_EQ(more[0].find("AR ERROR: AR_ASSERT b.size() == std::accumulate( dims.begin(), dims.end(), size_t(0) ) "),
              0u);
}
