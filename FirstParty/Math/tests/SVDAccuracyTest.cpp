// Accuracy of the single-precision Jacobi SVD on random matrices whose singular
// values spread over nine decades, checked against Eigen's JacobiSVD in double
// on the same (single-precision) input.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "AR/Math/SVD.h"
#include "MathTestSupport.h"
#include "VkTest/Random.h"
#include "VkTest/KalLogCapture.h"

using namespace AR::Math;

namespace {

// Unit roundoff of float.
constexpr double kUnit = 0x1p-24;

using VkTest::Random;

// Haar-distributed orthogonal matrix: Q of the QR of a Gaussian matrix.
Eigen::MatrixXd orthogonal(Random& random, int n) {
    Eigen::MatrixXd m(n, n);
    for (int i = 0; i < n * n; ++i) m(i) = random.gauss();
    return Eigen::HouseholderQR<Eigen::MatrixXd>(m).householderQ();
}

enum class Zeros { None, One, Two };

// U diag(s) W^T with s log-uniform in [1e-6, 1e3]; the last one or two are 0.
Eigen::MatrixXd prescribedMatrix(Random& random, int rows, int cols, Zeros zeros) {
    const int k = std::min(rows, cols);
    Eigen::MatrixXd s = Eigen::MatrixXd::Zero(rows, cols);
    for (int i = 0; i < k; ++i) s(i, i) = std::pow(10.0, random.uniform(-6.0, 3.0));
    if (zeros != Zeros::None) s(k - 1, k - 1) = 0.0;
    if (zeros == Zeros::Two) s(k - 2, k - 2) = 0.0;
    return orthogonal(random, rows) * s * orthogonal(random, cols).transpose();
}

struct Errors {
    double rowsOfA = 0;  // |A A^T - I|, the rows made unit by flag bit 0
    double rowsOfV = 0;  // |V V^T - I|, the accumulated rotations
    double product = 0;  // |V^T diag(w) A - M| / |M|_2
    double values = 0;   // |w - reference| / |M|_2
};

// Decomposes the single-precision copy of m (ROWS <= COLS) with flags 3 and
// measures the result against the double-precision decomposition of that copy.
template <int ROWS, int COLS>
Errors decompose(const Eigen::MatrixXd& m) {
    Matrix<float, ROWS, COLS> A;
    Eigen::MatrixXd input(ROWS, COLS);
    for (int r = 0; r < ROWS; ++r) {
        for (int c = 0; c < COLS; ++c) {
            A.getItem(size_t(r), size_t(c)) = float(m(r, c));
            input(r, c) = double(A.getItem(size_t(r), size_t(c)));
        }
    }
    Vector<float, ROWS> w;
    Matrix<float, ROWS, ROWS> V;
    SVD<float, ROWS, COLS>::jacobi(A, w, V, 3);

    const Eigen::JacobiSVD<Eigen::MatrixXd> reference(input);
    const double norm = std::max(reference.singularValues()(0), 1e-30);
    Errors e;
    for (int i = 0; i < ROWS; ++i) {
        for (int j = 0; j < ROWS; ++j) {
            double a = 0, v = 0;
            for (int k = 0; k < COLS; ++k)
                a += double(A.getItem(size_t(i), size_t(k))) * A.getItem(size_t(j), size_t(k));
            for (int k = 0; k < ROWS; ++k)
                v += double(V.getItem(size_t(i), size_t(k))) * V.getItem(size_t(j), size_t(k));
            e.rowsOfA = std::max(e.rowsOfA, std::fabs(a - (i == j ? 1.0 : 0.0)));
            e.rowsOfV = std::max(e.rowsOfV, std::fabs(v - (i == j ? 1.0 : 0.0)));
        }
    }
    for (int r = 0; r < ROWS; ++r) {
        for (int c = 0; c < COLS; ++c) {
            double sum = 0;
            for (int k = 0; k < ROWS; ++k) {
                sum += double(V.getItem(size_t(k), size_t(r))) * w.getItem(size_t(k)) * A.getItem(size_t(k), size_t(c));
            }
            e.product = std::max(e.product, std::fabs(sum - input(r, c)) / norm);
        }
    }
    for (int i = 0; i < ROWS; ++i) {
        e.values = std::max(e.values, std::fabs(double(w.getItem(size_t(i))) - reference.singularValues()(i)) / norm);
    }
    return e;
}

// The rows of A are unit rows orthogonal to the pair threshold of the sweeps:
// a pair counts as orthogonal once |row_i . row_j| <= 1.2e-6 |row_i| |row_j|,
// and the single-precision dot itself is off by a few units of roundoff.
constexpr double kRowsOfATolerance = 1.2e-6 + 8 * kUnit;

template <int ROWS, int COLS>
void checkRandomMatrices(uint64_t seed, int count) {
    VkTest::KalLogCapture capture;
    Random random(seed);
    Errors worst;
    for (int n = 0; n < count; ++n) {
        const Zeros zeros = n % 3 == 0 ? Zeros::None : (n % 3 == 1 ? Zeros::One : Zeros::Two);
        const Errors e = decompose<ROWS, COLS>(prescribedMatrix(random, ROWS, COLS, zeros));
        EXPECT_LE(e.rowsOfA, kRowsOfATolerance) << ROWS << "x" << COLS << " matrix " << n;
        EXPECT_LE(e.rowsOfV, 1e-6) << ROWS << "x" << COLS << " matrix " << n;
        EXPECT_LE(e.product, 1e-6) << ROWS << "x" << COLS << " matrix " << n;
        EXPECT_LE(e.values, 1e-6) << ROWS << "x" << COLS << " matrix " << n;
        worst.rowsOfA = std::max(worst.rowsOfA, e.rowsOfA);
        worst.rowsOfV = std::max(worst.rowsOfV, e.rowsOfV);
        worst.product = std::max(worst.product, e.product);
        worst.values = std::max(worst.values, e.values);
    }
    EXPECT_EQ(capture.allAsserts(), 0);
    ::testing::Test::RecordProperty("worst_rows_of_A", std::to_string(worst.rowsOfA));
    ::testing::Test::RecordProperty("worst_rows_of_V", std::to_string(worst.rowsOfV));
    ::testing::Test::RecordProperty("worst_product", std::to_string(worst.product));
    ::testing::Test::RecordProperty("worst_values", std::to_string(worst.values));
}

}  // namespace

