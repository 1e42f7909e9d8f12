// The reference keyframe's pose from a loop report: the six-pair minimum, the
// start from the report's transformation, the 2.5-pixel acceptance, the robust
// cut-off, a noisy keyframe with outliers recovered within the noise, and a
// pose the pairs do not pin down refused.
#include "LoopClosingScene.h"

#include "SLAM/Mapper/LoopClosing/LoopMapCorrection.h"

#include "AR/CV/Pose/PoseConstraintsHelper.h"

#include "VkTest/LogCapture.h"
#include "VkTest/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace MapOptimizerTest;
using LoopClosingTest::poseDistance;
using SLAM::Mapper::LoopMapCorrection;
typedef Relocator::ILoopDetector::Report Report;

namespace {

const float kFx = 500.0f;  // the scene's cameras

// The map part met again: points at their true places. The reference
// keyframe's own points carry its observations of the same places.
struct LoopScene {
    explicit LoopScene(const SLAM::Pose& truePose, const SLAM::Pose& storedPose) : truth(truePose) {
        reference = scene.addKeyframe(5, storedPose);
        other = scene.addKeyframe(1, Scene::truePose(1));
        report.status = Report::LOOP_FOUND;
        report.keyframeId = 5;
        report.transformation = AR::Math::SE3<float>();
        report.scale = 1.0f;
        report.numInliers = 0;
        report.numMatches = 0;
    }

    // One pair whose observation is the projection through `through` plus an offset (normalised units).
    void addPair(const AR::Math::Vec3F& X, const SLAM::Pose& through, float dx = 0.0f, float dy = 0.0f) {
        SLAM::SourceMapPoint* metAgain = scene.addPoint(X);
        const AR::Math::Vec3F c = through * X;
        SLAM::SourceMapPoint* own = scene.addPoint(reference->getInversePose() * vec(0.0f, 0.0f, 4.0f));
        const AR::Math::Vec2F plane(c.getItem(0) / c.getItem(2) + dx, c.getItem(1) / c.getItem(2) + dy);
        const SLAM::ObservationId obs = own->addObservation(reference, AR::Math::Vec2F(0.0f, 0.0f), plane, 0.25f);
        reference->addObservation(SLAM::SourceKeyframe::Observation(own->getId(), obs, true));
        AR::CV::Correspondence<unsigned int, unsigned int, float> pair;
        pair.object = metAgain->getId().uniqueId.get();
        pair.observation = own->getId().uniqueId.get();
        pair.metadata = 0.0f;
        report.inliers.push_back(pair);
    }

