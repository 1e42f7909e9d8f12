// Relocalisation of a frame: option checks, the matching count, the
// conversion into pose-estimation correspondences and the RANSAC pose per
// target on synthetic geometry with a known camera pose.
#include "FeatureSetTestSupport.h"

#include "Relocator/ConfigDefault.h"
#include "Relocator/Relocator.h"

#include "AR/CV/Pose/PoseRefiner.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using Relocator::FeatureCam;
using Relocator::FeatureCorrespondence;
using Relocator::FeatureCorrespondenceVector;
using Relocator::FeatureDB;
using Relocator::Keyframe;
using Relocator::Target;
using Relocator::TargetIdentifier;
using AR::Math::Vec2F;
using AR::Math::Vec3F;
typedef AR::Math::SE3<float> SE3F;

// Moves the identity pose by a six-component delta whose magnitudes are fixed and scaled by a, b
// and c. For example (1, 1, 1) gives (0.1, -0.05, 0.2, 0.05, -0.1, 0.08), so changed signs give
// clearly different poses of similar size. The check is an EXPECT because gtest's ASSERT macros
// cannot be used in a function that returns a value.
SE3F truthPose(float a, float b, float c) {
    SE3F p;
    AR::Math::Vector<float, 6> xi(0.1f * a, -0.05f * b, 0.2f * c, 0.05f * a, -0.1f * b, 0.08f * c);
    EXPECT_TRUE(AR::CV::PoseRefiner<float>::updatePoseFromDelta(p, xi));
    return p;
}

// The tests enter at two depths. Some call relocate() on a blank frame to see which stage refuses
// it, others fill getTargetCorrespondences() by hand and call getPose(), which leaves extraction
// and matching out. gtest builds a new fixture for each test, so relocator, features and random
// sequence start afresh.
class RelocateTest : public testing::Test {
protected:
    void SetUp() override {
        Relocator::ConfigDefault().set(config);
        ASSERT_TRUE(relocator.init(config));
        pyramid.setNumLevels(1);
        pyramid.level(0).allocPixels(AR::CV::PixelPos(640, 480), AR::Common::MEMORY_ALIGNMENT_16);
        // Clears by stride rather than width, so row padding is zeroed too. The frame is uniformly
        // black, and tests that hand it to relocate() count on matching to fail.
        std::memset(pyramid.level(0).pixels(), 0, size_t(pyramid.level(0).getStride()) * 480);
    }
    Relocator::FeatureSet& set() { return *relocator.getFeatureSet(); }

