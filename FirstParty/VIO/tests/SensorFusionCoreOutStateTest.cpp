// The default tracker's keypoint bootstrap and out-of-state step on the still
// start of a rendered sequence: the filter starts with in-state features from
// the first frame's keypoints and out-of-state features from the rest, and a
// keyframe hands the tracked in-state count to the ranking.
#include <gtest/gtest.h>

#include "SensorFusionCoreSequenceSupport.h"
#include "VkTest/LogCapture.h"

namespace {

using SFSequenceTest::SequenceRun;

struct StillStartCase {
    int numCameras;
    const char* sfConfig;
    const char* depthLine;  // the stereo depth-prior line, or null without stereo
};

class SensorFusionCoreBootstrapStillStart : public ::testing::TestWithParam<StillStartCase> {};

TEST_P(SensorFusionCoreBootstrapStillStart, FilterStartsFromTheFirstFramesKeypoints) {
    const StillStartCase& c = GetParam();
    SequenceRun run(c.numCameras, c.sfConfig);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    const int start = run.feedUntilStarted();
    ASSERT_GE(start, 0);
    EXPECT_LT(double(start) / run.sequence.settings().frameRateHz, run.sequence.settings().motion.restSeconds);

    const VIO::SensorFusionParameters& p = run.core->getParameters();
    const VIO::InStateFeatureVector& inState = run.core->getInStateFeatureManager().getFeatures();
    // The textured plane offers far more keypoints than the state takes.
    ASSERT_EQ(int(inState.size()), p.Features.maxInState);
    EXPECT_EQ(run.core->getStateManager().getState().numFeatures(), p.Features.maxInState);
    // Ids go up by 2 in the order the features were made, the out-of-state ones after them.
    for (uint32_t i = 1; i < inState.size(); ++i) EXPECT_GT(inState[i].getId(), inState[i - 1].getId());
    for (const VIO::InStateFeature& f : inState) EXPECT_EQ(f.getId() % 2, 0);
    const VIO::OutStateFeaturePtrVector& outState = run.core->outStateFeaturesForTesting();
    ASSERT_FALSE(outState.empty());
    EXPECT_LE(int(outState.size()), p.Features.maxOutState);
    EXPECT_GT(outState[0]->getId(), inState[inState.size() - 1].getId());
    EXPECT_EQ(run.core->nextFeatureIdForTesting(), outState[outState.size() - 1]->getId());
    // The first sliding-window pose.
    EXPECT_EQ(run.core->getStateManager().getState().numSlidingWindowItems(), 1);
    EXPECT_EQ(log.count("Bootstrap succeeded after "), 1);
    if (c.depthLine) {
        EXPECT_EQ(log.count(c.depthLine), 1);
    } else {
        EXPECT_EQ(log.count("Init depths from stereo"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rigs, SensorFusionCoreBootstrapStillStart,
                         ::testing::Values(StillStartCase{2, "", "Init depths from stereo: Size "},
                                           StillStartCase{1, "<Stereo useStereoVIO=\"false\"/>", nullptr}));

TEST(SensorFusionCoreOutStateStep, KeyframeRanksWithTheTrackedInStateCount) {
    SequenceRun run(2, "");
    ASSERT_GE(run.feedUntilStarted(), 0);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_VERBOSE);
    run.core->setNewKeyframeForTesting(true);
    run.core->updateOutOfStateFeaturesForTesting(7);
    EXPECT_EQ(log.count("EKF1DFilter: nTrackedFeatures 7, maxNumNewFeatures 0,"), 1);
    // The keyframe clones the pose into the window.
    EXPECT_EQ(run.core->getStateManager().getState().numSlidingWindowItems(), 2);
}

TEST(SensorFusionCoreOutStateStep, TrackedFramesKeepTheFilterRunning) {
    SequenceRun run(2, "");
    const int start = run.feedUntilStarted();
    ASSERT_GE(start, 0);
    for (size_t k = size_t(start) + 1; k < run.sequence.numFrames(); ++k) run.feed(k);
    EXPECT_TRUE(run.core->isStateVectorInitialized());
    EXPECT_GT(run.core->getStateManager().getState().numFeatures(), 0);
    EXPECT_GE(run.core->getStateManager().getState().numSlidingWindowItems(), 1);
}

}  // namespace
