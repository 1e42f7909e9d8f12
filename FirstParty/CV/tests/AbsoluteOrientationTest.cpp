/*
 * Tests the similarity fit B = s R A + t, first directly and then inside RANSAC with reprojection
 * inliers. Known poses and scales generate the second point set from the first, so the recovered
 * values can be compared with the truth. Degenerate, mirrored and undersized sets check when the
 * fit must refuse and what it must still guarantee. Fixed seeds keep the random inputs repeatable.
 */
#include "AR/CV/Geometry/AbsoluteOrientation.h"
#include "AR/CV/Geometry/RANSAC.h"

#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

using AR::CV::AbsoluteOrientation;
using AR::CV::RANSAC;
using Vec2 = AR::Math::Vector<float, 2>;
using Vec3 = AR::Math::Vector<float, 3>;
using Pose = AR::Math::SE3<float>;

namespace {

// Builds the matrix from axis and angle by Rodrigues' formula, in double and rounded only at the
// end. The axis may have any length except zero, which would divide by zero.
Pose rotationPose(double angle, double ax, double ay, double az, Vec3 t) {
    const double n = std::sqrt(ax * ax + ay * ay + az * az);
    ax /= n, ay /= n, az /= n;
    const double c = std::cos(angle), s = std::sin(angle), C = 1 - c;
    const double R[3][3] = {{c + ax * ax * C, ax * ay * C - az * s, ax * az * C + ay * s},
                            {ay * ax * C + az * s, c + ay * ay * C, ay * az * C - ax * s},
                            {az * ax * C - ay * s, az * ay * C + ax * s, c + az * az * C}};
    Pose p;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) p.rotation().getItem(i, j) = float(R[i][j]);
    p.translation() = t;
    return p;
}

// The scale acts on the rotated point only, not on the translation, matching the convention the
// fit is tested against.
Vec3 apply(const Pose& p, float s, const Vec3& a) { return s * (p.rotation() * a) + p.translation(); }

// Largest difference between matching matrix entries, so it is zero for equal rotations and
// ignores translation.
double rotationError(const Pose& a, const Pose& b) {
    double d = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            d = std::max(d, double(std::fabs(a.rotation().getItem(i, j) - b.rotation().getItem(i, j))));
    return d;
}

// Tells a proper rotation, +1, from a reflection, -1, which an orthogonality check would not.
double det(const Pose& p) {
    const auto& m = p.rotation();
    return double(m.getItem(0, 0)) * (m.getItem(1, 1) * m.getItem(2, 2) - m.getItem(1, 2) * m.getItem(2, 1)) -
           double(m.getItem(0, 1)) * (m.getItem(1, 0) * m.getItem(2, 2) - m.getItem(1, 2) * m.getItem(2, 0)) +
           double(m.getItem(0, 2)) * (m.getItem(1, 0) * m.getItem(2, 1) - m.getItem(1, 1) * m.getItem(2, 0));
}

}  // namespace

TEST(RANSACTest, UpdateFormulaCapAndFallback) {
    RANSAC r;
    r.successProbability = 0.99f;
    r.outlierRatioLimit = 0.9f;
    r.iterationCap = 0;
    // An outlier ratio of 0.5 leaves 0.5 cubed = 0.125 as the chance that a sample of three is
    // clean.
    r.update(0.5f);
    // ln(0.01) / ln(1 - 0.125) = 34.48 -> 34.
    const double expected = std::floor(double(std::log(1.0f - 0.99f)) / std::log(1.0 - 0.125) + 0.5);
    EXPECT_EQ(r.requiredIterations, uint32_t(expected));
    EXPECT_EQ(r.requiredIterations, 34u);
    // A cap of 0 above meant no cap; now 10 cuts the 34 iterations down.
    r.iterationCap = 10;
    r.update(0.5f);
    EXPECT_EQ(r.requiredIterations, 10u);
    // 0.95 lies above the outlier limit of 0.9, so the formula is bypassed in favour of the fixed
    // fallback count.
    r.update(0.95f);
    EXPECT_EQ(r.requiredIterations, 10u);  // fallback 1e9 capped
    r.iterationCap = 0;
    r.update(0.95f);
    EXPECT_EQ(r.requiredIterations, 1000000000u);
    EXPECT_FLOAT_EQ(r.outlierRatio, 0.95f);
}

