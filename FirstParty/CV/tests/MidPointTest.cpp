/*
 * Checks the point nearest to a set of rays, first through manyPoints() and then through
 * twoPoints(), which can also report the angle, the gap and the closest points. Expected values
 * come from simple geometry or, for noisy rays, from a separate double-precision solution. The
 * failure tests load the outputs with known values beforehand, because a failed call has to return
 * false and leave them as they were.
 */
#include "AR/CV/Geometry/MidPoint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using AR::CV::MidPoint::manyPoints;
using AR::Math::Vec3F;

namespace {

// A tolerance of 0 demands exact equality, which is how the failure tests show that the result was
// not touched.
void expectNear(const Vec3F& actual, float x, float y, float z, float tolerance) {
    EXPECT_NEAR(actual.getItem(0), x, tolerance);
    EXPECT_NEAR(actual.getItem(1), y, tolerance);
    EXPECT_NEAR(actual.getItem(2), z, tolerance);
}

}  // namespace

TEST(MidPoint, TwoSkewRaysMeetAtTheMiddleOfTheirCommonPerpendicular) {
    // The second ray's line passes (0, 1, 0) one unit behind its origin, and that is its closest
    // point to the first ray. The middle is therefore (0, 0.5, 0), and rays count as whole lines.
    const Vec3F origins[2] = {Vec3F(0, 0, 0), Vec3F(0, 1, 1)};
    const Vec3F directions[2] = {Vec3F(1, 0, 0), Vec3F(0, 0, 1)};
    const float weights[2] = {0.0f, 0.0f};  // not read by the two-ray form
    Vec3F result;
    ASSERT_TRUE(manyPoints(origins, directions, weights, 2, result, false));
    expectNear(result, 0.0f, 0.5f, 0.0f, 1e-6f);
}

TEST(MidPoint, ParallelRaysNoRayAndAZeroDirectionFailAndLeaveTheResult) {
    const Vec3F origins[3] = {Vec3F(0, 0, 0), Vec3F(0, 1, 0), Vec3F(1, 0, 0)};
    const Vec3F parallel[2] = {Vec3F(1, 0, 0), Vec3F(-2, 0, 0)};
    const Vec3F withZero[3] = {Vec3F(1, 0, 0), Vec3F(0, 1, 0), Vec3F(0, 0, 0)};
    const float weights[3] = {1, 1, 1};
    struct Case {
        const Vec3F* directions;
        uint32_t count;
    };
    // Opposite directions of unequal length are still parallel, a count of 0 leaves nothing to
    // solve, and one zero direction fails the whole set although its other two rays meet at the
    // origin.
    const Case cases[] = {{parallel, 2}, {parallel, 0}, {withZero, 3}};
    for (const Case& c : cases) {
        Vec3F result(7, 8, 9);
        EXPECT_FALSE(manyPoints(origins, c.directions, weights, c.count, result, false)) << c.count;
        expectNear(result, 7, 8, 9, 0.0f);
    }
}

TEST(MidPoint, RaysThroughOnePointGiveThatPointWhateverTheWeights) {
    const Vec3F target(0.3f, -1.2f, 4.0f);
    const Vec3F origins[4] = {Vec3F(0, 0, 0), Vec3F(1, 0, 0), Vec3F(0, 2, -1), Vec3F(-3, 1, 1)};
    Vec3F directions[4];
    // The target has zero distance to all four rays, so the weighted sum of squares is least there
    // for any positive weights.
    for (int i = 0; i < 4; ++i) directions[i] = (target - origins[i]) * float(i + 1);  // not unit length
    const float weightSets[2][4] = {{1, 1, 1, 1}, {0.2f, 5.0f, 1.5f, 0.7f}};
    for (const auto& weights : weightSets) {
        Vec3F result;
        ASSERT_TRUE(manyPoints(origins, directions, weights, 4, result, false));
        expectNear(result, 0.3f, -1.2f, 4.0f, 2e-5f);
    }
}

TEST(MidPoint, AZeroWeightRayDoesNotMoveTheResultOfTheOtherTwo) {
    const Vec3F origins[3] = {Vec3F(0, 0, 0), Vec3F(0, 1, 1), Vec3F(5, 5, 5)};
    const Vec3F directions[3] = {Vec3F(1, 0, 0), Vec3F(0, 0, 1), Vec3F(0.3f, -0.7f, 0.2f)};
    const float weights[3] = {1, 1, 0};
    Vec3F result;
    // The first two rays sum to the matrix diag(1, 2, 1) and the right side (0, 1, 0), which gives
    // (0, 0.5, 0). A weight of 0 cancels the third ray's term. Three rays are needed here because
    // the two-ray form ignores weights.
    ASSERT_TRUE(manyPoints(origins, directions, weights, 3, result, false));
    expectNear(result, 0.0f, 0.5f, 0.0f, 1e-6f);
}

