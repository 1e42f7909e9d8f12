/*
 * Tests the LDL factorisation and the solve, inverse and inverse-distance operations built on it.
 * A random positive definite matrix is factored, multiplied back together in double and compared
 * with the input; the solution is then checked through its residual. Further tests cover equality
 * of fixed and run-time sizes, rejected pivots, which triangle is read, and empty or non-square
 * input. In each test compute comes before the calls that use the factor.
 */
#include "AR/Math/LDL.h"

#include "MathTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace AR::Math;

namespace {

// A random symmetric positive definite matrix: B*B^T + n*I.
template <class FLOAT, int N>
Matrix<FLOAT, N, N> randomSpd(unsigned seed, size_t n = size_t(N)) {
    MathTest::Lcg random(seed);
    Matrix<double, -1, -1> B(ZeroMatrix(n, n));
    for (size_t r = 0; r < n; ++r) {
        for (size_t c = 0; c < n; ++c) B.getItem(r, c) = random.next();
    }
    Matrix<FLOAT, N, N> A;
    // Gives A its n x n shape before entries are written, which the run-time size (N = -1) needs.
    internal::adoptShape(A, n, n);
    for (size_t r = 0; r < n; ++r) {
        for (size_t c = 0; c < n; ++c) {
            // B*B^T has no negative eigenvalue, so adding n on the diagonal lifts them all to at
            // least n, and the pivots stay positive without regularisation.
            double sum = r == c ? double(n) : 0.0;
            for (size_t k = 0; k < n; ++k) sum += B.getItem(r, k) * B.getItem(c, k);
            A.getItem(r, c) = FLOAT(sum);
        }
    }
    return A;
}

// L*D*L^T rebuilt from the factor, in double.
template <class FACTOR>
Matrix<double, -1, -1> rebuild(const FACTOR& factor) {
    const size_t n = factor.rows();
    Matrix<double, -1, -1> out(ZeroMatrix(n, n));
    for (size_t r = 0; r < n; ++r) {
        for (size_t c = 0; c < n; ++c) {
            double sum = 0;
            // L is lower triangular, so terms past min(r, c) vanish. Entry (2, 1) is L20*D0*L10 +
            // L21*D1.
            for (size_t k = 0; k <= std::min(r, c); ++k) {
                // The factor's diagonal stores D; the ones on the diagonal of L are implied and
                // have to be put back here.
                const double lr = k == r ? 1.0 : double(factor.getItem(r, k));
                const double lc = k == c ? 1.0 : double(factor.getItem(c, k));
                sum += lr * double(factor.getItem(k, k)) * lc;
            }
            out.getItem(r, c) = sum;
        }
    }
    return out;
}

// Multiplies in double, so the residual shows the solver's rounding rather than that of the check.
template <class M, class V>
Vector<double, -1> times(const M& A, const V& x) {
    Vector<double, -1> out(FillVector(0.0, A.rows()));
    for (size_t r = 0; r < A.rows(); ++r) {
        for (size_t c = 0; c < A.cols(); ++c) out.getItem(r) += double(A.getItem(r, c)) * double(x.getItem(c));
    }
    return out;
}

template <class FLOAT, int N>
void checkFactorisationAndSolve(size_t n, unsigned seed, double tolerance) {
    const Matrix<FLOAT, N, N> A = randomSpd<FLOAT, N>(seed, n);
    LDL<FLOAT, N> ldl;
    VkTest::KalLogCapture capture;
    // Regularisation is zero so that the rebuilt product can be compared with A itself.
    ASSERT_TRUE(ldl.compute(A, FLOAT(0))) << n;
    EXPECT_EQ(capture.allAsserts(), 0) << n;
    EXPECT_EQ(ldl.size(), n);
    MathTest::expectMatrixNear(rebuild(ldl.factor), A, tolerance * double(n), "L D L^T");
    for (size_t r = 0; r < n; ++r) {
        // Entries above the diagonal must hold the input's values exactly, not zeros or leftovers
        // of the elimination.
        for (size_t c = r + 1; c < n; ++c) EXPECT_EQ(ldl.factor.getItem(r, c), A.getItem(r, c)) << "upper triangle";
    }

    Vector<FLOAT, N> b;
    internal::adoptSize(b, n);
    MathTest::Lcg random(seed + 1);
    for (size_t i = 0; i < n; ++i) b.getItem(i) = FLOAT(random.next());
    Vector<FLOAT, N> x;
    ldl.solve(b, x);
    ASSERT_EQ(x.size(), n);
    MathTest::expectVectorNear(times(A, x), b, tolerance * double(n), "A x = b");
    // inverse_distance(b) is b^T A^-1 b, which equals b . x for the x just solved. The tolerance
    // scales with that value.
    double vx = 0;
    for (size_t i = 0; i < n; ++i) vx += double(b.getItem(i)) * double(x.getItem(i));
    EXPECT_NEAR(ldl.inverse_distance(b), vx, tolerance * std::fabs(vx) * double(n));
}

}  // namespace