TEST(AbsoluteOrientationTest, ExactSimilarityFromThreeAndManyPoints) {
    const Pose truth = rotationPose(0.7, 0.3, -1.0, 0.5, Vec3(0.5f, -2.0f, 3.0f));
    const float s = 1.7f;
    for (uint32_t n : {3u, 10u}) {
        std::vector<Vec3> A, B;
        for (uint32_t i = 0; i < n; ++i) {
            // The first three points are (-1, 0, 0), (0.1, 1, 1) and (1.2, 2, 0). They are not
            // collinear, so even the minimal set fixes the rotation.
            A.push_back(Vec3(float(i % 3) - 1.0f + 0.1f * float(i), float((i * 7) % 5) * 0.5f, float(i * i % 4)));
            B.push_back(apply(truth, s, A.back()));
        }
        std::vector<uint32_t> idx(n);
        for (uint32_t i = 0; i < n; ++i) idx[i] = i;
        AbsoluteOrientation<float> ao;
        Pose pose;
        float scale = 0;
        ASSERT_TRUE(ao.getSimilarity(A.data(), B.data(), idx.data(), n, pose, scale, true)) << n;
        EXPECT_NEAR(scale, s, 1e-4);
        EXPECT_LT(rotationError(pose, truth), 1e-4) << n << "\n" << pose << truth;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(pose.translation().getItem(k), truth.translation().getItem(k), 1e-3);
        float scale1 = 0;
        // With scale estimation off the result must be exactly 1, although the data were made with
        // 1.7. The pose is not compared, since it cannot match the truth then.
        ASSERT_TRUE(ao.getSimilarity(A.data(), B.data(), idx.data(), n, pose, scale1, false));
        EXPECT_EQ(scale1, 1.0f);
    }
}

TEST(AbsoluteOrientationTest, MirrorImageGivesProperRotation) {
    // B is A reflected in the x = 0 plane: no rotation reproduces it.
    const std::vector<Vec3> A = {Vec3(1, 0, 0), Vec3(0, 2, 0), Vec3(0, 0, 3), Vec3(1, 1, 1), Vec3(-2, 1, 0.5f)};
    std::vector<Vec3> B;
    for (const Vec3& a : A) B.push_back(Vec3(-a.getItem(0), a.getItem(1), a.getItem(2)));
    const uint32_t idx[5] = {0, 1, 2, 3, 4};
    AbsoluteOrientation<float> ao;
    Pose pose;
    float scale = 0;
    // The fit must succeed and return the nearest proper rotation. Scale and residual are not
    // checked because no exact answer exists.
    ASSERT_TRUE(ao.getSimilarity(A.data(), B.data(), idx, 5, pose, scale, true));
    EXPECT_NEAR(det(pose), 1.0, 1e-4);
}

// In these sets the rotation is not determined: about a line of points, for instance, any turn
// fits equally well.
TEST(AbsoluteOrientationTest, DegenerateSetsFail) {
    struct Case {
        const char* name;
        std::vector<Vec3> A;
    };
    const std::vector<Case> cases = {
        {"two points", {Vec3(0, 0, 0), Vec3(1, 0, 0)}},
        {"coincident", {Vec3(1, 1, 1), Vec3(1, 1, 1), Vec3(1, 1, 1)}},
        {"collinear", {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(2, 0, 0), Vec3(-1, 0, 0)}},
    };
    for (const Case& c : cases) {
        const uint32_t n = uint32_t(c.A.size());
        std::vector<uint32_t> idx(n);
        for (uint32_t i = 0; i < n; ++i) idx[i] = i;
        AbsoluteOrientation<float> ao;
        Pose pose;
        float scale = 0;
        // Each set is fitted to itself, so the identity would match perfectly and only the
        // geometry can cause the refusal.
        EXPECT_FALSE(ao.getSimilarity(c.A.data(), c.A.data(), idx.data(), n, pose, scale, true)) << c.name;
    }
}

TEST(AbsoluteOrientationTest, ShuffleStaysInRangeForFullRandRange) {
    // The host generator reaches RAND_MAX; every index must stay below the count.
    VkTest::LogCapture log;
    std::srand(7);
    for (uint32_t n : {5u, 17u, 100u}) {
        std::vector<uint32_t> v(n);
        for (uint32_t i = 0; i < n; ++i) v[i] = i;
        // The factor maps the largest rand() value to just under n - 0.1: for n = 5 the product
        // stays below 4.9, which truncates to index 4. Repeating on the same array lets a lost or
        // doubled entry persist until the check.
        for (int rep = 0; rep < 50; ++rep)
            AbsoluteOrientation<float>::shuffle(v.data(), n, (double(n) - 0.1) / (double(RAND_MAX) + 1.0));
        std::vector<int> seen(n, 0);
        for (uint32_t x : v) {
            ASSERT_LT(x, n);
            ++seen[x];
        }
        // Together with the range check, one occurrence per value proves that the shuffle only
        // permutes.
        for (int c : seen) EXPECT_EQ(c, 1);
    }
    EXPECT_EQ(log.asserts("idx<nNumIndices"), 0);
}

