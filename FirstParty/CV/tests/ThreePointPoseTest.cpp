/*
 * Runs robust pose estimation on synthetic scenes whose pose and outliers are known.
 * Correspondences are first ranked by generateSortedIndices, and ransacInternal then works on the
 * same array, filling the pose and bestInliers. The remaining tests take single pieces alone: the
 * collinearity check, the ranking, the refusals, and the error of one correspondence under a given
 * pose.
 */
#include "AR/CV/Geometry/ThreePointPose.h"
#include "AR/CV/Pose/PoseRefiner.h"
#include "AR/CV/Pose/Correspondence.h"

#include "GeometryTestSupport.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace AR::CV;
using Vec2 = AR::Math::Vector<float, 2>;
using Vec3 = AR::Math::Vector<float, 3>;
using Pose = AR::Math::SE3<float>;

namespace {

using Corr = CVTest::PoseCorrespondence;
using TPP = ThreePointPose<float, float, Corr>;

// EXPECT_TRUE is used because the fatal ASSERT macros need a function that returns void.
Pose truthPose() {
    Pose p;
    AR::Math::Vector<float, 6> xi(0.2f, -0.1f, 0.3f, 0.1f, -0.2f, 0.15f);
    EXPECT_TRUE(PoseRefiner<float>::updatePoseFromDelta(p, xi));
    return p;
}

// Points are drawn in camera space and taken back through the inverse pose, which keeps their
// depth under control. The outlier flags run parallel to the result. An outlierEvery of 4 marks
// indices 0, 4, 8 and so on, 30 of 120; 0 marks none.
std::vector<Corr> makeScene(const Pose& truth, int n, int outlierEvery, std::vector<bool>& outlier) {
    std::vector<Corr> corrs;
    // The seed is fixed so that repeated runs see the same scene; the multiplication relies on
    // unsigned wrap-around.
    unsigned seed = 5;
    auto rnd = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        // Dropping 8 bits leaves 24, which a float holds exactly, so the value lies in [-0.5,
        // 0.5).
        return float(seed >> 8) / float(1u << 24) - 0.5f;
    };
    outlier.assign(size_t(n), false);
    for (int i = 0; i < n; ++i) {
        Corr c;
        // Points in front of the true camera.
        const Vec3 pc(2.0f * rnd(), 1.5f * rnd(), 4.0f + 2.0f * rnd());
        // The depth of pc lies between 3 and 5. Applying truth to obj() gives pc back up to
        // rounding.
        c.obj() = truth.inverse() * pc;
        // The noise is at most 0.00025 on each axis, well below the inlierThreshold of 0.005 set
        // in the tests.
        c.obs() = Vec2(pc.getItem(0) / pc.getItem(2) + 0.0005f * rnd(), pc.getItem(1) / pc.getItem(2) + 0.0005f * rnd());
        if (outlierEvery > 0 && i % outlierEvery == 0) {
            c.obs() = Vec2(0.8f * rnd(), 0.8f * rnd());
            outlier[size_t(i)] = true;
        }
        // Strengths cycle through 0 to 6. As 4 and 7 share no factor, outliers at every fourth
        // index occur at all strengths, and ranking alone cannot remove them.
        c.meta().strength = uint32_t(i % 7);
        c.meta().pointId = uint32_t(i);
        c.meta().camId = uint32_t(i);
        corrs.push_back(c);
    }
    return corrs;
}

}  // namespace

TEST(ThreePointPoseTest, CheckCollinearityCases) {
    struct Case {
        Vec2 a, b, c;
        float cosLimit, minDistSq;
        bool expected;
    };
    // True means the points are usable. 0.9961947 is the cosine of 5 degrees, so a 1.4-degree
    // spread is refused. In the last row the squared distance is 1e-8, below the 1e-6 minimum.
    const Case cases[] = {
        {Vec2(0, 0), Vec2(1, 0), Vec2(0, 1), 0.9961947f, 1e-6f, true},
        {Vec2(0, 0), Vec2(1, 0), Vec2(2, 0.05f), 0.9961947f, 1e-6f, false},  // about 1.4 degrees
        {Vec2(0, 0), Vec2(1, 0), Vec2(2, 0.05f), 1.0f, 1e-6f, true},        // test disabled
        {Vec2(0, 0), Vec2(0.0001f, 0), Vec2(0, 1), 0.9961947f, 1e-6f, false},  // too close
    };
    for (const Case& c : cases) EXPECT_EQ(checkCollinearity<float>(c.a, c.b, c.c, c.cosLimit, c.minDistSq), c.expected);
}

TEST(ThreePointPoseTest, SortedIndicesByFallingStrength) {
    std::vector<Corr> c(6);
    const uint32_t s[6] = {3, 9, 3, 0, 9, 5};
    for (int i = 0; i < 6; ++i) c[size_t(i)].meta().strength = s[i];
    TPP t;
    t.generateSortedIndices(c.data(), 6, 4096, 20);
    std::vector<uint32_t> got;
    for (uint32_t i = 0; i < t.sortedIndices.size(); ++i) got.push_back(t.sortedIndices[i]);
    // Strength 9 is at 1 and 4, then 5 at 5, 3 at 0 and 2, and 0 at 3. Equal strengths keep their
    // rising index order.
    EXPECT_EQ(got, (std::vector<uint32_t>{1, 4, 5, 0, 2, 3}));
}

