// Assembly of the normal equations into the sparse, multithreaded sparse and
// dense linear solvers, and the fixed-size constraint arithmetic under it.
#include "AR/Math/Optimization/ConstraintUpdate.h"
#include "AR/Math/Optimization/DenseLinearSolver.h"
#include "AR/Math/Optimization/SparseLinearSolver.h"
#include "AR/Math/Optimization/SparseLinearSolverMT.h"
#include "AR/Math/Optimization/TableKernel.h"

#include "OptimizationTestSupport.h"
#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace AR::Math;
using namespace AR::Math::Optimization;
using namespace OptimizationTest;

namespace {

// The three solvers share scalar type and kernel, so one pattern and one set of inputs can be fed
// to each and the results compared element by element.
typedef SparseLinearSolver<float, TableKernel<float>> Sparse;
typedef SparseLinearSolverMT<float, TableKernel<float>> SparseMT;
typedef DenseLinearSolver<float, TableKernel<float>> Dense;

// Variables of dimensions 6, 3, 6; the pairs (0, 1) and (1, 2) share constraints.
const BlockPattern kPattern{{6, 3, 6}, {{0, 1}, {1, 2}}};

// Every test runs this before adding anything: setup lays out the blocks from the pattern, then
// clear gives the zero start that the checks on untouched entries rely on.
template <class SOLVER>
void prepare(SOLVER& solver) {
    solver.setup(kPattern.blockDims(), kPattern.coordinates());
    solver.clear();
}

// Full dense H and g of a sparse solver (upper blocks mirrored).
std::vector<float> denseOf(const Sparse& s) {
    const unsigned N = kPattern.total();
    const std::vector<unsigned> off = kPattern.offsets();
    std::vector<float> H(N * N, 0.0f);
    for (unsigned c = 0; c < s.A.size(); ++c) {
        // The stored blocks of block column c are the entries p[c] up to, not including, p[c + 1];
        // ind[e] is the block row and x[e] points to the values.
        for (unsigned e = s.A.p[c]; e < s.A.p[c + 1]; ++e) {
            const unsigned r = s.A.ind[e];
            for (unsigned i = 0; i < kPattern.dims[r]; ++i) {
                for (unsigned j = 0; j < kPattern.dims[c]; ++j) {
                    // A block is row-major with dims[c] columns. In the 6x3 block (0, 1), element
                    // (2, 1) is at 2 * 3 + 1 = 7 and goes to H(2, 7), because variable 1 starts at
                    // offset 6.
                    const float v = s.A.x[e][i * kPattern.dims[c] + j];
                    H[(off[r] + i) * N + off[c] + j] = v;
                    // In a diagonal block both writes stay inside the block and the lower element,
                    // visited later, wins. The dense copy is therefore exact only for symmetric
                    // diagonal blocks; off-diagonal blocks may hold anything.
                    H[(off[c] + j) * N + off[r] + i] = v;
                }
            }
        }
    }
    return H;
}

template <int R, int C>
Matrix<float, R, C> randomMatrix(unsigned seed) {
    // The values depend on the seed alone, so a failing case can be repeated; they are drawn as
    // doubles in [-1, 1) and narrowed to float.
    const std::vector<double> v = randomVector(R * C, seed);
    Matrix<float, R, C> m;
    for (int i = 0; i < R; ++i) {
        for (int j = 0; j < C; ++j) m.getItem(i, j) = float(v[i * C + j]);
    }
    return m;
}

}  // namespace

TEST(LinearSolverAssemblyTest, UpdateConstraintImplMatchesItsDefinition) {
    const std::vector<double> Jd = randomVector(2 * 6, 1u), rd = randomVector(2, 2u);
    float J[12], r[2], WJt[12], Hvv[36], g[6];
    for (int i = 0; i < 12; ++i) J[i] = float(Jd[i]);
    r[0] = float(rd[0]);
    r[1] = float(rd[1]);
    // Elements (0, 1) and (1, 0) start as 1 and 6. Afterwards both must be 1 + t, which shows that
    // the lower element is overwritten by the upper one instead of being accumulated on its own.
    for (int i = 0; i < 36; ++i) Hvv[i] = float(i);  // not symmetric before the call
    for (int i = 0; i < 6; ++i) g[i] = 1.0f;
    const float w = 0.75f;
    updateConstraintImpl<float, 2, 6>(J, r, w, WJt, Hvv, g);
    for (int i = 0; i < 6; ++i) {
        // WJt is the transposed Jacobian times the weight, stored 6x2 row-major, hence the swapped
        // indices.
        for (int k = 0; k < 2; ++k) EXPECT_EQ(WJt[i * 2 + k], w * J[k * 6 + i]);
        for (int j = i; j < 6; ++j) {
            // The comparison is exact, so the sum is formed from WJt and J in the order of k and
            // only then added to the old value. Regrouping the terms could change the last bit.
            float t = 0.0f;
            for (int k = 0; k < 2; ++k) t = t + WJt[i * 2 + k] * J[k * 6 + j];
            EXPECT_EQ(Hvv[i * 6 + j], float(i * 6 + j) + t);
            EXPECT_EQ(Hvv[j * 6 + i], Hvv[i * 6 + j]);  // a copy of the upper element
        }
        const float s = WJt[i * 2] * r[0] + WJt[i * 2 + 1] * r[1];
        // The gradient is reduced by WJt * r. Starting from 1 instead of 0 shows that the call
        // accumulates.
        EXPECT_EQ(g[i], 1.0f - s);
    }
}