TEST(LDL, FactorsAndSolvesEveryInstance) {
    checkFactorisationAndSolve<float, 4>(4, 11, 1e-5);
    checkFactorisationAndSolve<float, 5>(5, 12, 1e-5);
    checkFactorisationAndSolve<float, 6>(6, 13, 1e-5);
    checkFactorisationAndSolve<float, 8>(8, 14, 1e-5);
    checkFactorisationAndSolve<float, 9>(9, 15, 1e-5);
    checkFactorisationAndSolve<float, -1>(12, 16, 1e-5);
    checkFactorisationAndSolve<float, -1>(3, 17, 1e-5);
    checkFactorisationAndSolve<double, -1>(20, 18, 1e-12);
}

// The comparisons are exact, so both size variants must do their floating-point operations in the
// same order. Reordering a sum in one of them alone can fail this test.
TEST(LDL, RunTimeSizeGivesTheSameBitsAsTheFixedSize) {
    const Matrix<float, 9, 9> A = randomSpd<float, 9>(21);
    LDL<float, 9> fixed;
    LDL<float, -1> runTime;
    ASSERT_TRUE(fixed.compute(A, 0.5f));
    ASSERT_TRUE(runTime.compute(Matrix<float>(A), 0.5f));
    EXPECT_TRUE(Matrix<float>(fixed.factor) == runTime.factor);
    const Vector<float, 9> b(FillVector(1.0f));
    Vector<float, 9> x;
    Vector<float, -1> y;
    fixed.solve(b, x);
    runTime.solve(Vector<float, -1>(b), y);
    EXPECT_TRUE((Vector<float, -1>(x) == y));
}

TEST(LDL, PivotsMustBePositiveAndFinite) {
    struct Case {
        const char* name;
        float pivot;
        float reg;
        bool ok;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Outcomes follow the sum of pivot and reg: -1 + 2 = 1 is accepted, 0 + 0 is refused.
    const Case cases[] = {
        {"zero pivot", 0.0f, 0.0f, false}, {"zero pivot, regularised", 0.0f, 0.1f, true},
        {"negative pivot", -1.0f, 0.0f, false}, {"negative pivot, large reg", -1.0f, 2.0f, true},
        {"not a number", nan, 0.0f, false},  {"infinite", inf, 0.0f, false},
    };
    for (const Case& c : cases) {
        // With zeros off the diagonal, eliminating the first two columns leaves entry (2, 2)
        // alone, so the chosen value reaches the third pivot unchanged.
        Matrix<float, 4, 4> A(IdentityMatrix(4));
        A.getItem(2, 2) = c.pivot;
        LDL<float, 4> ldl;
        EXPECT_EQ(ldl.compute(A, c.reg), c.ok) << c.name;
    }
}

TEST(LDL, InverseOfSixBySix) {
    const Matrix<float, 6, 6> A = randomSpd<float, 6>(31);
    LDL<float, 6> ldl;
    ASSERT_TRUE(ldl.compute(A, 0.0f));
    Matrix<float, 6, 6> inv;
    ldl.inverse(inv);
    MathTest::expectMatrixNear(A * inv, Matrix<float, 6, 6>(IdentityMatrix(6)), 1e-5);
    MathTest::expectMatrixNear(inv, inv.T(), 1e-6, "symmetric");
}

TEST(LDL, ReadsOnlyTheLowerTriangle) {
    Matrix<double, 5, 5> A = randomSpd<double, 5>(41);
    Matrix<double, 5, 5> garbage = A;
    for (size_t r = 0; r < 5; ++r) {
        // Values from 1e6 to 7e6 would visibly disturb the factor if one of them were read.
        for (size_t c = r + 1; c < 5; ++c) garbage.getItem(r, c) = 1e6 * double(r + c);
    }
    LDL<double, 5> clean;
    LDL<double, 5> dirty;
    ASSERT_TRUE(clean.compute(A, 0.0));
    ASSERT_TRUE(dirty.compute(garbage, 0.0));
    for (size_t r = 0; r < 5; ++r) {
        // Compares the lower triangle and diagonal only, because the upper part carries over the
        // differing inputs.
        for (size_t c = 0; c <= r; ++c) EXPECT_EQ(clean.factor.getItem(r, c), dirty.factor.getItem(r, c));
    }
}

TEST(LDL, EmptyAndMismatchedRunTimeInput) {
    LDL<float, -1> ldl;
    // An empty system counts as factored, and its distance is the empty sum, 0.
    EXPECT_TRUE(ldl.compute(Matrix<float>(), 0.0f));
    EXPECT_EQ(ldl.inverse_distance(Vector<float, -1>()), 0.0f);

    VkTest::KalLogCapture capture;
    EXPECT_FALSE(ldl.compute(Matrix<float>(ZeroMatrix(3, 4)), 0.0f));
    // The report is looked up by the text of the asserted condition, so rewording that condition
    // in the library breaks this expectation.
    EXPECT_EQ(capture.asserts("nMat1.cols()==nMat2.cols() && nMat1.rows()==nMat2.rows()"), 1);
}