TEST(MidPoint, ASingleRayIsSingular) {
    const Vec3F origin(1, 2, 3), direction(0, 0, 1);
    const float weight = 1;
    Vec3F result(4, 4, 4);
    // One ray along z gives the matrix diag(1, 1, 0): nothing fixes the position along the ray, so
    // no single point is nearest.
    EXPECT_FALSE(manyPoints(&origin, &direction, &weight, 1, result, false));
    expectNear(result, 4, 4, 4, 0.0f);
}

// The weighted least-squares point against the same normal equations solved
// in double precision by Cramer's rule.
TEST(MidPoint, ManyNoisyRaysMatchAnIndependentDoubleSolution) {
    const int n = 12;
    Vec3F origins[n], directions[n];
    float weights[n];
    double A[3][3] = {{0}}, b[3] = {0};
    uint32_t state = 12345;
    // The fixed seed repeats the same rays on each run. The upper 24 bits of the state are scaled
    // to [0, 1) and shifted to [-0.5, 0.5).
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return double(state >> 8) / double(1u << 24) - 0.5;
    };
    for (int i = 0; i < n; ++i) {
        const double o[3] = {4 * next(), 4 * next(), 4 * next() - 6};
        // Aims at (1, 2, 3) with up to 0.1 of noise on each axis, so the rays pass close to one
        // point without meeting in it.
        double d[3] = {1.0 - o[0] + 0.2 * next(), 2.0 - o[1] + 0.2 * next(), 3.0 - o[2] + 0.2 * next()};
        origins[i] = Vec3F(float(o[0]), float(o[1]), float(o[2]));
        directions[i] = Vec3F(float(d[0]), float(d[1]), float(d[2]));
        weights[i] = float(1.0 + next());
        // Length and origin are read back from the float vectors, so the reference solves for the
        // very rays manyPoints() receives and input rounding does not show up as a difference.
        double len = std::sqrt(double(directions[i].getItem(0)) * directions[i].getItem(0) +
                               double(directions[i].getItem(1)) * directions[i].getItem(1) +
                               double(directions[i].getItem(2)) * directions[i].getItem(2));
        double u[3], p[3];
        for (int k = 0; k < 3; ++k) {
            u[k] = directions[i].getItem(k) / len;
            p[k] = origins[i].getItem(k);
        }
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                // The weighted projection I - u * u^T keeps the part of an offset perpendicular to
                // the ray. Summed over the rays it forms A, and applied to their origins it forms
                // b.
                const double m = weights[i] * ((r == c ? 1.0 : 0.0) - u[r] * u[c]);
                A[r][c] += m;
                b[r] += m * p[c];
            }
        }
    }
    auto det = [](const double M[3][3]) {
        return M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) - M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
               M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
    };
    const double D = det(A);
    double expected[3];
    for (int k = 0; k < 3; ++k) {
        double M[3][3];
        for (int r = 0; r < 3; ++r) {
            // Column k of A is replaced by b; the determinant of that matrix over D is coordinate
            // k.
            for (int c = 0; c < 3; ++c) M[r][c] = c == k ? b[r] : A[r][c];
        }
        expected[k] = det(M) / D;
    }
    Vec3F result;
    ASSERT_TRUE(manyPoints(origins, directions, weights, n, result, false));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(result.getItem(k), expected[k], 1e-4);
}

// ---- two rays ----

namespace {

using AR::CV::MidPoint::TriangulationDetails;
using AR::CV::MidPoint::twoPoints;

// One expected outcome: point is the middle between closest0 on the first ray and closest1 on the
// second, and rayDistance is the gap between those two. cosAngle belongs to the normalised
// directions, so it holds for both lengths tried.
struct TwoRayCase {
    const char* name;
    Vec3F o0, d0, o1, d1;
    Vec3F point;
    float cosAngle, rayDistance;
    Vec3F closest0, closest1;
};

}  // namespace

