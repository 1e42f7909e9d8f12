// The depth-keyframe structure on keyframes of a box room: the observations of
// pairs that align and of pairs that cannot, the solve from perturbed poses
// back to the true relative poses, the exit flag, the pair cache across runs
// and generations, and its size for keyframe ids far apart.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AR/Common/Logger.h"
#include "ICPKeyframeScene.h"
#include "SLAM/Mapper/ICPBundleAdjuster/SFMD.h"
#include "VkTest/LogCapture.h"

namespace SLAM {
namespace Mapper {
namespace {

using SlamICPTest::ICPKeyframeScene;

using SlamICPTest::kDegree;
using SlamICPTest::kEstimateStart;

class SFMDTest : public ::testing::Test {
protected:
    SFMDTest() : quiet(AR::Common::Logger::LEVEL_WARNING), sfmd(scene.config, SFMD::DEFAULT_MAX_ITERATIONS) {
        sfmd.setCamera(scene.camera);
    }

    // One run's cameras and ICP data, in order.
    void fill(const std::vector<SourceKeyframe::Ptr>& keyframes) {
        sfmd.clear(keyframes.size());
        for (const SourceKeyframe::Ptr& k : keyframes) {
            sfmd.addCamera(k->getPose(), k->getId());
            sfmd.addConstraintInfo(k->getICPFeatures(), k->getDepthImage(), k->getId());
        }
    }

    // The keyframe poses of the path positions, stored as they are true.
    std::vector<SourceKeyframe::Ptr> path(const std::vector<int>& positions, uint16_t firstUid = 1) {
        std::vector<SourceKeyframe::Ptr> keyframes;
        for (size_t i = 0; i < positions.size(); ++i) {
            keyframes.push_back(scene.makeKeyframe(uint16_t(firstUid + i), positions[i]));
        }
        return keyframes;
    }

    Pose cameraPose(unsigned int i) const { return Pose(sfmd.getCameras()[i].pose); }