    Scene scene;
    SLAM::Pose truth;
    SLAM::SourceKeyframe* reference;
    SLAM::SourceKeyframe* other;
    Report report;
};

AR::Math::Vec3F spread(int i) {
    return vec(-1.5f + 0.37f * float(i % 9), -1.0f + 0.29f * float((i * 7) % 8), 4.0f + 0.31f * float((i * 5) % 7));
}

const SLAM::Pose kUnset(AR::Math::SO3<float>::exp(vec(0.3f, 0.3f, 0.3f)), vec(9.0f, 9.0f, 9.0f));

// Points that fill the view of a camera at `pose` at 2-3 m: six of them pin the pose down.
AR::Math::Vec3F wide(const SLAM::Pose& pose, int i) {
    const float x[8] = {-0.9f, 0.9f, -0.9f, 0.9f, 0.0f, -0.4f, 0.5f, 0.1f};
    const float y[8] = {-0.7f, -0.7f, 0.7f, 0.7f, 0.0f, 0.3f, -0.2f, 0.5f};
    const float z[8] = {2.0f, 2.6f, 3.0f, 2.2f, 2.5f, 2.8f, 2.1f, 2.4f};
    return pose.inverse() * vec(x[i % 8] * z[i % 8], y[i % 8] * z[i % 8], z[i % 8]);
}

TEST(ReferencePoseTest, SixUsablePairsRefineFiveFail) {
    const SLAM::Pose truth = Scene::truePose(3);
    struct Case {
        int pairs;
        int unusable;  // pairs whose own point has gone since the report
        bool ok;
    };
    const Case cases[] = {{5, 0, false}, {6, 0, true}, {7, 2, false}, {8, 2, true}};
    for (const Case& c : cases) {
        LoopScene s(truth, truth);
        for (int i = 0; i < c.pairs; ++i) s.addPair(wide(truth, i), truth);
        for (int i = 0; i < c.unusable; ++i)
            s.scene.map->removeMapPoint(SLAM::MapPointId(SLAM::MapPointId::UniqueId(s.report.inliers[i].observation)));
        LoopMapCorrection correction;
        SLAM::Pose out = kUnset;
        EXPECT_EQ(c.ok, correction.estimateReferenceKeyframeTransformation(s.scene.map, s.reference, s.report, out))
            << c.pairs << " " << c.unusable;
        if (c.ok) EXPECT_LT(poseDistance(truth, out), 1e-4) << c.pairs;
        else EXPECT_EQ(0.0, poseDistance(kUnset, out));
    }
}

TEST(ReferencePoseTest, NullKeyframeFails) {
    LoopScene s(Scene::truePose(2), Scene::truePose(2));
    LoopMapCorrection correction;
    SLAM::Pose out = kUnset;
    EXPECT_FALSE(correction.estimateReferenceKeyframeTransformation(s.scene.map, nullptr, s.report, out));
    EXPECT_EQ(0.0, poseDistance(kUnset, out));
}

TEST(ReferencePoseTest, StartsFromTheReportsTransformationOnTheCameraSide) {
    // The stored pose is off by a motion that the report names exactly: the
    // refinement starts at the answer and stays there.
    const SLAM::Pose stored = Scene::truePose(4);
    const AR::Math::SO3<float> Rr = AR::Math::SO3<float>::exp(vec(0.02f, -0.05f, 0.01f));
    const AR::Math::Vec3F tr = vec(0.1f, -0.05f, 0.2f);
    const float s = 1.5f;
    const SLAM::Pose cw = stored.inverse();
    const SLAM::Pose expected =
        SLAM::Pose(cw.rotation() * Rr, cw.rotation() * (tr * s) + cw.translation()).inverse();
    struct Case {
        bool identity;
    };
    for (const Case c : {Case{true}, Case{false}}) {
        const SLAM::Pose target = c.identity ? stored : expected;
        LoopScene scene(target, stored);
        for (int i = 0; i < 12; ++i) scene.addPair(spread(i), target);
        if (!c.identity) {
            scene.report.transformation = AR::Math::SE3<float>(Rr, tr);
            scene.report.scale = s;
        }
        LoopMapCorrection correction;
        LoopMapCorrection::ObservationPtrVector unused;
        SLAM::Pose out = kUnset;
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        ASSERT_TRUE(correction.estimateReferenceKeyframeTransformation(scene.scene.map, scene.reference, scene.report, out));
        EXPECT_LT(poseDistance(target, out), 2e-5) << c.identity;
        EXPECT_EQ(1, log.countStartingWith("AR INFO: LoopCloser::estimateReferenceKeyframeTransformation(): OLD pose for kf 5: "));
        EXPECT_EQ(2, log.countStartingWith("AR INFO: LoopCloser::estimateReferenceKeyframeTransformation(): NEW pose for kf 5: "));
        // The old pose is the keyframe's, which is not changed here.
        EXPECT_EQ(0.0, poseDistance(stored, scene.reference->getPose()));
    }
}

TEST(ReferencePoseTest, AcceptsUpToTwoAndAHalfPixels) {
    // Pairs of observations placed symmetrically about the true projection:
    // the refined pose stays at the truth and the error is the offset.
    const SLAM::Pose truth = Scene::truePose(2);
    struct Case {
        float pixels;
        bool ok;
    };
    const Case cases[] = {{2.4f, true}, {2.49f, true}, {2.51f, false}, {3.0f, false}};
    for (const Case& c : cases) {
        LoopScene s(truth, truth);
        const float d = c.pixels / kFx;
        for (int i = 0; i < 8; ++i) {
            s.addPair(spread(i), truth, d, 0.0f);
            s.addPair(spread(i), truth, -d, 0.0f);
        }
        LoopMapCorrection correction;
        SLAM::Pose out = kUnset;
        EXPECT_EQ(c.ok, correction.estimateReferenceKeyframeTransformation(s.scene.map, s.reference, s.report, out))
            << c.pixels;
    }
}

TEST(ReferencePoseTest, NotANumberErrorIsRejected) {
    const SLAM::Pose truth = Scene::truePose(2);
    LoopScene s(truth, truth);
    for (int i = 0; i < 8; ++i) s.addPair(spread(i), truth);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    s.addPair(spread(9), truth, nan, nan);
    LoopMapCorrection correction;
    SLAM::Pose out = kUnset;
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_ERROR);
    EXPECT_FALSE(correction.estimateReferenceKeyframeTransformation(s.scene.map, s.reference, s.report, out));
    EXPECT_EQ(0.0, poseDistance(kUnset, out));
}