TEST(ThreePointPoseTest, RecoversPoseWithOutliers) {
    const Pose truth = truthPose();
    std::vector<bool> outlier;
    const std::vector<Corr> corrs = makeScene(truth, 120, 4, outlier);
    TPP t;
    t.inlierThreshold = 0.005f;
    t.minSampleDistance = 0.005f;
    t.generateSortedIndices(corrs.data(), uint32_t(corrs.size()), 4096, 20);
    Pose pose;
    const uint32_t n = uint32_t(corrs.size());
    // The last argument comes to 60 here: 120 / 8 is 15, raised to 60 and capped by n.
    ASSERT_TRUE(t.ransacInternal(corrs.data(), pose, std::min(n, std::max(n / 8, 60u))));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(pose.translation().getItem(i), truth.translation().getItem(i), 0.02);
        for (size_t j = 0; j < 3; ++j) EXPECT_NEAR(pose.rotation().getItem(i, j), truth.rotation().getItem(i, j), 0.01);
    }
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < t.bestInliers.size(); ++i) {
        // bestInliers holds indices into the correspondence array, not ranks in sortedIndices.
        // They must rise strictly, which also rules out duplicates.
        wrong += outlier[t.bestInliers[i]] ? 1 : 0;
        if (i > 0) {
            EXPECT_LT(t.bestInliers[i - 1], t.bestInliers[i]);
        }
    }
    EXPECT_EQ(wrong, 0u);
    // 90 correspondences are not outliers. Requiring 80 also shows that inliers are counted beyond
    // the 60 passed above.
    EXPECT_GE(t.bestInliers.size(), 80u);

    // filterById: two correspondences with the same point never both count.
    std::vector<Corr> dup = corrs;
    // Halving makes neighbours share an id: 0 and 1 become 0, 2 and 3 become 1. The camera ids
    // stay unique, so only the point ids can clash.
    for (Corr& c : dup) c.meta().pointId = c.meta().pointId / 2;
    TPP f;
    f.inlierThreshold = 0.005f;
    f.filterById = true;
    f.maxPointId = 120;
    f.maxCamId = 120;
    f.generateSortedIndices(dup.data(), n, 4096, 20);
    Pose p2;
    f.ransacInternal(dup.data(), p2, 60);
    for (uint32_t i = 0; i < f.bestInliers.size(); ++i)
        for (uint32_t j = i + 1; j < f.bestInliers.size(); ++j)
            EXPECT_NE(dup[f.bestInliers[i]].meta().pointId, dup[f.bestInliers[j]].meta().pointId);
}

// Unset (all-ones) ids pass the id filter and claim nothing: such a
// correspondence is judged by its geometry alone and no id set is indexed.
TEST(ThreePointPoseTest, FilterByIdPassesOverUnsetIds) {
    std::vector<bool> outlier;
    std::vector<Corr> corrs = makeScene(truthPose(), 60, 0, outlier);
    for (uint32_t i = 0; i < 10; ++i) corrs[i].meta().pointId = 0xFFFFFFFFu;
    for (uint32_t i = 10; i < 20; ++i) corrs[i].meta().camId = 0xFFFFFFFFu;
    TPP t;
    t.inlierThreshold = 0.005f;
    t.filterById = true;
    // The ids run from 0 to 59, so the limit is the largest id itself, not a count.
    t.maxPointId = 59;
    t.maxCamId = 59;
    // Capturing starts before the ranking, so an assert raised there or in the search is counted.
    VkTest::LogCapture log;
    t.generateSortedIndices(corrs.data(), 60, 4096, 20);
    Pose pose;
    ASSERT_TRUE(t.ransacInternal(corrs.data(), pose, 60));
    EXPECT_EQ(log.allAsserts(), 0);
    uint32_t unset = 0;
    for (uint32_t i = 0; i < t.bestInliers.size(); ++i) unset += t.bestInliers[i] < 20 ? 1 : 0;
    EXPECT_EQ(unset, 20u);
    EXPECT_EQ(t.bestInliers.size(), 60u);
}

TEST(ThreePointPoseTest, RefusesBadPoolsAndFewCorrespondences) {
    std::vector<bool> outlier;
    const std::vector<Corr> corrs = makeScene(truthPose(), 20, 0, outlier);
    TPP t;
    t.generateSortedIndices(corrs.data(), 20, 4096, 20);
    Pose pose;
    // A sample needs three correspondences, so 2 is too few; 21 exceeds the 20 that were ranked.
    EXPECT_FALSE(t.ransacInternal(corrs.data(), pose, 2));
    EXPECT_FALSE(t.ransacInternal(corrs.data(), pose, 21));
    // Run ends (iteration cap) before enough inliers: minInliers above n.
    t.minInliers = 25;
    t.maxIterations = 30;
    t.minIterations = 0;
    EXPECT_FALSE(t.ransacInternal(corrs.data(), pose, 20));
}

TEST(ThreePointPoseTest, EvaluatePoseDepthAndViewDirection) {
    TPP t;
    Corr c;
    c.obj() = Vec3(0, 0, 2);
    c.obs() = Vec2(0.1f, 0);
    float e2 = 0;
    ASSERT_TRUE(t.evaluatePose(c, Pose(), e2));
    EXPECT_NEAR(e2, 0.01f, 1e-7);
    // This point also projects to (0, 0), so its image error would be the same as before; the
    // refusal comes from its small depth.
    c.obj() = Vec3(0, 0, 0.005f);
    EXPECT_FALSE(t.evaluatePose(c, Pose(), e2));
    // Mapped from the opposite side: cos = -1 < viewDirCos.
    c.obj() = Vec3(0, 0, 2);
    c.meta().hasViewDir = true;
    c.meta().viewDir = Vec3(0, 0, 1);
    EXPECT_FALSE(t.evaluatePose(c, Pose(), e2));
    // The direction from the point at depth 2 back to the camera is (0, 0, -1), so the cosine is
    // now 1.
    c.meta().viewDir = Vec3(0, 0, -1);
    EXPECT_TRUE(t.evaluatePose(c, Pose(), e2));
}