    // A target whose one keyframe sees n map points; camera features in
    // `cams` observe them from the map-to-camera pose `truth`.
    Target* posedTarget(const TargetIdentifier& id, uint32_t n, const SE3F& truth, uint32_t camOffset) {
        // The keyframe is filled completely before it is handed to the target, and the fixture
        // does not delete it afterwards. The caller must keep camOffset + n within the 400 entries
        // of cams.
        Target* t = set().addTarget(id, "t");
        EXPECT_NE(t, nullptr);
        Keyframe* k = new Keyframe();
        k->keyframeId = 7;
        k->camera = RelocatorTest::pinhole();
        // The keyframe stands exactly where the camera stands. It stores the camera-to-map pose,
        // hence the inverse of truth.
        k->pose = truth.inverse();
        k->features.resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            // Points are drawn in the camera frame at depths of 3 to 6, so each lies in front of
            // the camera and the division by depth below is well defined. They are then carried
            // into the map with the inverse pose.
            const Vec3F pc(uniform(-1.5f, 1.5f), uniform(-1.0f, 1.0f), uniform(3.0f, 6.0f));
            const Vec3F X = truth.inverse() * pc;
            // Ids start at 100, which leaves the slots below without a position. The conversion
            // test relies on that with id 50.
            t->points.setPos(100 + i, X);
            FeatureDB& f = k->features[i];
            f.keyframeId = 7;
            f.featureIndex = uint16_t(i);
            f.targetSlot = t->id.slot;
            f.targetUniqueId = t->id.uniqueId;
            f.mapPointId = 100 + i;
            f.inlier = 1;
            FeatureCam& c = cams[camOffset + i];
            // The observation is the exact projection onto the plane at depth 1, without noise or
            // pixel units. A point at (1.5, -0.9, 3) is seen at (0.5, -0.3).
            c.undistortedPos = Vec2F(pc.getItem(0) / pc.getItem(2), pc.getItem(1) / pc.getItem(2));
            c.id = camOffset + i;
        }
        t->addKeyframe(7, k);
        return t;
    }
    // Pairs the first n stored features with the camera features that truly observe them. Entries
    // hold pointers into the keyframe and into cams, so a later change to a camera feature shows
    // through lists already built. n must not exceed the number given to posedTarget().
    FeatureCorrespondenceVector correspondences(Target* t, uint32_t n, uint32_t camOffset) {
        FeatureCorrespondenceVector list;
        const Keyframe* k = t->getKeyframe(7);
        for (uint32_t i = 0; i < n; ++i) {
            FeatureCorrespondence c{};
            c.object = &k->features[i];
            c.observation = &cams[camOffset + i];
            c.metadata.distance = 0.1f;
            list.push_back(c);
        }
        return list;
    }
    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    // Largest absolute difference over the three translation components and nine rotation entries,
    // so one bound limits both parts of the pose.
    static double poseError(const SE3F& a, const SE3F& b) {
        double e = 0;
        for (int r = 0; r < 3; ++r) {
            e = std::max(e, double(std::fabs(a.translation().getItem(r) - b.translation().getItem(r))));
            for (int c = 0; c < 3; ++c)
                e = std::max(e, double(std::fabs(a.rotation().getItem(r, c) - b.rotation().getItem(r, c))));
        }
        return e;
    }

    Relocator::Config_Vesko config;
    Relocator::Relocator relocator;
    AR::CV::ImagePyramid<unsigned char, 8> pyramid;
    // The fixed seed makes each test draw its own repeatable sequence. An extra draw early in a
    // test shifts the values that follow it.
    std::mt19937 rng{11};
    // Sized once and not resized by the tests, because correspondences keep pointers to its
    // elements.
    std::vector<FeatureCam> cams = std::vector<FeatureCam>(400);
};

TEST_F(RelocateTest, WithoutCameraTheFrameIsRefused) {
    VkTest::LogCapture log;
    EXPECT_FALSE(relocator.relocate(pyramid));
    EXPECT_EQ(log.countExactly("AR WARNING: Relocator::relocate cannot relocate with uninitialized camera"), 1);
}

TEST_F(RelocateTest, PruningDumpWithAnyFilterIsRefusedBeforeExtraction) {
    // The case without filters has to get past the camera check to reach matching.
    relocator.getCamera() = RelocatorTest::pinhole();
    struct Case {
        bool voting, duplicates, orientation, filterById, refused;
    };
    // One filter at a time shows that each is enough for refusal. The last row has none and gets
    // as far as matching. relocate() returns false in all five, so only the log tells the two
    // outcomes apart.
    const Case cases[] = {{true, false, false, false, true},
                          {false, true, false, false, true},
                          {false, false, true, false, true},
                          {false, false, false, true, true},
                          {false, false, false, false, false}};
    for (const Case& c : cases) {
        // The same configuration object serves all cases, so each flag is written every time and
        // nothing carries over from the previous row.
        Relocator::Config_Vesko& cfg = relocator.getConfiguration();
        cfg.Features.dumpCorrespondenceData = true;
        cfg.Features.useCenterPointVoting = c.voting;
        cfg.Features.filterDuplicates = c.duplicates;
        cfg.Features.filterByOrientation = c.orientation;
        cfg.PoseEstimator.ransacFilterById = c.filterById;
        VkTest::LogCapture log;
        EXPECT_FALSE(relocator.relocate(pyramid));
        EXPECT_EQ(log.countExactly(
                      "AR ERROR: Relocator::relocate() - tried to generate pruning data with incompatible options"),
                  c.refused ? 1 : 0);
        EXPECT_EQ(log.countExactly("AR ERROR: matchFeatures failed"), c.refused ? 0 : 1);
    }
}