TEST(SVDAccuracy, Random3x3OverNineDecadesAndExactZeros) { checkRandomMatrices<3, 3>(11, 1500); }

// An n x 3 matrix M is decomposed through its transpose: the three rows of
// M^T rotate among themselves, its right factor holds the left vectors of M.
TEST(SVDAccuracy, RandomNx3ThroughTheTranspose) {
    checkRandomMatrices<3, 4>(12, 400);
    checkRandomMatrices<3, 7>(13, 400);
    checkRandomMatrices<3, 12>(14, 400);
}

TEST(SVDAccuracy, Random6x6) { checkRandomMatrices<6, 6>(15, 300); }

// Rows that are exactly dependent in single precision: the zero singular
// values come out at the level of the roundoff of the largest one.
TEST(SVDAccuracy, ExactlySingularSinglePrecisionMatrices) {
    struct Case {
        const char* name;
        Eigen::Matrix3d m;
    };
    Eigen::Matrix3d sum, scaled, rankOne, tiny;
    sum << 3, -1, 2, 0.5, 4, -2.25, 3.5, 3, -0.25;            // row 2 = row 0 + row 1
    scaled << 1000, 2, -3, 0.001, 0.002, 0.004, 2000, 4, -6;  // row 2 = 2 row 0
    rankOne << 1, 2, 3, -2, -4, -6, 0.5, 1, 1.5;
    tiny << 1e-3, 0, 0, 0, 1e-6, 0, 0, 0, 0;
    const Case cases[] = {{"sum of rows", sum}, {"scaled row", scaled}, {"rank one", rankOne}, {"diagonal", tiny}};
    for (const Case& c : cases) {
        const Errors e = decompose<3, 3>(c.m);
        EXPECT_LE(e.rowsOfA, kRowsOfATolerance) << c.name;
        EXPECT_LE(e.rowsOfV, 1e-6) << c.name;
        EXPECT_LE(e.product, 1e-6) << c.name;
        EXPECT_LE(e.values, 1e-6) << c.name;
    }
}

// The case that used to stop early: squared row norms 1 and 1e-8 with a
// cosine of 1e-2 between the rows, where sqrt(zeta^2 + (2 gamma)^2) rounds to
// zeta in single precision.
TEST(SVDAccuracy, SmallRowAgainstLargeRowIsOrthogonalised) {
    Eigen::Matrix3d m;
    m << 1, 0, 0, 1e-6, 1e-4, 0, 0, 0, 0.5;
    const Errors e = decompose<3, 3>(m);
    EXPECT_LE(e.rowsOfA, kRowsOfATolerance);
    EXPECT_LE(e.values, 1e-6);
    EXPECT_LE(e.product, 1e-6);
}
