// The default tracker from the factory with slice mapping and the relocator
// on, on the sequence maker's stereo sequence, made to lose tracking: a run of
// blank frames (the IMU goes on) empties its tracks and it relocates; once
// the scene is back the relocaliser finds the pose in the map's keyframes.
// The filter restarts from the relocated pose, which passes the trackability
// test, and tracks on. Both relocation modes: on the camera thread and on
// "SLAMRelocator". The scene's 320 x 240 frames give the relocaliser 10 to
// 30 inliers, so the tracker takes poses from 12 inliers and a ratio of 0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "SequenceFeed.h"
#include "VIO/trackers/SensorFusionCore.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

namespace {

// Frames of the scene, then blank ones from kFirstBlank on until the tracker
// has given up its pose and starts relocating (kMaxBlankFrames at most), then
// the scene again.
constexpr size_t kFirstBlank = 60;
constexpr size_t kMaxBlankFrames = 60;
// Frames the relocated tracker is followed for once its pose passed the test.
constexpr size_t kFramesTrackedOn = 20;
const char* const kStartRelocating = "Start relocating.  Number of relocalizations = 1";

// Degrees between the truth's body orientation and a rotation.
double degreesFrom(const VkSequence::PoseD& truth, const VIO::SE3Pose& pose) {
    double trace = 0.0;
    for (size_t a = 0; a < 3; ++a)
        for (size_t b = 0; b < 3; ++b) trace += truth.R[a][b] * double(pose.rotation().getItem(a, b));
    return std::acos(std::max(-1.0, std::min(1.0, 0.5 * (trace - 1.0)))) * 180.0 / M_PI;
}

class SensorFusionCoreRelocation : public ::testing::TestWithParam<bool> {};

TEST_P(SensorFusionCoreRelocation, ALostTrackerRelocalisesAgainstTheMapsKeyframes) {
    const bool async = GetParam();
    VkSequence::SequenceSettings settings = VkSequence::trackingSettings(2);
    settings.motion.motionSeconds = 7.0;
    const VkSequence::Sequence sequence(settings);
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir(dir.dir());
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    const std::string xml =
        std::string("<VIO><SFConfig><SliceMapping enabled=\"true\"/><Relocator enabled=\"true\" minNumofInliers=\"12\" "
                    "minInlierRatio=\"0.1\" asynchronousMode=\"") +
        (async ? "true" : "false") +
        "\"/><Reset maxKeyframesForSmallMap=\"2\"/><Logging level=\"3\"/></SFConfig></VIO>";
    std::unique_ptr<TrackerInterface::HeadTrackerInterface> tracker = TrackerTest::trackerFromFactory(xml, sequence);
    ASSERT_NE(nullptr, tracker.get());
    const VIO::SensorFusionCore* core = dynamic_cast<const VIO::SensorFusionCore*>(tracker.get());
    ASSERT_NE(nullptr, core);
    ASSERT_TRUE(core->hasRelocator());

    size_t imu = 0;
    size_t firstSuccess = 0;
    size_t sceneBack = 0;
    size_t relocations = 0;
    // The relocated pose passed the trackability test at this frame; the
    // body poses and the truth of the frames after it.
    size_t tracksOnFrom = 0;
    std::vector<VkSequence::PoseD> after, afterTruth;
    AR::CV::Image8 left, right;
    for (size_t k = 0; k < sequence.numFrames(); ++k) {
        const int64_t t = sequence.frameTimeNs(k);
        for (; imu < sequence.numImuSamples() && sequence.imuSample(imu).timeNs <= t + 5000000; ++imu) {
            const VkSequence::ImuSample& s = sequence.imuSample(imu);
            VIO::HRpose pose;
            tracker->imuUpdate(VkTest::imuSample(s.timeNs, 1, s.gyroscope),
                               VkTest::imuSample(s.timeNs, 0, s.accelerometer), pose);
        }
        TrackerTest::renderStereo(sequence, k, left, right);
        if (sceneBack == 0 && k >= kFirstBlank &&
            (log.count(kStartRelocating) > 0 || k == kFirstBlank + kMaxBlankFrames)) {
            sceneBack = k;
        }
        if (k >= kFirstBlank && sceneBack == 0) {
            for (AR::CV::Image8* image : {&left, &right}) {
                const int pitch = image->bufferSize().getItem(0);
                for (int y = 0; y < image->size().getItem(1); ++y) {
                    for (int x = 0; x < image->size().getItem(0); ++x) image->pixels()[y * pitch + x] = 128;
                }
            }
        }
        VIO::TrackingStatus status;
        ASSERT_TRUE(TrackerTest::stereoCameraUpdate(*tracker, left, right, status)) << k;
        if (firstSuccess == 0 && log.countEnding("DEBUG: updateRelocator returned SUCCESS") > 0) firstSuccess = k;
        // The filter restarts from the body pose in the map that the
        // relocated camera pose gives: the map is the tracker's world, so the
        // truth's body orientation (the relocaliser's pose is good to a few
        // degrees), not the camera-side pose of the body.
        if (core->getResults().vioState == VIO::VIOSTATE_RELOCATED) {
            const VkSequence::PoseD truth = VkSequence::truthAt(sequence, t);
            const double degrees = degreesFrom(truth, core->getResults().relocatedBodyPose);
            std::printf("relocated at frame %zu: body orientation %.2f degrees from the truth\n", k, degrees);
            EXPECT_LE(degrees, 10.0) << k;
            ++relocations;
        }
        if (tracksOnFrom == 0 && log.countEnding("DEBUG: Relocate succeeded") > 0) tracksOnFrom = k;
        if (tracksOnFrom > 0 && k > tracksOnFrom) {
            EXPECT_EQ(VIO::VIOSTATE_TRACKING, core->getResults().vioState) << k;
            EXPECT_GT(status.pose_quality, 0.0f) << k;
            after.push_back(VkSequence::PoseD());
            const VIO::SE3Pose& body = core->getResults().bodyPose;
            for (size_t a = 0; a < 3; ++a) {
                after.back().t[a] = double(body.translation().getItem(a));
                for (size_t b = 0; b < 3; ++b) after.back().R[a][b] = double(body.rotation().getItem(a, b));
            }
            afterTruth.push_back(VkSequence::truthAt(sequence, t));
            EXPECT_LE(degreesFrom(afterTruth.back(), body), 10.0) << k;
        }
        if (tracksOnFrom > 0 && k == tracksOnFrom + kFramesTrackedOn) break;
    }

    ASSERT_EQ(1, log.count(kStartRelocating));
    ASSERT_GT(sceneBack, kFirstBlank);
    EXPECT_LT(sceneBack, kFirstBlank + kMaxBlankFrames);
    EXPECT_GE(firstSuccess, sceneBack) << "relocalised on a blank frame";
    ASSERT_GT(firstSuccess, 0u) << "no relocalisation";
    EXPECT_GE(relocations, 1u);
    // Relocalised from the first scene frames on, never on a blank one.
    EXPECT_LE(firstSuccess, sceneBack + 10);
    // The relocated filter goes on tracking: the pose passed the test, and
    // every frame after it tracks with the truth's orientation.
    ASSERT_GT(tracksOnFrom, firstSuccess) << "the relocated pose was not accepted";
    EXPECT_EQ(0, log.count("DEBUG: Relocate failed"));
    ASSERT_EQ(kFramesTrackedOn, after.size());
    // Where the tracked-on body is against the truth. Not bounded: the
    // sequence's wall repeats its texture every 3.072 m along both of its
    // axes, and the relocaliser can take the view for the one a period away.
    const double offset[3] = {after[0].t[0] - afterTruth[0].t[0], after[0].t[1] - afterTruth[0].t[1],
                              after[0].t[2] - afterTruth[0].t[2]};
    std::printf("tracked on from frame %zu for %zu frames; position offset from the truth (%.3f, %.3f, %.3f) m\n",
                tracksOnFrom, kFramesTrackedOn, offset[0], offset[1], offset[2]);
    if (async) {
        EXPECT_EQ(1, log.countStartingWith("AR DEBUG: SLAMRelocator::work()  started.  priority: "));
        EXPECT_GE(log.count("relocateTime = "), 1);
        // Polled once per frame: the request, then its answer.
        EXPECT_GE(log.count("RelocatorState 0 numFramesRelocating="), 1);
        EXPECT_GE(log.count("RelocatorState 2 numFramesRelocating="), 1);
    } else {
        EXPECT_EQ(0, log.count("relocateTime = "));
        EXPECT_EQ(0, log.count("RelocatorState "));
    }
    std::printf("%s relocation: lost from frame %zu, the scene back at frame %zu, relocalised at frame %zu\n",
                async ? "asynchronous" : "synchronous", kFirstBlank, sceneBack, firstSuccess);
    // Blank frames are stationary: they track nothing, and counting the map
    // points the tracks know takes no earlier frame's track for this one's.
    EXPECT_EQ(0, log.count("AR_ASSERT"));
    tracker.reset();
}

INSTANTIATE_TEST_SUITE_P(Modes, SensorFusionCoreRelocation, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "OnTheRelocatorThread" : "OnTheCameraThread");
                         });

}  // namespace