TEST_F(RelocateTest, WithoutNFTFeaturesMatchingAlwaysFails) {
    relocator.getCamera() = RelocatorTest::pinhole();
    relocator.getConfiguration().Features.useNFT4Features = false;
    Target* t = set().addTarget(TargetIdentifier(1, 0), "t");
    Keyframe* k = RelocatorTest::randomKeyframe(rng, 1, 40);
    t->addKeyframe(1, k);
    ASSERT_TRUE(set().activateTarget(TargetIdentifier(1, 0)));
    // Both sides hold 40 features, so the empty result is not due to missing input.
    for (uint32_t i = 0; i < 40; ++i) relocator.getCameraFeatures().push_back(FeatureCam());
    EXPECT_FALSE(relocator.matchFeatures(set()));
    EXPECT_EQ(relocator.getCorrespondences().size(), 0u);
    // Capture starts after the direct matchFeatures() call, so the count covers relocate() alone.
    VkTest::LogCapture log;
    EXPECT_FALSE(relocator.relocate(pyramid));
    EXPECT_EQ(log.countExactly("AR ERROR: matchFeatures failed"), 1);
}

// Camera features copied from stored ones each find exactly their original.
TEST_F(RelocateTest, MatchingNeedsTwentyFiveCorrespondences) {
    Target* t = set().addTarget(TargetIdentifier(1, 0), "t");
    Keyframe* k = RelocatorTest::randomKeyframe(rng, 1, 200);
    for (uint32_t i = 0; i < 200; ++i) {
        k->features[i].keyframeId = 1;
        k->features[i].featureIndex = uint16_t(i);
        k->features[i].targetSlot = t->id.slot;
        k->features[i].targetUniqueId = t->id.uniqueId;
    }
    t->addKeyframe(1, k);
    ASSERT_TRUE(set().activateTarget(TargetIdentifier(1, 0)));
    struct Case {
        uint32_t copies;
        bool ok;
    };
    // 24 and 25 sit on either side of the limit, which is inclusive.
    for (const Case& c : {Case{24, false}, Case{25, true}, Case{60, true}}) {
        Relocator::FeatureCamVector& features = relocator.getCameraFeatures();
        // The camera features stay in the relocator between cases and would otherwise add up.
        features.clear();
        for (uint32_t i = 0; i < c.copies; ++i) {
            FeatureCam f;
            f.descriptor = k->features[i].descriptor;
            f.orientation = k->features[i].orientation;
            f.id = i;
            features.push_back(f);
        }
        VkTest::LogCapture log;
        EXPECT_EQ(relocator.matchFeatures(set()), c.ok) << c.copies;
        // Falling short of the limit does not empty the list: the 24 matches are still there after
        // matchFeatures() returned false.
        ASSERT_EQ(relocator.getCorrespondences().size(), c.copies);
        std::vector<int> seen(c.copies, 0);
        for (const FeatureCorrespondence& m : relocator.getCorrespondences()) {
            // Camera feature i was copied from stored feature i, so equal numbers mean the right
            // original was found. The tally below rules out a feature matched twice or not at all.
            EXPECT_EQ(m.obj()->featureIndex, m.obs()->id);
            EXPECT_NEAR(m.meta().distance, 0.0f, 1e-5f);
            ++seen[m.obs()->id];
        }
        for (int s : seen) EXPECT_EQ(s, 1);
        EXPECT_EQ(log.countExactly("AR INFO: AFTER: " + std::to_string(c.copies) +
                                   " elements in feature correspondance"),
                  1);
    }
}