    ICPKeyframeScene scene;
    VkTest::LogCapture quiet;
    SFMD sfmd;
    ICPBundlerStats stats = {};
};

TEST_F(SFMDTest, TwoCamerasGiveOneObservationOfTheirRelativePose) {
    fill(path({0, 1}));
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    const SFMDResult<SFMD::PREC> result = sfmd.optimizeBothKeyframes(stats);
    ASSERT_EQ(1u, sfmd.getObservations().size());
    const SFMD::Observation& o = sfmd.getObservations()[0];
    EXPECT_EQ(0u, o.firstCameraIndex);
    EXPECT_EQ(1u, o.secondCameraIndex);
    const Pose truth(AR::Math::SE3<double>(ICPKeyframeScene::truePose(1)) *
                     AR::Math::SE3<double>(ICPKeyframeScene::truePose(0)).inverse());
    EXPECT_LT(ICPKeyframeScene::translationError(Pose(o.transform), truth), 1e-3);
    EXPECT_LT(ICPKeyframeScene::rotationError(Pose(o.transform), truth), 0.1 * kDegree);
    EXPECT_EQ(2u, stats.numCameras);
    EXPECT_EQ(1u, stats.numObservations);
    EXPECT_GT(result.updates, 0u);
    EXPECT_GT(result.iterations, 0u);
    EXPECT_EQ(result.iterations, stats.iterations);
    EXPECT_EQ(float(result.error), stats.finalError);
    EXPECT_GE(stats.errorReduction, 0.0f);
    EXPECT_GE(stats.optimizeTime, stats.observationTime);
    EXPECT_EQ(0, stats.exitRequested);
    EXPECT_EQ(1, log.countEnding(kEstimateStart));
    EXPECT_EQ(1, log.countEnding("INFO: SFMD::optimizeBothKeyframes() - start"));
    EXPECT_EQ(1, log.countEnding("INFO: SFMD::computeObservations() - end"));
    EXPECT_EQ(1, log.countStartingWith("AR INFO: SFMD::optimizeBothKeyframes() - end of iterations: "));
    const SFMD::PrecomputedOb* cached = sfmd.findPrecomputedOb(1, 2);
    ASSERT_NE(nullptr, cached);
    EXPECT_EQ(SFMD::PAIR_OVERLAP, cached->state);
    EXPECT_EQ(nullptr, sfmd.findPrecomputedOb(2, 1));
}

TEST_F(SFMDTest, AKeyframeWithoutDepthOrFeaturesTakesPartInNoObservation) {
    std::vector<SourceKeyframe::Ptr> keyframes = path({0, 1, 2});
    // Keyframe 1 has neither: its pairs (0, 1) and (1, 2) are not measured.
    keyframes[1] = scene.makeKeyframe(2, 1, ICPKeyframeScene::truePose(1), scene.camera, 0);
    // Its stored pose as addCamera made it (re-orthonormalised).
    fill(keyframes);
    const Pose before = cameraPose(1);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    sfmd.optimizeBothKeyframes(stats);
    ASSERT_EQ(1u, sfmd.getObservations().size());
    EXPECT_EQ(0u, sfmd.getObservations()[0].firstCameraIndex);
    EXPECT_EQ(2u, sfmd.getObservations()[0].secondCameraIndex);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(before.translation().getItem(r), cameraPose(1).translation().getItem(r));
        for (int c = 0; c < 3; ++c) EXPECT_EQ(before.rotation().getItem(r, c), cameraPose(1).rotation().getItem(r, c));
    }
    // Only (0, 2) reaches the estimator.
    EXPECT_EQ(1, log.countEnding(kEstimateStart));
    EXPECT_EQ(SFMD::PAIR_NO_OVERLAP, sfmd.findPrecomputedOb(1, 2)->state);
    EXPECT_EQ(SFMD::PAIR_NO_OVERLAP, sfmd.findPrecomputedOb(2, 3)->state);
    EXPECT_EQ(SFMD::PAIR_OVERLAP, sfmd.findPrecomputedOb(1, 3)->state);
}

TEST_F(SFMDTest, PerturbedPosesConvergeToTheTrueRelativePoses) {
    // Horizontal moves and turns about the vertical: the walls dominate the
    // room's views, and a vertical error the floor alone would have to undo is
    // weighted out by the estimator's robust scale.
    const std::vector<AR::Math::Vector<double, 6>> offsets = {{0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
                                                              {0.012, 0.0, 0.006, 0.0, -0.003, 0.0},
                                                              {-0.009, 0.0, -0.007, 0.0, 0.004, 0.0},
                                                              {0.007, 0.0, 0.011, 0.0, 0.005, 0.0}};
    std::vector<SourceKeyframe::Ptr> keyframes;
    for (int k = 0; k < 4; ++k) {
        keyframes.push_back(scene.makeKeyframe(
            uint16_t(k + 1), k, ICPKeyframeScene::perturbed(ICPKeyframeScene::truePose(k), offsets[k]), scene.camera));
    }
    fill(keyframes);
    const SFMDResult<SFMD::PREC> result = sfmd.optimizeBothKeyframes(stats);
    EXPECT_EQ(6u, sfmd.getObservations().size());
    EXPECT_GT(result.updates, 0u);
    EXPECT_LT(stats.finalError, stats.finalError + stats.errorReduction);
    for (unsigned int i = 0; i < 4; ++i) {
        for (unsigned int j = i + 1; j < 4; ++j) {
            SCOPED_TRACE(testing::Message() << i << "-" << j);
            const Pose solved(sfmd.getCameras()[j].pose * sfmd.getCameras()[i].pose.inverse());
            const Pose truth(AR::Math::SE3<double>(ICPKeyframeScene::truePose(int(j))) *
                             AR::Math::SE3<double>(ICPKeyframeScene::truePose(int(i))).inverse());
            // Before: up to 2.3 cm and 0.5 degree off.
            EXPECT_LT(ICPKeyframeScene::translationError(solved, truth), 1e-3);
            EXPECT_LT(ICPKeyframeScene::rotationError(solved, truth), 0.1 * kDegree);
        }
    }
}

TEST_F(SFMDTest, ARaisedExitFlagMeasuresNothingAndStaysRaised) {
    fill(path({0, 1}));
    sfmd.raiseExitFlag();
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_VERBOSE);
    const SFMDResult<SFMD::PREC> result = sfmd.optimizeBothKeyframes(stats);
    EXPECT_EQ(0u, result.updates);
    EXPECT_EQ(0u, result.iterations);
    EXPECT_EQ(0.0, result.error);
    EXPECT_EQ(1, log.countEnding("INFO: SFMD::optimizeBothKeyframes() - start"));
    EXPECT_EQ(1, log.countEnding("VERBOSE: SFMD::computeObservations() - start"));
    EXPECT_EQ(1, log.countEnding("INFO: SFMD::optimizeBothKeyframes() - there is no valid observations"));
    EXPECT_EQ(0, log.countEnding(kEstimateStart));
    EXPECT_EQ(0, log.countEnding("INFO: SFMD::computeObservations() - end"));
    EXPECT_EQ(0u, sfmd.getNumPrecomputedObs());
    EXPECT_TRUE(sfmd.isExitRequested());
    EXPECT_EQ(0u, stats.numObservations);
    sfmd.clearExitFlag();
    sfmd.optimizeBothKeyframes(stats);
    EXPECT_EQ(1u, sfmd.getObservations().size());
}

TEST_F(SFMDTest, EachPairIsAlignedOncePerGeneration) {
    // Path positions 0, 1 and 7: (0, 7) and (1, 7) are too far apart to align.
    std::vector<SourceKeyframe::Ptr> keyframes = path({0, 1, 7});
    fill(keyframes);
    {
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        sfmd.optimizeBothKeyframes(stats);
        EXPECT_EQ(3, log.countEnding(kEstimateStart));
    }
    ASSERT_EQ(3u, sfmd.getNumPrecomputedObs());
    std::vector<uint8_t> states;
    for (const auto& pair : {std::make_pair(1, 2), std::make_pair(1, 3), std::make_pair(2, 3)}) {
        states.push_back(sfmd.findPrecomputedOb(uint16_t(pair.first), uint16_t(pair.second))->state);
    }
    const size_t numObservations = sfmd.getObservations().size();
    EXPECT_EQ(SFMD::PAIR_OVERLAP, states[0]);

    // The same keyframes again: nothing is measured, the outcomes come back.
    fill(keyframes);
    {
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_VERBOSE);
        sfmd.optimizeBothKeyframes(stats);
        EXPECT_EQ(0, log.countEnding(kEstimateStart));
        EXPECT_EQ(numObservations, sfmd.getObservations().size());
        EXPECT_EQ(1, log.countEnding("VERBOSE: SFMD::computeObservations 00--01 : overlap"));
        EXPECT_EQ(1, log.countEnding("VERBOSE: SFMD::computeObservations() - adding observation keyframe 1 and 2"));
    }

