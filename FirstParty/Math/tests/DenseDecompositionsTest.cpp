/*
 * Checks dense matrix routines mostly by multiplying their factors back together and comparing the
 * product with the input, so the factors themselves need no reference values. Random inputs come
 * from fixed seeds, which makes a failure repeatable, while small literal matrices cover zero
 * rows, lost rank and poor conditioning. The SVD tests on random and zero-row matrices share one
 * checker, which rebuilds the input in double and then tests both factors and the order of the
 * singular values. Results arrive through reference arguments or object members, so they are read
 * after the call.
 */
#include "AR/Math/LU.h"
#include "AR/Math/MatrixInvSqrt.h"
#include "AR/Math/QR.h"
#include "AR/Math/SVD.h"
#include "AR/Math/WLS.h"

#include "MathTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace AR::Math;
using MathTest::expectMatrixNear;

namespace {

template <class M>
void fillRandom(M& m, unsigned seed) {
    MathTest::Lcg random(seed);
    for (size_t r = 0; r < m.rows(); ++r) {
        for (size_t c = 0; c < m.cols(); ++c) m.getItem(r, c) = typename M::value_type(random.next());
    }
}

// Compares m * m^T with the identity: the diagonal tests unit length, the rest tests that rows are
// perpendicular. Summing in double keeps the check's own rounding well below tolerances near 1e-6.
template <class M>
void expectOrthonormalRows(const M& m, double tolerance, const char* what) {
    for (size_t i = 0; i < m.rows(); ++i) {
        for (size_t j = 0; j < m.rows(); ++j) {
            double sum = 0;
            for (size_t k = 0; k < m.cols(); ++k) sum += double(m.getItem(i, k)) * double(m.getItem(j, k));
            EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, tolerance) << what << " rows " << i << ", " << j;
        }
    }
}

// V^T * diag(w) * A.
template <int N>
Matrix<double, N, N> recompose(const Matrix<float, N, N>& V, const Vector<float, N>& w, const Matrix<float, N, N>& A) {
    Matrix<double, N, N> out(ZeroMatrix());
    for (size_t r = 0; r < N; ++r) {
        for (size_t c = 0; c < N; ++c) {
            for (size_t k = 0; k < N; ++k) {
                out.getItem(r, c) += double(V.getItem(k, r)) * double(w.getItem(k)) * double(A.getItem(k, c));
            }
        }
    }
    return out;
}

template <int N>
void checkSvd(const Matrix<float, N, N>& input, const char* what) {
    // jacobi overwrites its first argument with the orthonormal rows, so it gets a copy and input
    // stays available for the comparison.
    Matrix<float, N, N> A = input;
    Vector<float, N> w;
    Matrix<float, N, N> V;
    SVD<float, N, N>::jacobi(A, w, V, 3);
    expectMatrixNear(recompose(V, w, A), input, 2e-5, what);
    // Rows count as orthogonal once their cosine is at most 1.2e-6.
    expectOrthonormalRows(A, 1.5e-6, what);
    expectOrthonormalRows(V, 2e-6, what);
    for (size_t i = 0; i + 1 < N; ++i) EXPECT_GE(w.getItem(i), w.getItem(i + 1)) << what;
    // The loop above establishes descending order, so a non-negative last value makes all of them
    // non-negative.
    EXPECT_GE(w.getItem(N - 1), 0.0f) << what;
}

}  // namespace

// ---- LU ----