TEST_F(RelocateTest, ConversionRanksByDistanceAndPointsTowardTheKeyframe) {
    const SE3F truth = truthPose(1, 1, 1);
    Target* t = posedTarget(TargetIdentifier(1, 0), 5, truth, 0);
    FeatureCorrespondenceVector list = correspondences(t, 5, 0);
    struct Case {
        float distance;
        uint32_t strength;
    };
    // Strength falls as distance grows. The four rows fit 1050 - 512 * distance to the nearest
    // whole number: 0.125 takes off 64 and gives 986, 0.1 takes off 51.2 and gives 999.
    for (const Case& c : {Case{0.125f, 986}, Case{0.0f, 1050}, Case{0.1f, 999}, Case{2.0f, 26}}) {
        list[0].metadata.distance = c.distance;
        Relocator::Relocator::PoseCorrespondence p{};
        ASSERT_TRUE(Relocator::Relocator::convertCorrespondence(list[0], p, *t));
        EXPECT_EQ(p.meta().strength, c.strength) << c.distance;
        EXPECT_EQ(p.meta().pointId, 100u);
        EXPECT_EQ(p.meta().camId, 0u);
        ASSERT_TRUE(p.meta().hasViewDir);
        const Vec3F X = t->points.getPoints()[100].position;
        // The translation of the inverse pose is the keyframe's camera centre in the map. The
        // expected direction runs from the point to that centre at unit length.
        const Vec3F toCam = truth.inverse().translation() - X;
        const float len = std::sqrt(dot(toCam, toCam));
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(p.meta().viewDir.getItem(i), toCam.getItem(i) / len, 1e-5f);
    }
    // Keyframe unknown: converted without a direction.
    FeatureDB lost = *list[1].obj();
    lost.keyframeId = 99;
    FeatureCorrespondence c = list[1];
    // c points at the local copy, so later edits to lost take effect without touching the stored
    // feature.
    c.object = &lost;
    Relocator::Relocator::PoseCorrespondence p{};
    EXPECT_TRUE(Relocator::Relocator::convertCorrespondence(c, p, *t));
    EXPECT_FALSE(p.meta().hasViewDir);
    // Beyond the store, and a stored slot without a position.
    for (uint32_t pid : {t->points.size(), 50u}) {
        // The keyframe is still unknown here, but that alone was accepted above, so the refusal
        // comes from the point.
        lost.mapPointId = pid;
        EXPECT_FALSE(Relocator::Relocator::convertCorrespondence(c, p, *t)) << pid;
    }
}