TEST(MidPointTwoRays, ExamplesGiveThePointAndItsDetails) {
    const float s = 1.0f / std::sqrt(2.0f);
    // In the last case both lines reach (0, 0, 4) one step backwards from their origins, so a
    // negative ray parameter must still succeed.
    const TwoRayCase cases[] = {
        {"intersecting", Vec3F(0, 0, 0), Vec3F(1, 1, 0), Vec3F(2, 0, 0), Vec3F(-1, 1, 0), Vec3F(1, 1, 0), 0.0f, 0.0f,
         Vec3F(1, 1, 0), Vec3F(1, 1, 0)},
        {"common origin", Vec3F(1, 2, 3), Vec3F(1, 0, 0), Vec3F(1, 2, 3), Vec3F(0, 1, 0), Vec3F(1, 2, 3), 0.0f, 0.0f,
         Vec3F(1, 2, 3), Vec3F(1, 2, 3)},
        {"quarter turn", Vec3F(0, 0, 0), Vec3F(0, 0, 1), Vec3F(1, 0, 0), Vec3F(-1, 0, 1), Vec3F(0, 0, 1), s, 0.0f,
         Vec3F(0, 0, 1), Vec3F(0, 0, 1)},
        {"skew", Vec3F(0, 0, 0), Vec3F(1, 0, 0), Vec3F(0, 1, 1), Vec3F(0, 0, 1), Vec3F(0, 0.5f, 0), 0.0f, 1.0f,
         Vec3F(0, 0, 0), Vec3F(0, 1, 0)},
        {"behind the origins", Vec3F(0, 0, 5), Vec3F(0, 0, 1), Vec3F(1, 0, 5), Vec3F(1, 0, 1), Vec3F(0, 0, 4), s,
         0.0f, Vec3F(0, 0, 4), Vec3F(0, 0, 4)},
    };
    for (const TwoRayCase& c : cases) {
        for (const float length : {1.0f, 10.0f}) {
            // Directions of any length give the same answer.
            const Vec3F d0 = c.d0 * (length / std::sqrt(AR::Math::squaredNorm(c.d0)));
            const Vec3F d1 = c.d1 * (length / std::sqrt(AR::Math::squaredNorm(c.d1)));
            Vec3F point;
            TriangulationDetails<float> details;
            ASSERT_TRUE(twoPoints(c.o0, d0, c.o1, d1, point, &details)) << c.name;
            expectNear(point, c.point.getItem(0), c.point.getItem(1), c.point.getItem(2), 1e-5f);
            EXPECT_NEAR(c.cosAngle, details.cosAngle, 1e-6f) << c.name;
            EXPECT_NEAR(std::acos(double(c.cosAngle)), double(details.angle), 1e-5) << c.name;
            EXPECT_NEAR(c.rayDistance, details.rayDistance, 1e-5f) << c.name;
            expectNear(details.closestPoint0, c.closest0.getItem(0), c.closest0.getItem(1), c.closest0.getItem(2),
                       1e-5f);
            expectNear(details.closestPoint1, c.closest1.getItem(0), c.closest1.getItem(1), c.closest1.getItem(2),
                       1e-5f);
        }
    }
}

TEST(MidPointTwoRays, QuarterTurnAngleIsAQuarterOfPi) {
    Vec3F point;
    TriangulationDetails<float> details;
    ASSERT_TRUE(twoPoints(Vec3F(0, 0, 0), Vec3F(0, 0, 1), Vec3F(1, 0, 0), Vec3F(-1, 0, 1), point, &details));
    EXPECT_NEAR(0.78539816f, details.angle, 1e-6f);
    // Without details only the point is written.
    Vec3F other;
    ASSERT_TRUE(twoPoints(Vec3F(0, 0, 0), Vec3F(0, 0, 1), Vec3F(1, 0, 0), Vec3F(-1, 0, 1), other,
                          static_cast<TriangulationDetails<float>*>(nullptr)));
    expectNear(other, 0, 0, 1, 1e-6f);
}

TEST(MidPointTwoRays, ParallelOrZeroDirectionsFailAndWriteNothing) {
    const Vec3F directions[][2] = {{Vec3F(0, 0, 1), Vec3F(0, 0, 1)},
                                   {Vec3F(0, 0, 1), Vec3F(0, 0, -3)},
                                   {Vec3F(0, 0, 0), Vec3F(0, 1, 0)}};
    for (const auto& d : directions) {
        Vec3F point(7, 8, 9);
        TriangulationDetails<float> details;
        // These preset values would reveal a write to the details by a failing call.
        details.angle = 42.0f;
        details.rayDistance = 43.0f;
        EXPECT_FALSE(twoPoints(Vec3F(0, 0, 0), d[0], Vec3F(1, 0, 0), d[1], point, &details));
        expectNear(point, 7, 8, 9, 0.0f);
        EXPECT_EQ(42.0f, details.angle);
        EXPECT_EQ(43.0f, details.rayDistance);
    }
}

TEST(MidPointTwoRays, NearlyParallelRaysGiveAFarPoint) {
    Vec3F point;
    // The second ray closes a gap of 0.1 at 1e-4 per unit of z, so the two cross near z = 1000.
    // The squared sine of their angle is about 1e-8, too small to register next to 1 in float:
    // computed as 1 - cos * cos it would round to zero and the rays would pass for parallel.
    ASSERT_TRUE(twoPoints(Vec3F(0, 0, 0), Vec3F(0, 0, 1), Vec3F(0.1f, 0, 0), Vec3F(-1e-4f, 0, 1), point,
                          static_cast<TriangulationDetails<float>*>(nullptr)));
    EXPECT_NEAR(1000.0f, point.getItem(2), 1.0f);
}
