// The default tracker's keypoint bootstrap and out-of-state step on the still
// start of a rendered sequence: the filter starts with in-state features from
// the first frame's keypoints and out-of-state features from the rest, and a
// keyframe hands the tracked in-state count to the ranking; the stereo matches
// of the out-of-state features feed the stereo calibration check.
#include <gtest/gtest.h>

#include <string>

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

// The pixels the stereo check's brightness histogram samples (every 8th row and
// column inside the 0.2 margins) set to a two-level pattern of the given
// brightness ratio, the same in both cameras: each of the four ratios below
// fills bins no other fills, so every frame looks like a new place while the two
// images of a frame look alike. Four pixels in 256 change, too few to disturb
// the tracking.
void markHistogramSamples(size_t k, AR::CV::Image8& image) {
    static const int kHigh[4] = {25, 75, 175, 50};
    const int w = image.size().getItem(0), h = image.size().getItem(1);
    const int rowStart = int(0.2f * float(h)), colStart = int(0.2f * float(w));
    for (int y = rowStart, i = 0; y < h - rowStart; y += 8, ++i)
        for (int x = colStart, j = 0; x < w - colStart; x += 8, ++j)
            image.at(x, y) = uint8_t((i + j) % 2 ? kHigh[k % 4] : 25);
}

VkSequence::SequenceSettings movingRig() {
    VkSequence::SequenceSettings s = SFSequenceTest::stillStart(2);
    s.motion.restSeconds = 0.5;
    s.motion.motionSeconds = 2.0;
    return s;
}

// Every frame counts as a new place (no pose is near another): with stereo
// matching of the out-of-state features the check sees each frame's rate.
const char* const kStereoCheck =
    "<Stereo useStereoOutstateUpdate=\"true\" useStereoOutstateTrack=\"false\"><StereoCalibFailDetect nearbyAngleDegrees=\"0\" "
    "nearbyDistMoved=\"0\"/></Stereo>";

// Camera 1's rig element as the calibration would give it were camera 1 turned
// by angle radians about its x axis against the rendered rig.
std::string turnedRig(const VkSequence::SequenceSettings& settings, double angle) {
    const VkSequence::Sequence sequence(settings);
    const VkSequence::Pose turn(AR::Math::SO3<double>::exp(VkSequence::Vec3(angle, 0.0, 0.0)),
                                VkSequence::Vec3(0.0, 0.0, 0.0));
    return VkSequence::rigXml(turn * sequence.cameraInBody(1).inverse() * sequence.cameraInBody(0));
}

struct StereoCheckCase {
    double turn;  // of the calibrated camera 1 against the rendered one, radians
    bool bad;
};

class SensorFusionCoreStereoCheck : public ::testing::TestWithParam<StereoCheckCase> {};

TEST_P(SensorFusionCoreStereoCheck, FailingMatchesInDistinctPlacesFlagTheCalibration) {
    const StereoCheckCase& c = GetParam();
    SequenceRun run(2, kStereoCheck, movingRig(), c.turn != 0.0 ? turnedRig(movingRig(), c.turn) : std::string());
    run.alter = markHistogramSamples;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    bool flagged = false;
    int firstFlag = -1;
    for (size_t k = 0; k < run.sequence.numFrames(); ++k) {
        run.feed(k);
        const VIO::StereoCalibFailDetection& check = run.core->stereoForTesting().getStereoCalibFailDetection();
        const bool bad = check.calibrationStatus() == VIO::StereoCalibFailDetection::CALIBRATION_BAD;
        // The status bit follows the check's status of the same frame.
        if (run.core->isStateVectorInitialized()) {
            EXPECT_EQ((run.status.failStatus.bits & 8u) != 0, bad) << k;
        }
        if (bad && firstFlag < 0) firstFlag = int(k);
        flagged = flagged || bad;
    }
    const VIO::StereoCalibFailDetection::DebugLog& counts =
        run.core->stereoForTesting().getStereoCalibFailDetection().getDebugLog();
    EXPECT_EQ(flagged, c.bad) << "success " << counts.numSuccess << " indeterminate " << counts.numIndeterminate
                              << " failures " << counts.maxFailuresSize;
    if (c.bad) {
        EXPECT_EQ(log.count("Bad calibration detected in 4 distinct locations"), 1);
        EXPECT_EQ(counts.maxFailuresSize, 4);
        EXPECT_EQ(counts.numSuccess, 0);
    } else {
        EXPECT_GT(counts.numSuccess, 0);
        EXPECT_EQ(counts.numTimesNotifyFail, 0);
    }
}

// A right camera turned by 0.1 rad about its x axis against the calibration
// puts the true matches about 11 pixels off the epipolar line.
INSTANTIATE_TEST_SUITE_P(Rigs, SensorFusionCoreStereoCheck,
                         ::testing::Values(StereoCheckCase{0.0, false}, StereoCheckCase{0.1, true}));

// With the feature mapper, in-state features that leave the state become map
// features, which are offered, tracked and measured again on later frames and
// served as the point cloud.
TEST(SensorFusionCoreMapping, RetiredFeaturesAreTrackedAgainAndServedAsThePointCloud) {
    VkSequence::SequenceSettings settings = movingRig();
    settings.motion.motionSeconds = 6.0;
    SequenceRun run(2, "<Mapping enabled=\"true\"/>", settings);
    ASSERT_TRUE(run.core->hasMapper());
    VkTest::LogCapture log;
    int framesWithMapTracks = 0;
    for (size_t k = 0; k < run.sequence.numFrames(); ++k) {
        run.feed(k);
        framesWithMapTracks += run.core->kpiForTesting().getStats().mapFeaturesMatching > 0 ? 1 : 0;
    }
    EXPECT_TRUE(run.core->isStateVectorInitialized());
    EXPECT_GT(framesWithMapTracks, 0);
    VIO::MapPoint points[8] = {};
    VIO::PointCloud cloud;
    cloud.points = points;
    cloud.capacity = 8;
    ASSERT_TRUE(run.core->getPointCloud(cloud));
    EXPECT_EQ(cloud.count, 8);
    EXPECT_EQ(log.allAsserts(), 0);
}

}  // namespace