TEST_F(RelocateTest, InlierThresholdIsFivePixelsOfTheLargerFocalLength) {
    struct Case {
        float fx, fy, threshold;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The limit is in normalised image units: 5 / 500 = 0.01 whichever axis holds the 500. With a
    // NaN in x the y focal length is used, giving 5 / 400 = 0.0125.
    for (const Case& c : {Case{500, 400, 0.01f}, Case{400, 500, 0.01f}, Case{nan, 400, 5.0f / 400}}) {
        AR::CV::Camera<float> cam = RelocatorTest::pinhole();
        cam.focalLength = Vec2F(c.fx, c.fy);
        // There are no correspondences, so no pose results, yet the solver limits have been set by
        // the time getPose() returns.
        EXPECT_FALSE(relocator.getPose(cam));
        EXPECT_FLOAT_EQ(relocator.getSolver().inlierThreshold, c.threshold);
        EXPECT_FLOAT_EQ(relocator.getSolver().minSampleDistance, c.threshold);
    }
}

// minInliers 18: a target needs 21 correspondences to be tried.
TEST_F(RelocateTest, TwentyOneCorrespondencesPoseATargetAndTwentyDoNot) {
    const SE3F truth = truthPose(1, -1, 0.5f);
    Target* t = posedTarget(TargetIdentifier(1, 0), 21, truth, 0);
    for (uint32_t n : {20u, 21u}) {
        relocator.getTargetCorrespondences().clear();
        relocator.getTargetCorrespondences()[TargetIdentifier(1, 0)] = correspondences(t, n, 0);
        const bool posed = relocator.getPose(RelocatorTest::pinhole());
        EXPECT_EQ(posed, n == 21) << n;
        if (!posed) continue;
        ASSERT_EQ(relocator.getRelocatedPoses().size(), 1u);
        // Relocated poses are map-to-camera like truth, so they compare without inversion.
        EXPECT_LT(poseError(relocator.getRelocatedPoses()[0].second, truth), 1e-3);
        EXPECT_EQ(relocator.getPoseEstimationInliers().size(), 21u);
        EXPECT_FLOAT_EQ(relocator.getInlierRatio(), 1.0f);
    }
}

TEST_F(RelocateTest, OutliersAreLeftOutAndRunsOfOneCameraFeatureCountOnce) {
    const SE3F truth = truthPose(-1, 1, 1);
    Target* t = posedTarget(TargetIdentifier(1, 0), 60, truth, 0);
    FeatureCorrespondenceVector base = correspondences(t, 60, 0);
    // Features 40..59 observe wrong places; 0..9 twice in a row with a second map point.
    for (uint32_t i = 40; i < 60; ++i) cams[i].undistortedPos = Vec2F(uniform(-0.5f, 0.5f), uniform(-0.4f, 0.4f));
    FeatureCorrespondenceVector list;
    for (uint32_t i = 0; i < 60; ++i) {
        list.push_back(base[i]);
        // The same entry is pushed again right behind itself, giving 70 entries for 60 camera
        // features.
        if (i < 10) list.push_back(base[i]);
    }
    relocator.getTargetCorrespondences()[TargetIdentifier(1, 0)] = list;
    ASSERT_TRUE(relocator.getPose(RelocatorTest::pinhole()));
    EXPECT_LT(poseError(relocator.getRelocatedPoses()[0].second, truth), 1e-3);
    const auto& ids = relocator.getPoseEstimationInliers();
    ASSERT_EQ(ids.size(), 40u);
    for (uint32_t i = 0; i < 40; ++i) {
        // Inliers come out in list order with repeats merged: ids 100 to 139, 40 and not 50.
        EXPECT_EQ(ids[i], 100 + i);
        const Vec3F X = t->points.getPoints()[100 + i].position;
        for (int j = 0; j < 3; ++j) EXPECT_EQ(relocator.getPoseEstimationInlierPos3Ds()[i].getItem(j), X.getItem(j));
    }
    // The denominator is the 60 distinct camera features, not the 70 entries.
    EXPECT_FLOAT_EQ(relocator.getInlierRatio(), 40.0f / 60.0f);
}

TEST_F(RelocateTest, TwoTargetsArePosedInIdentifierOrderAndShareTheInlierLists) {
    const SE3F truthA = truthPose(1, 1, 1), truthB = truthPose(-1, 0.5f, -1);
    Target* b = posedTarget(TargetIdentifier(5, 0), 30, truthB, 0);
    // The second target uses camera features from 100 on, clear of the first target's 0 to 29. The
    // higher identifier is added first, so the order of the poses cannot come from insertion.
    Target* a = posedTarget(TargetIdentifier(2, 0), 25, truthA, 100);
    relocator.getTargetCorrespondences()[TargetIdentifier(5, 0)] = correspondences(b, 30, 0);
    relocator.getTargetCorrespondences()[TargetIdentifier(2, 0)] = correspondences(a, 25, 100);
    ASSERT_TRUE(relocator.getPose(RelocatorTest::pinhole()));
    const auto& poses = relocator.getRelocatedPoses();
    ASSERT_EQ(poses.size(), 2u);
    EXPECT_TRUE(poses[0].first == TargetIdentifier(2, 0));
    EXPECT_TRUE(poses[1].first == TargetIdentifier(5, 0));
    EXPECT_LT(poseError(poses[0].second, truthA), 1e-3);
    EXPECT_LT(poseError(poses[1].second, truthB), 1e-3);
    // All points of both targets are inliers: 25 + 30.
    EXPECT_EQ(relocator.getPoseEstimationInliers().size(), 55u);
    // Both targets' inliers over the second target's keypoints: above 1, as the
    // ratio is defined for one posed target.
    EXPECT_FLOAT_EQ(relocator.getInlierRatio(), 55.0f / 30.0f);
}

TEST_F(RelocateTest, AFailedFrameKeepsTheRatioButEmptiesTheResults) {
    const SE3F truth = truthPose(1, 1, -1);
    Target* t = posedTarget(TargetIdentifier(1, 0), 30, truth, 0);
    relocator.getTargetCorrespondences()[TargetIdentifier(1, 0)] = correspondences(t, 30, 0);
    ASSERT_TRUE(relocator.getPose(RelocatorTest::pinhole()));
    EXPECT_FLOAT_EQ(relocator.getInlierRatio(), 1.0f);
    relocator.getCamera() = RelocatorTest::pinhole();
    // Makes matching fail, so relocate() ends before a new pose could replace the earlier results.
    relocator.getConfiguration().Features.useNFT4Features = false;
    EXPECT_FALSE(relocator.relocate(pyramid));
    EXPECT_EQ(relocator.getRelocatedPoses().size(), 0u);
    EXPECT_EQ(relocator.getPoseEstimationInliers().size(), 0u);
    EXPECT_EQ(relocator.getPoseEstimationInlierPos3Ds().size(), 0u);
    EXPECT_FLOAT_EQ(relocator.getInlierRatio(), 1.0f);
}

// A point missing from the store leaves all-ones ids, which the id filter passes over.
TEST_F(RelocateTest, FilterByIdPassesOverUnconvertedCorrespondences) {
    const SE3F truth = truthPose(0.5f, 1, 1);
    Target* t = posedTarget(TargetIdentifier(1, 0), 40, truth, 0);
    FeatureCorrespondenceVector list = correspondences(t, 40, 0);
    FeatureDB missing = *list[3].obj();
    // Far beyond any id stored here, so conversion fails for this one entry. The altered copy must
    // outlive the getPose() call, as the list only points at it.
    missing.mapPointId = 5000000;
    list[3].object = &missing;
    relocator.getConfiguration().PoseEstimator.ransacFilterById = true;
    relocator.getTargetCorrespondences()[TargetIdentifier(1, 0)] = list;
    VkTest::LogCapture log;
    ASSERT_TRUE(relocator.getPose(RelocatorTest::pinhole()));
    // The failed conversion is reported once and the run goes on with the other 39, which all
    // become inliers.
    EXPECT_EQ(log.asserts("success == true"), 1);
    EXPECT_EQ(log.asserts("corr.meta().pointId != (size_t)-1"), 0);
    EXPECT_LT(poseError(relocator.getRelocatedPoses()[0].second, truth), 1e-3);
    EXPECT_EQ(relocator.getPoseEstimationInliers().size(), 39u);
}

TEST_F(RelocateTest, TargetsTheSetNoLongerHoldsAreSkipped) {
    const SE3F truth = truthPose(1, 1, 1);
    Target* t = posedTarget(TargetIdentifier(1, 0), 30, truth, 0);
    // The entries are sound and 30 would be enough for a pose, but they are filed under an
    // identifier that was not added to the set. The map key decides which target is looked up.
    relocator.getTargetCorrespondences()[TargetIdentifier(3, 0)] = correspondences(t, 30, 0);
    EXPECT_FALSE(relocator.getPose(RelocatorTest::pinhole()));
    EXPECT_EQ(relocator.getRelocatedPoses().size(), 0u);
}

}  // namespace