TEST(LU, CroutFactorsAndSolves) {
    Matrix<float, 9, 9> A;
    fillRandom(A, 3);
    for (size_t i = 0; i < 9; ++i) A.getItem(i, i) += 4.0f;
    LU<float, 9u> lu;
    lu.compute(A);
    expectMatrixNear(lu.lower * lu.upper, A, 1e-5, "L U");
    for (size_t r = 0; r < 9; ++r) {
        // The unit diagonal belongs to the upper factor, so the pivots sit in lower. The zeros
        // outside both triangles are compared exactly, so they must be stored as zeros.
        EXPECT_EQ(lu.upper.getItem(r, r), 1.0f);
        for (size_t c = 0; c < 9; ++c) {
            if (c < r) {
                EXPECT_EQ(lu.upper.getItem(r, c), 0.0f);
            }
            if (c > r) {
                EXPECT_EQ(lu.lower.getItem(r, c), 0.0f);
            }
        }
    }
    const Vector<float, 9> b(1, -2, 3, -4, 5, -6, 7, -8, 9);
    Vector<float, 9> x;
    lu.solve(b, x);
    MathTest::expectVectorNear(A * x, b, 1e-5, "A x = b");
}

// ---- Jacobi SVD ----

TEST(SVD, DecomposesRandomMatrices) {
    Matrix22F a2;
    fillRandom(a2, 5);
    checkSvd(a2, "2x2");
    Matrix33F a3;
    fillRandom(a3, 6);
    checkSvd(a3, "3x3");
    Matrix<float, 6, 6> a6;
    fillRandom(a6, 7);
    checkSvd(a6, "6x6");
}

// The rows are already orthogonal, which allows exact comparison. Their lengths 1, 3, 2 are sorted
// to 3, 2, 1 and the rows move along. The sign of -3 stays in A: the middle entry is rebuilt as 1
// * 3 * -1 = -3.
TEST(SVD, DiagonalMatrixNeedsNoRotation) {
    Matrix33F A(1, 0, 0, 0, -3, 0, 0, 0, 2);
    Vec3F w;
    Matrix33F V;
    SVD<float, 3, 3>::jacobi(A, w, V, 3);
    EXPECT_EQ(w, Vec3F(3, 2, 1));
    EXPECT_EQ(A, Matrix33F(0, -1, 0, 0, 0, 1, 1, 0, 0));
    EXPECT_EQ(V, Matrix33F(0, 1, 0, 0, 0, 1, 1, 0, 0));

    // With 0 as the last argument, w still receives the row lengths, but the rows keep their order
    // and scale.
    Matrix33F unsorted(1, 0, 0, 0, -3, 0, 0, 0, 2);
    SVD<float, 3, 3>::jacobi(unsorted, w, V, 0);
    EXPECT_EQ(w, Vec3F(1, 3, 2));
    EXPECT_EQ(unsorted, Matrix33F(1, 0, 0, 0, -3, 0, 0, 0, 2));
}

// A zero row has singular value 0 and adds nothing to the rebuilt product, so only the
// orthonormality check constrains its replacement. For the rows 0, 0 and (0, 3, 4), w is (5, 0, 0)
// and two rows of A must be made up.
TEST(SVD, ZeroRowsAreReplacedByOrthogonalUnitRows) {
    struct Case {
        const char* name;
        Matrix33F input;
    };
    const Case cases[] = {
        {"one zero row", Matrix33F(1, 2, 3, 0, 0, 0, 4, 5, 6)},
        {"two zero rows", Matrix33F(0, 0, 0, 0, 0, 0, 0, 3, 4)},
        // The all-0.5 start row lies in the span of the first row.
        {"start row in the span", Matrix33F(1, 1, 1, 0, 0, 0, 0, 0, 0)},
        {"zero matrix", Matrix33F(ZeroMatrix())},
    };
    for (const Case& c : cases) checkSvd(c.input, c.name);
}

// ---- QR ----

TEST(QR, HouseholderFactors) {
    Matrix33F A;
    fillRandom(A, 9);
    Matrix33F Q;
    Matrix33F R;
    EXPECT_FALSE(qrdcmp(A, Q, R));
    // Q multiplies A from the left to give R, so it is the transpose of the Q in the usual A = Q
    // R.
    expectMatrixNear(Q * A, R, 1e-6, "Q A = R");
    expectOrthonormalRows(Q, 1e-6, "Q");
    EXPECT_EQ(R.getItem(1, 0), 0.0f);
    EXPECT_EQ(R.getItem(2, 0), 0.0f);
    EXPECT_EQ(R.getItem(2, 1), 0.0f);
}