TEST(ReferencePoseTest, RobustCutOffFollowsTheMedian) {
    struct Case {
        std::vector<float> squared;
        float expected;
    };
    auto formula = [](std::vector<float> e) {
        std::vector<float> sorted = e;
        std::sort(sorted.begin(), sorted.end());
        const double n = double(e.size());
        const double m = sorted[e.size() / 2];
        const double c = 4.6851 * 1.4826 * (1.0 + 5.0 / (2.0 * n - 6.0)) * std::sqrt(m);
        return float(c * c);
    };
    const std::vector<float> four = {0.04f, 0.01f, 0.09f, 0.16f};
    const std::vector<float> seven = {1e-6f, 4e-6f, 9e-6f, 2e-6f, 1e-4f, 3e-6f, 5e-6f};
    const Case cases[] = {{four, formula(four)}, {seven, formula(seven)}, {{0.1f, 0.2f, 0.3f}, 1e30f}, {{0.5f}, 1e30f}};
    for (const Case& c : cases) {
        AR::Common::Vector<float> e;
        for (float v : c.squared) e.push_back(v);
        EXPECT_FLOAT_EQ(c.expected, AR::CV::PoseConstraintsHelper::cutoffSquared(e, 0.0f)) << c.squared.size();
    }
}

TEST(ReferencePoseTest, NoisyPairsWithOutliersGiveThePoseWithinTheNoise) {
    const SLAM::Pose truth = Scene::truePose(6);
    // The report leaves the start a little off: a third of a degree, a centimetre.
    const SLAM::Pose stored = SLAM::Pose(AR::Math::SO3<float>::exp(vec(0.004f, -0.003f, 0.002f)), vec(0.01f, -0.008f, 0.006f)) * truth;
    LoopScene s(truth, stored);
    VkTest::Random random(17);
    int outliers = 0;
    for (int i = 0; i < 100; ++i) {
        const AR::Math::Vec3F X = truth.inverse() * vec(float(random.uniform(-2.0, 2.0)), float(random.uniform(-1.5, 1.5)),
                                                        float(random.uniform(3.0, 8.0)));
        if (i % 5 == 0) {
            s.addPair(X, truth, float(random.uniform(-0.1, 0.1)), float(random.uniform(-0.1, 0.1)));
            ++outliers;
        } else {
            s.addPair(X, truth, float(0.5 * random.gauss()) / kFx, float(0.5 * random.gauss()) / kFx);
        }
    }
    ASSERT_EQ(20, outliers);
    LoopMapCorrection correction;
    SLAM::Pose out = kUnset;
    // The error over all pairs, outliers included, is far above 2.5 pixels.
    EXPECT_FALSE(correction.estimateReferenceKeyframeTransformation(s.scene.map, s.reference, s.report, out));

    // Without the acceptance test in the way: the same pairs with the outliers
    // moved to 4.2 pixels, beyond the robust cut-off but within the acceptance of
    // the plain error, give the truth within the noise.
    LoopScene t(truth, stored);
    VkTest::Random again(17);
    for (int i = 0; i < 100; ++i) {
        const AR::Math::Vec3F X = truth.inverse() * vec(float(again.uniform(-2.0, 2.0)), float(again.uniform(-1.5, 1.5)),
                                                        float(again.uniform(3.0, 8.0)));
        if (i % 5 == 0) {
            again.uniform(0, 1);
            again.uniform(0, 1);
            t.addPair(X, truth, 3.0f / kFx, -3.0f / kFx);
        } else {
            t.addPair(X, truth, float(0.5 * again.gauss()) / kFx, float(0.5 * again.gauss()) / kFx);
        }
    }
    ASSERT_TRUE(correction.estimateReferenceKeyframeTransformation(t.scene.map, t.reference, t.report, out));
    const SLAM::Pose delta = out * truth.inverse();
    const AR::Math::Vector<float, 6> d = SLAM::Pose::ln(delta);
    for (int i = 0; i < 6; ++i) EXPECT_LT(std::fabs(d.getItem(i)), 3e-3f) << i;
}