TEST(LinearSolverAssemblyTest, OneVariableConstraintTouchesOnlyItsBlockAndSlice) {
    Sparse sparse;
    Dense dense;
    prepare(sparse);
    prepare(dense);
    const std::vector<double> Jd = randomVector(2 * 3, 3u);
    float J[6], r[2] = {0.5f, -0.25f}, WJt1[6], WJt2[6];
    for (int i = 0; i < 6; ++i) J[i] = float(Jd[i]);
    sparse.addConstraint<2, 3>(1, J, r, 2.0f, WJt1);
    dense.addConstraint<2, 3>(1, J, r, 2.0f, WJt2);
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(WJt1[i * 2 + k], 2.0f * J[k * 3 + i]);
            EXPECT_EQ(WJt2[i * 2 + k], 2.0f * J[k * 3 + i]);
        }
    }
    const std::vector<float> H = denseOf(sparse);
    const unsigned N = 15;
    for (unsigned a = 0; a < N; ++a) {
        for (unsigned c = 0; c < N; ++c) {
            // Variable 1 has dimension 3 and follows the six rows of variable 0, so its block
            // covers rows and columns 6 to 8.
            const bool inside = a >= 6 && a < 9 && c >= 6 && c < 9;
            if (!inside) {
                EXPECT_EQ(H[a * N + c], 0.0f);
                EXPECT_EQ(dense.H.getItem(a, c), 0.0f);
            } else {
                // Both triangles are compared, so the dense solver has to fill the whole diagonal
                // block here, not just its lower half.
                EXPECT_NEAR(H[a * N + c], dense.H.getItem(a, c), 1e-6f);
            }
        }
        const bool inSlice = a >= 6 && a < 9;
        if (!inSlice) {
            EXPECT_EQ(sparse.b.getItem(a), 0.0f);
        }
        EXPECT_EQ(sparse.b.getItem(a), dense.b.getItem(a));
    }
}

TEST(LinearSolverAssemblyTest, BlockAndItsTransposeHaveTheSameEffect) {
    const Matrix<float, 6, 3> M = randomMatrix<6, 3>(4u);
    Matrix<float, 3, 6> Mt;
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 3; ++j) Mt.getItem(j, i) = M.getItem(i, j);
    }
    Sparse s1, s2;
    Dense d1, d2;
    prepare(s1);
    prepare(s2);
    prepare(d1);
    prepare(d2);
    // Only the upper block (0, 1) is stored. Naming it as (1, 0) with the transposed matrix must
    // therefore end in the same storage.
    s1.addToBlock<6, 3>(0, 1, M);
    s2.addToBlock<3, 6>(1, 0, Mt);
    d1.addToBlock<6, 3>(0, 1, M);
    d2.addToBlock<3, 6>(1, 0, Mt);
    EXPECT_EQ(denseOf(s1), denseOf(s2));
    for (unsigned a = 0; a < 15; ++a) {
        for (unsigned c = 0; c < 15; ++c) {
            EXPECT_EQ(d1.H.getItem(a, c), d2.H.getItem(a, c));
            // The dense block lands below the diagonal: rows of variable 1, columns of variable 0.
            const bool below = a >= 6 && a < 9 && c < 6;
            // Element (7, 2) of H, for example, must equal M(2, 1): the row inside variable 1
            // becomes the column of M.
            EXPECT_EQ(d1.H.getItem(a, c), below ? M.getItem(c, a - 6) : 0.0f);
        }
    }

    // On the diagonal the sparse solver adds M^T and the dense one M.
    const Matrix<float, 6, 6> D = randomMatrix<6, 6>(5u);
    Sparse s3;
    Dense d3;
    prepare(s3);
    prepare(d3);
    s3.addToBlock<6, 6>(2, 2, D);
    d3.addToBlock<6, 6>(2, 2, D);
    // The last entry of block column 2 is its diagonal block, since coordinates() lists the
    // diagonal last. The pattern stores five blocks, so p[3] - 1 is 4.
    const float* block = s3.A.x[s3.A.p[3] - 1];
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) {
            // D is random and not symmetric, so a change in the transposition of either solver
            // shows up here.
            EXPECT_EQ(block[i * 6 + j], D.getItem(j, i));
            EXPECT_EQ(d3.H.getItem(9 + i, 9 + j), D.getItem(i, j));
        }
    }
    Dense d4;
    prepare(d4);
    d4.addToDiagonal<6, 6>(2, D);
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) EXPECT_EQ(d4.H.getItem(9 + i, 9 + j), D.getItem(i, j));
    }
}

