/*
 * Checks vector and matrix helpers, number sanity tests, planar lines and order statistics against
 * values worked out by hand. Results that are exact in binary, or whose rounding is fixed, are
 * compared with EXPECT_EQ, the others within a tolerance. Misuse is tested by creating a
 * KalLogCapture before the call and then counting failed assertions by their condition text, so
 * changing an asserted expression in the library also means changing the string here.
 */
#include "AR/Common/Logger.h"
#include "AR/Math/Line.h"
#include "AR/Math/MathDebugging.h"
#include "AR/Math/Median.h"
#include "AR/Math/VectorFunctions.h"

#include "MathTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace AR::Math;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace

// ---- products, norms and reductions ----

TEST(VectorFunctions, ProductsAndNorms) {
    const Vec3F a(1, 2, 3);
    const Vec3F b(-4, 5, 0.5f);
    EXPECT_EQ(dot(a, b), ((0.0f + 1 * -4.0f) + 2 * 5.0f) + 3 * 0.5f);
    EXPECT_EQ(cross(a, b), Vec3F(2 * 0.5f - 3 * 5.0f, 3 * -4.0f - 1 * 0.5f, 1 * 5.0f - 2 * -4.0f));
    EXPECT_EQ(sqrLength(a), 14.0f);
    EXPECT_EQ(squaredNorm(a), 14.0f);
    EXPECT_EQ(length(Vec2D(3, 4)), 5.0);
    EXPECT_EQ(norm(Vec2D(3, 4)), 5.0);
    EXPECT_EQ(sumSquared(Matrix22F(1, -2, 3, 0.5f)), 14.25f);
    EXPECT_EQ(diagonal(Matrix33F(1, 2, 3, 4, 5, 6, 7, 8, 9)), Vec3F(1, 5, 9));
    EXPECT_EQ(project(Vec3F(2, 4, 2)), Vec2F(1, 2));
}

TEST(VectorFunctions, DotOfRunTimeVectorsChecksSizes) {
    const Vector<float, -1> a(Vec3F(1, 2, 3));
    const Vector<float, -1> b(Vec2F(1, 2));
    VkTest::KalLogCapture capture;
    // Lengths 3 and 2 differ, so the result is 0 and not the partial sum 1 + 4 = 5.
    EXPECT_EQ(dot(a, b), 0.0f);
    EXPECT_EQ(capture.asserts("nVec1.size()==nVec2.size()"), 1);
}

TEST(VectorFunctions, NormalizeReportsAZeroVector) {
    Vec3F v(3, 0, 4);
    normalize(v);
    EXPECT_NEAR(v.getItem(0), 0.6f, 1e-7);
    EXPECT_NEAR(v.getItem(2), 0.8f, 1e-7);
    VkTest::KalLogCapture capture;
    Vec3F zero(0, 0, 0);
    normalize(zero);
    EXPECT_EQ(capture.asserts("length>0"), 1);
    // The assertion only reports: the vector is still scaled by its zero length and ends up
    // non-finite, so callers have to rule out zero themselves.
    EXPECT_FALSE(std::isfinite(zero.getItem(0)));
}

TEST(VectorFunctions, SearchesPassOverNotANumber) {
    EXPECT_EQ(norm_max(Matrix22F(1, kNaN, -2, 0.5f)), 2.0f);
    // NaN comes first here, where a search that starts from the first element would get stuck on
    // it.
    EXPECT_EQ(norm_max(Matrix22F(kNaN, 1, -2, 0.5f)), 2.0f);
    EXPECT_EQ(maxAbsValue(Vec3F(kNaN, -3, 1)), 3.0f);
    EXPECT_EQ(minValue(Vec3F(2, kNaN, -1)), -1.0f);
    struct Case {
        Vec3F v;
        size_t index;
    };
    // A tie goes to the first index, as with 3 and -3; NaN is passed over, and an all-zero vector
    // gives 0.
    const Case cases[] = {{Vec3F(3, -3, 1), 0}, {Vec3F(1, -3, 3), 1}, {Vec3F(1, kNaN, 2), 2},
                          {Vec3F(0, 0, 0), 0}};
    for (const Case& c : cases) EXPECT_EQ(maxAbsValueIdx(c.v), c.index) << c.v;
}