TEST(QR, SingularInputs) {
    struct Case {
        const char* name;
        Matrix33F A;
    };
    const Case cases[] = {
        {"zero first column", Matrix33F(0, 1, 2, 0, 3, 4, 0, 5, 7)},
        {"zero second column below the diagonal", Matrix33F(1, 2, 3, 0, 0, 4, 0, 0, 5)},
        {"zero last pivot", Matrix33F(1, 0, 1, 0, 1, 1, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        Matrix33F Q;
        Matrix33F R;
        EXPECT_TRUE(qrdcmp(c.A, Q, R)) << c.name;
    }
    // A true result reports singularity but does not void the factors: here rank is lost at the
    // last pivot and Q A = R still holds.
    Matrix33F Q;
    Matrix33F R;
    qrdcmp(cases[2].A, Q, R);
    expectMatrixNear(Q * cases[2].A, R, 1e-6, "Q A = R for a singular matrix");
}

// ---- weighted least squares ----

TEST(WLS, AccumulatesNormalEquations) {
    // Nothing resets the accumulator before the first row, so a new WLS must start with zero sums.
    WLS<float, 8> wls;
    Matrix<double, 8, 8> JtJ(ZeroMatrix());
    Vector<double, 8> Jtb(ZeroVector());
    MathTest::Lcg random(13);
    for (int row = 0; row < 3; ++row) {
        Vec8F J;
        for (size_t i = 0; i < 8; ++i) J.getItem(i) = float(random.next());
        const float m = float(random.next());
        wls.add_mJ_rows(m, J);
        for (size_t r = 0; r < 8; ++r) {
            for (size_t c = 0; c < 8; ++c) JtJ.getItem(r, c) += double(J.getItem(r)) * double(J.getItem(c));
            Jtb.getItem(r) += double(m) * double(J.getItem(r));
        }
    }
    expectMatrixNear(wls.JtJ, JtJ, 1e-6, "JtJ");
    MathTest::expectVectorNear(wls.Jtb, Jtb, 1e-6, "Jtb");
    EXPECT_EQ(wls.JtJ, wls.JtJ.T());
}

// ---- inverse square root ----

TEST(MatrixInvSqrt, OfSymmetricPositiveDefiniteMatrices) {
    Matrix22F out;
    ASSERT_TRUE(matrixInvSqrt(Matrix22F(4, 0, 0, 9), out));
    expectMatrixNear(out, Matrix22F(0.5f, 0, 0, 1.0f / 3.0f), 1e-7);

    const Matrix22F M(2, 1, 1, 3);
    ASSERT_TRUE(matrixInvSqrt(M, out));
    expectMatrixNear(out * M * out, Matrix22F(IdentityMatrix(2)), 1e-6, "out M out = I");
    EXPECT_NEAR(out.getItem(0, 1), out.getItem(1, 0), 1e-7);
}

// With a larger eigenvalue of 1, a smaller one of 1e-5 is refused and 2e-4 accepted, so the limit
// lies between them. The all-ones matrix has eigenvalues 2 and 0.
TEST(MatrixInvSqrt, RefusesIllConditionedInput) {
    Matrix22F out;
    EXPECT_FALSE(matrixInvSqrt(Matrix22F(1, 0, 0, 1e-5f), out));
    EXPECT_TRUE(matrixInvSqrt(Matrix22F(1, 0, 0, 2e-4f), out));
    EXPECT_FALSE(matrixInvSqrt(Matrix22F(ZeroMatrix()), out));
    EXPECT_FALSE(matrixInvSqrt(Matrix22F(1, 1, 1, 1), out));
}