TEST(LinearSolverAssemblyTest, ErrorsAndPatternViolationsAreReported) {
    Sparse sparse;
    SparseMT mt;
    prepare(sparse);
    prepare(mt);
    EXPECT_TRUE(mt.multithreading);
    const Vector<float, 3> e(1.0f, 2.0f, 3.0f);
    sparse.addToError<3>(1, e);
    mt.addToError<3>(1, e);
    for (unsigned i = 0; i < 15; ++i) {
        // The error is subtracted: elements 6, 7 and 8 become -1, -2 and -3.
        const float expected = (i >= 6 && i < 9) ? -float(i - 5) : 0.0f;
        EXPECT_EQ(sparse.b.getItem(i), expected);
        EXPECT_EQ(mt.b.getItem(i), expected);
    }

    // The capture starts after the valid calls, so its texts come from the three refused calls
    // below.
    VkTest::KalLogCapture capture;
    // The pair (0, 2) is not in the pattern, so there is no block to add to. The next two calls
    // use six elements for variable 1, which has three.
    sparse.addToBlock<6, 6>(0, 2, randomMatrix<6, 6>(6u));
    const Vector<float, 6> wrong = Vector<float, 6>(1, 1, 1, 1, 1, 1);
    sparse.addToError<6>(1, wrong);
    float J[12] = {0}, r[2] = {0}, WJt[12];
    sparse.addConstraint<2, 6>(1, J, r, 1.0f, WJt);
    const std::vector<std::string> texts = capture.texts();
    ASSERT_EQ(texts.size(), 3u);
    // A find result of 0 means that the text starts with this; whatever follows the condition is
    // left unchecked.
    EXPECT_EQ(texts[0].find("AR ERROR: AR_ASSERT blockMap.find(pos) != blockMap.end() "), 0u);
    EXPECT_EQ(texts[1].find("AR ERROR: AR_ASSERT nVec1.size()==nVec2.size() "), 0u);
    EXPECT_EQ(texts[2].find("AR ERROR: AR_ASSERT V_dim == A.block_dims[v] "), 0u);
    // Nothing was written by the refused calls.
    for (float v : sparse.A.values) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(sparse.b.getItem(0), 0.0f);
}

TEST(LinearSolverAssemblyTest, SparseAndDenseSolveTheSameSystem) {
    const std::vector<double> full = randomSpd(kPattern, 7u);
    const std::vector<unsigned> off = kPattern.offsets();
    Sparse sparse;
    SparseMT mt;
    Dense dense;
    prepare(sparse);
    prepare(mt);
    prepare(dense);
    fillBlocks(sparse.A, kPattern, full);
    fillBlocks(mt.A, kPattern, full);
    for (unsigned r = 0; r < 15; ++r) {
        // The dense solver gets just the lower triangle with the diagonal, while the sparse ones
        // get the upper blocks. Each must solve from its own half.
        for (unsigned c = 0; c <= r; ++c) dense.H.getItem(r, c) = float(full[r * 15 + c]);
    }
    const std::vector<double> g = randomVector(15, 8u);
    for (unsigned i = 0; i < 15; ++i) {
        sparse.b.getItem(i) = float(g[i]);
        mt.b.getItem(i) = float(g[i]);
        dense.b.getItem(i) = float(g[i]);
    }
    // The argument is added to every diagonal element, as the reference does with 0.5 below. A
    // failed factorisation stops the test, because solve depends on it.
    ASSERT_TRUE(sparse.compute(0.5f));
    ASSERT_TRUE(mt.compute(0.5f));
    ASSERT_TRUE(dense.compute(0.5f));
    Vector<float, -1> x1, x2, x3;
    x1.resize(15);
    x2.resize(15);
    sparse.solve(x1);
    mt.solve(x2);
    // x3 is passed without a size and must come back with 15 elements, whereas x1 and x2 are sized
    // beforehand.
    dense.solve(x3);
    std::vector<double> damped = full;
    for (unsigned i = 0; i < 15; ++i) damped[i * 15 + i] += 0.5;
    const std::vector<double> expected = denseSolve(damped, g);
    ASSERT_EQ(x3.size(), 15u);
    for (unsigned i = 0; i < 15; ++i) {
        // The two sparse solvers must agree to the last bit, so threading may not change the
        // result. The double reference is only matched within a tolerance, as the solvers work in
        // float.
        EXPECT_EQ(x1.getItem(i), x2.getItem(i));
        EXPECT_NEAR(x1.getItem(i), expected[i], 1e-5);
        EXPECT_NEAR(x3.getItem(i), expected[i], 1e-5);
    }
}