    // One more keyframe: only its three pairs are measured.
    keyframes.push_back(scene.makeKeyframe(4, 2));
    fill(keyframes);
    {
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_VERBOSE);
        sfmd.optimizeBothKeyframes(stats);
        EXPECT_EQ(3, log.countEnding(kEstimateStart));
        EXPECT_EQ(3, log.count(" : unknown"));
        EXPECT_EQ(6u, sfmd.getNumPrecomputedObs());
    }

    // A new generation forgets every outcome: all six pairs again.
    sfmd.clearPrecomputedObservations();
    fill(keyframes);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    sfmd.optimizeBothKeyframes(stats);
    EXPECT_EQ(6, log.countEnding(kEstimateStart));
}

TEST_F(SFMDTest, FarApartIdsKeepTheCacheSmall) {
    std::vector<SourceKeyframe::Ptr> keyframes;
    keyframes.push_back(scene.makeKeyframe(3, 0));
    keyframes.push_back(scene.makeKeyframe(400, 1));
    fill(keyframes);
    sfmd.optimizeBothKeyframes(stats);
    ASSERT_EQ(1u, sfmd.getObservations().size());
    // One entry for the one pair, not a row of 401.
    EXPECT_EQ(1u, sfmd.getNumPrecomputedObs());
    EXPECT_LE(sfmd.getPrecomputedObsBuckets(), 16u);
    EXPECT_EQ(SFMD::PAIR_OVERLAP, sfmd.findPrecomputedOb(3, 400)->state);
    EXPECT_EQ(nullptr, sfmd.findPrecomputedOb(3, 4));
    EXPECT_EQ(nullptr, sfmd.findPrecomputedOb(400, 3));

    // 20 keyframes (without depth: every pair is cached as failed) with ids
    // spread over [1, 65000]: 190 entries in the table that 190 entries need,
    // also where many pairs share their second keyframe.
    std::vector<SourceKeyframe::Ptr> spread;
    for (int k = 0; k < 20; ++k) {
        spread.push_back(scene.makeKeyframe(uint16_t(1 + 3421 * k), k, ICPKeyframeScene::truePose(k), scene.camera, 0));
    }
    SFMD wide(scene.config, 10);
    wide.setCamera(scene.camera);
    wide.clear(20);
    for (const SourceKeyframe::Ptr& k : spread) {
        wide.addCamera(k->getPose(), k->getId());
        wide.addConstraintInfo(k->getICPFeatures(), k->getDepthImage(), k->getId());
    }
    wide.computeObservations(false);
    EXPECT_EQ(190u, wide.getNumPrecomputedObs());
    EXPECT_LE(wide.getPrecomputedObsBuckets(), 256u);
    EXPECT_EQ(SFMD::PAIR_NO_OVERLAP, wide.findPrecomputedOb(1, 65000)->state);
}

TEST_F(SFMDTest, ConstructionAndClear) {
    EXPECT_EQ(SFMD::DEFAULT_MAX_ITERATIONS, sfmd.getMaxIterations());
    EXPECT_FALSE(sfmd.isExitRequested());
    SFMD other(scene.config, 3);
    EXPECT_EQ(3u, other.getMaxIterations());
    // Rotations come in re-orthonormalised, measurements as they are.
    Pose skewed = ICPKeyframeScene::truePose(0);
    skewed.rotation().getItem(0, 1) += 1e-3f;
    other.clear(2);
    EXPECT_EQ(0u, other.addCamera(skewed, KeyframeId(KeyframeId::UniqueId(5))));
    EXPECT_EQ(0u, other.addObservation(0, 1, skewed));
    // R R^T was 1e-3 off the identity, one step of enforce brings it within 1e-6.
    const AR::Math::SE3<double>& pose = other.getCameras()[0].pose;
    AR::Math::Matrix<double, 3, 3> rrt = pose.rotation() * pose.rotation().T();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(r == c ? 1.0 : 0.0, rrt.getItem(r, c), 1e-6);
    }
    EXPECT_EQ(double(skewed.rotation().getItem(0, 1)), other.getObservations()[0].transform.rotation().getItem(0, 1));
    EXPECT_EQ(5u, other.getCameras()[0].keyframeId.uniqueId.get());
}

}  // namespace
}  // namespace Mapper
}  // namespace SLAM