TEST(AbsoluteOrientationTest, RansacRecoversSimilarityWithOutliersAndNoise) {
    std::srand(1);
    const Pose truth = rotationPose(0.3, 0.0, 1.0, 0.2, Vec3(0.2f, -0.1f, 0.3f));
    const float s = 1.3f;
    // Places the points about five units ahead, so their depths stay positive and the projection
    // never divides by zero.
    const Pose cam = rotationPose(0.05, 1.0, 0.0, 0.0, Vec3(0.0f, 0.0f, 5.0f));
    const uint32_t n = 60;
    std::vector<Vec3> A, B;
    unsigned seed = 99;
    // A small generator with unsigned wraparound. The upper 24 bits of the state, divided by 2^24,
    // give values from -0.5 up to but not including 0.5.
    auto rnd = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1u << 24) - 0.5f;
    };
    std::vector<bool> outlier(n, false);
    for (uint32_t i = 0; i < n; ++i) {
        const Vec3 a(2 * rnd(), 2 * rnd(), 2 * rnd());
        A.push_back(a);
        Vec3 b = apply(truth, s, a) + Vec3(0.001f * rnd(), 0.001f * rnd(), 0.001f * rnd());
        // Marks 15 of the 60 points as outliers. They move by at least 1 in x, while the noise on
        // the others is at most 0.0005 per axis.
        if (i % 4 == 1) {
            b = b + Vec3(1.5f + rnd(), -1.0f + rnd(), rnd());
            outlier[i] = true;
        }
        B.push_back(b);
    }
    AbsoluteOrientation<float> ao;
    ao.inlierThreshold = 0.01f;
    Pose pose;
    float scale = 0;
    // No observations: they are the projections of B, as the loop detector uses it.
    ASSERT_TRUE(ao.getSimilarityRansac2D(A.data(), B.data(), nullptr, n, cam, pose, scale, 30));
    EXPECT_NEAR(scale, s, 0.01);
    EXPECT_LT(rotationError(pose, truth), 0.01);
    // Given null observations, the fit fills its own list with one projection per point.
    EXPECT_EQ(ao.obs2d.size(), n);
    uint32_t inl = 0;
    for (unsigned i = 0; i < ao.bestInliers.size(); ++i) {
        EXPECT_FALSE(outlier[ao.bestInliers[i]]);
        ++inl;
    }
    // Of the 45 good points at least 40 must be found, which leaves some room for the threshold
    // while the loop above admits no outlier.
    EXPECT_GE(inl, 40u);
}

TEST(AbsoluteOrientationTest, RansacWithCallerObservationsLeavesOwnListAlone) {
    std::srand(3);
    const Pose truth = rotationPose(0.2, 1.0, 1.0, 0.0, Vec3(0.1f, 0.0f, 0.2f));
    const Pose cam = rotationPose(0.0, 0.0, 0.0, 1.0, Vec3(0.0f, 0.0f, 4.0f));
    std::vector<Vec3> A, B;
    std::vector<Vec2> obs;
    // The remainders by 4 and 3 repeat together only after 12 steps, so the twelve points are
    // distinct.
    for (int i = 0; i < 12; ++i) {
        A.push_back(Vec3(float(i % 4) * 0.5f - 0.7f, float(i % 3) * 0.4f - 0.4f, float(i % 5) * 0.3f - 0.6f));
        B.push_back(apply(truth, 0.8f, A.back()));
        const Vec3 c = cam * B.back();
        // The same projection the fit would make itself: camera coordinates divided by depth.
        obs.push_back(Vec2(c.getItem(0) / c.getItem(2), c.getItem(1) / c.getItem(2)));
    }
    AbsoluteOrientation<float> ao;
    ao.inlierThreshold = 0.001f;
    Pose pose;
    float scale = 0;
    ASSERT_TRUE(ao.getSimilarityRansac2D(A.data(), B.data(), obs.data(), 12, cam, pose, scale, 0));
    // An empty list shows that the caller's observations were used in place and not copied into
    // the member.
    EXPECT_EQ(ao.obs2d.size(), 0u);
    EXPECT_NEAR(scale, 0.8f, 1e-3);
    // The data carry no noise, so the full set must lie within the tight threshold of 0.001.
    EXPECT_EQ(ao.bestInliers.size(), 12u);
}

TEST(AbsoluteOrientationTest, RansacRefusesTooFewPoints) {
    const std::vector<Vec3> A = {Vec3(0, 0, 1), Vec3(1, 0, 1), Vec3(0, 1, 1), Vec3(1, 1, 2)};
    AbsoluteOrientation<float> ao;
    Pose pose;
    // A marker value: a refused call must leave the caller's scale as it was. Direct fitting
    // accepts three points, so refusing four is a stricter rule of the RANSAC variant.
    float scale = 5;
    EXPECT_FALSE(ao.getSimilarityRansac2D(A.data(), A.data(), nullptr, 4, Pose(), pose, scale, 0));
    EXPECT_EQ(scale, 5);
}