TEST(ReferencePoseTest, APoseThePairsDoNotPinDownIsRefused) {
    // Points on one wall 2.08 m ahead. Turned 2.4 degrees about its x axis and
    // moved 87 mm along its y axis, the camera sees the wall's points where it
    // saw them, to first order in their height in the image: seen in a strip
    // across the view the pairs cannot tell the two poses apart, and a loop
    // closed on the turned pose bends the map round the loop; it is refused,
    // as is the true pose, which the same pairs do not pin down either. Seen
    // over the whole view the pairs do, and the true pose is accepted.
    const SLAM::Pose truth = Scene::truePose(2);
    const float depth = 2.08f;
    const float turn = 2.4f * 3.14159265f / 180.0f;
    const SLAM::Pose alias =
        SLAM::Pose(AR::Math::SO3<float>::exp(vec(turn, 0.0f, 0.0f)), vec(0.0f, turn * depth, 0.0f)) * truth;
    struct Case {
        float height;  // of the strip, normalised units
        bool fromTruth;
        bool ok;
    };
    for (const Case c : {Case{0.08f, false, false}, Case{0.08f, true, false}, Case{0.8f, true, true}}) {
        LoopScene s(truth, c.fromTruth ? truth : alias);
        VkTest::Random random(5);
        for (int i = 0; i < 40; ++i) {
            const float u = float(random.uniform(-0.5, 0.5));
            const float v = float(random.uniform(-0.5, 0.5)) * c.height;
            s.addPair(truth.inverse() * vec(u * depth, v * depth, depth), truth, float(0.3 * random.gauss()) / kFx,
                      float(0.3 * random.gauss()) / kFx);
        }
        LoopMapCorrection correction;
        SLAM::Pose out = kUnset;
        EXPECT_EQ(c.ok, correction.estimateReferenceKeyframeTransformation(s.scene.map, s.reference, s.report, out))
            << c.height << " " << c.fromTruth;
        if (c.ok) {
            const AR::Math::Vector<float, 6> d = SLAM::Pose::ln(out * truth.inverse());
            for (int i = 0; i < 6; ++i) EXPECT_LT(std::fabs(d.getItem(i)), 2e-3f) << i;
        } else {
            EXPECT_EQ(0.0, poseDistance(kUnset, out));
        }
    }
}

}  // namespace