TEST(VectorFunctions, DeterminantAndInverse) {
    EXPECT_EQ(determinant(Matrix33F(IdentityMatrix(3))), 1.0f);
    EXPECT_EQ(inverse(Matrix33F(2, 0, 0, 0, 4, 0, 0, 0, 8)), Matrix33F(0.5f, 0, 0, 0, 0.25f, 0, 0, 0, 0.125f));
    const Matrix<double, 3, 3> M(2, -1, 0.5, 1, 3, -2, 0.25, 4, 1);
    const double expected = 2 * (3 * 1 - (-2) * 4) - (-1) * (1 * 1 - (-2) * 0.25) + 0.5 * (1 * 4 - 3 * 0.25);
    EXPECT_NEAR(determinant(M), expected, 1e-12);
    MathTest::expectMatrixNear(M * inverse(M), Matrix<double, 3, 3>(IdentityMatrix(3)), 1e-14);
    // The grouping of the terms is fixed, so the rounding is too.
    const Matrix33F F(0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 1.9f);
    auto m = [&F](int r, int c) { return F.getItem(r, c); };
    const float grouped = (m(1, 2) * m(0, 1)) * m(2, 0) +
                          ((m(0, 0) * m(1, 1)) * m(2, 2) - (m(0, 0) * m(1, 2)) * m(2, 1) - m(2, 2) * (m(0, 1) * m(1, 0))) +
                          m(2, 1) * (m(1, 0) * m(0, 2)) - m(2, 0) * (m(1, 1) * m(0, 2));
    EXPECT_EQ(determinant(F), grouped);
    // The second row is twice the first, so the determinant is 4 - 4 = 0 and the inverse is not
    // finite.
    EXPECT_FALSE(std::isfinite(inverse(Matrix33F(1, 2, 3, 2, 4, 6, 0, 0, 1)).getItem(0, 0)));
}

TEST(VectorFunctions, ClampSwapsReversedBounds) {
    // The bounds 10 and 0 are taken as the range 0 to 10, so 5 stays.
    EXPECT_EQ(clamp(5, 10, 0), 5);
    EXPECT_EQ(clamp(-1, 0, 10), 0);
    EXPECT_EQ(clamp(11.5f, 0.0f, 10.0f), 10.0f);
    EXPECT_EQ(clamp(Fx32_T<16>(7), Fx32_T<16>(5), Fx32_T<16>(1)), Fx32_T<16>(5));
}

// ---- numeric sanity tests ----

TEST(MathDebugging, GoodNumbers) {
    struct Case {
        double x;
        bool allowTiny;
        bool good;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Both limits are inclusive: 1e-30 and 1e15 pass, and the next double above 1e15 fails. Zero
    // passes although it is below the lower limit. allowTiny lifts only the lower limit, so
    // infinity and NaN still fail.
    const Case cases[] = {
        {1e-31, false, false}, {1e-31, true, true},           {0.0, false, true},
        {1e15, false, true},   {std::nextafter(1e15, 2e15), false, false}, {-inf, true, false},
        {std::nan(""), true, false}, {-3.5, false, true},     {1e-30, false, true},
    };
    for (const Case& c : cases) {
        VkTest::KalLogCapture capture;
        EXPECT_EQ(isFloatGoodNum(c.x, c.allowTiny), c.good) << c.x;
        EXPECT_EQ(capture.texts().size(), c.good ? 0u : 1u) << c.x;
    }
    EXPECT_TRUE(isGoodNum(1.0f));
    EXPECT_FALSE(isGoodNum(1e-35f));
}

TEST(MathDebugging, BadFloatLine) {
    VkTest::KalLogCapture capture;
    EXPECT_FALSE(isFloatGoodNum(1e-31f, false));
    ASSERT_EQ(capture.texts().size(), 1u);
    // The value is printed with six decimals, so 1e-31 shows as 0.000000.
    EXPECT_EQ(capture.texts()[0], "AR ERROR: Bad float: 0.000000 is nan or inf or denormal or uninitialised\n");

    // With the file flag the logger shows the reporting line.
    AR::Common::Logger& logger = AR::Common::Logger::getInstance();
    logger.setFlag(8, true);
    EXPECT_FALSE(isFloatGoodNum(1e-31f, false));
    // The logger is shared, so the flag is cleared before ASSERT_EQ, which leaves the test when it
    // fails.
    logger.setFlag(8, false);
    ASSERT_EQ(capture.texts().size(), 2u);
    const std::string withFile = capture.texts()[1];
    // The suffix is the place of the report in its source file, so moving that code changes it.
    EXPECT_EQ(withFile.substr(withFile.size() - 5), "(34)\n");
}

TEST(MathDebugging, GoodVectorStopsAtTheFirstBadElement) {
    VkTest::KalLogCapture capture;
    // 1e20 is out of range too; a single message shows that the loop stopped at the NaN.
    EXPECT_FALSE(isGoodVector(Vec3F(1, kNaN, 1e20f)));
    ASSERT_EQ(capture.texts().size(), 1u);
    EXPECT_EQ(capture.texts()[0], "AR ERROR: Bad float: nan is nan or inf or denormal or uninitialised\n");
    EXPECT_TRUE(isGoodVector(Vec3F(1, 1e-35f, 0), true));
    EXPECT_EQ(capture.texts().size(), 1u);
}

// ---- planar lines ----

TEST(Line, ThroughTwoPoints) {
    // A line is (a, b, c) with a*x + b*y + c = 0, where (a, b) is the direction turned a quarter
    // to the left. Points on that side get a positive distance.
    const Vec3F horizontal = Line<float>::fromPoints(Vec2F(0, 0), Vec2F(1, 0), true);
    EXPECT_EQ(horizontal, Vec3F(0, 1, 0));
    EXPECT_EQ(Line<float>::distanceToLine(horizontal, Vec2F(5, -2)), -2.0f);
    // Direction (2, 1) gives the normal (-1, 2), and c = -(-1 * 1 + 2 * 1) = -1.
    const Vec3D raw = Line<double>::fromPoints(Vec2D(1, 1), Vec2D(3, 2), false);
    EXPECT_EQ(raw, Vec3D(-1, 2, -1));
    const Vec3D unit = Line<double>::fromPoints(Vec2D(1, 1), Vec2D(3, 2), true);
    EXPECT_NEAR(Line<double>::distanceToLine(unit, Vec2D(3, 2)), 0.0, 1e-15);
    EXPECT_NEAR(Line<double>::distanceToLine(unit, Vec2D(1, 1) + Vec2D(-1, 2) / std::sqrt(5.0)), 1.0, 1e-15);

    VkTest::KalLogCapture capture;
    Line<float>::fromPoints(Vec2F(2, 2), Vec2F(2, 2), false);
    EXPECT_EQ(capture.asserts("nPtA != nPtB"), 1);
}

TEST(Line, ClosestPoint) {
    EXPECT_EQ(Line<float>::closestPointOnLine(Vec3F(0, 1, 0), Vec2F(3, 4)), Vec2F(3, 0));
    // This line is not normalised, so the step along the normal has to be divided by a*a + b*b =
    // 5: q = (0, 5) - 9/5 * (-1, 2) = (1.8, 1.4).
    const Vec3D line(-1, 2, -1);
    const Vec2D q = Line<double>::closestPointOnLine(line, Vec2D(0, 5));
    EXPECT_NEAR(Line<double>::distanceToLine(line, q), 0.0, 1e-12);
    EXPECT_NEAR(dot(Vec2D(0, 5) - q, Vec2D(2, 1)), 0.0, 1e-12);

    VkTest::KalLogCapture capture;
    Line<float>::closestPointOnLine(Vec3F(0, 0, 1), Vec2F(1, 1));
    EXPECT_EQ(capture.asserts("a != 0 || b != 0"), 1);
    EXPECT_EQ(capture.asserts("AR::Math::fabs(pointLineDistance(nLine, closestPtOnLine)) < 1e-5"), 1);
}

// ---- order statistics ----

TEST(Median, OddAndEvenCounts) {
    std::vector<float> odd{5, 1, 3};
    EXPECT_EQ(median(odd.begin(), odd.end()), 3.0f);
    std::vector<float> even{4, 1, 3, 2};
    EXPECT_EQ(median(even.begin(), even.end()), 2.5f);
    // median() reorders the caller's range: the smaller half ends up in front.
    EXPECT_LE(std::max(even[0], even[1]), 2.0f);
    EXPECT_GE(std::min(even[2], even[3]), 3.0f);

    VkTest::KalLogCapture capture;
    std::vector<float> empty;
    EXPECT_EQ(median(empty.begin(), empty.end()), 0.0f);
    EXPECT_EQ(capture.asserts("numElements > 0"), 1);
}

TEST(Median, Quantile) {
    std::vector<int> values{9, 4, 7, 1};
    // The rank counts from 0 in the sorted order 1, 4, 7, 9.
    EXPECT_EQ(quantile(values.begin(), values.end(), 1), 4);
    EXPECT_EQ(quantile(values.begin(), values.end(), 3), 9);
    VkTest::KalLogCapture capture;
    EXPECT_EQ(quantile(values.begin(), values.end(), 4), 0);
    EXPECT_EQ(capture.asserts("std::distance(begin, end) > 0 && size_t(std::distance(begin, end)) > element"), 1);
    EXPECT_EQ(capture.allAsserts(), 1);
}
