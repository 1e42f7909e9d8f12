// The slice-map tracker from the factory with its own mapping side and the
// relocator, stereo tracking and mono mapping (the defaults), end to end on
// the sequence maker's closed loop: IMU pairs on a thread of their own, a
// frame ahead of the camera thread, as a driver delivers them; the bridge's
// post-track thread "MprPostTrkHdlr", "SLAMRelocator" and the mapper's threads
// beside them. Keyframes reach the mapper, the tracker tracks the map's
// points, the loop closer tests the keyframes made on the way back, and the
// trajectory stays within the loop replay's bound.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "SLAM/map/MapInfo.h"
#include "SequenceFeed.h"
#include "VIO/trackers/Tracker3_5Core.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

namespace {

TEST(Tracker3_5CoreMappingEndToEnd, KeyframesGoToTheMapperItsPointsAreTrackedAndTheLoopCloserSeesTheReturn) {
    // The loop, shortened to 8 s of motion.
    VkSequence::SequenceSettings settings = VkSequence::trackingSettings(2);
    settings.motion.loop = true;
    settings.motion.motionSeconds = 8.0;
    const VkSequence::Sequence sequence(settings);
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir(dir.dir());
    // INFO for the loop closer's lines.
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    std::unique_ptr<TrackerInterface::HeadTrackerInterface> tracker = TrackerTest::trackerFromFactory(
        "<VIO><Tracker3_5 enabled=\"true\"/><SFConfig><Stereo useStereoVIO=\"true\"/><SliceMapping enabled=\"true\"/>"
        "<Relocator enabled=\"true\"/><Logging level=\"4\"/></SFConfig></VIO>",
        sequence);
    ASSERT_NE(nullptr, tracker.get());
    VIO::Tracker3_5Core* core = dynamic_cast<VIO::Tracker3_5Core*>(tracker.get());
    ASSERT_NE(nullptr, core);
    ASSERT_TRUE(core->hasRelocator());
    const VIOMap::SimplifiedVIOMapping& bridge = core->getOwnMapping();
    ASSERT_EQ(1u, bridge.getCameras().size());
    const VIO::MapperBridge* client = core->getMapperBridge();
    ASSERT_NE(nullptr, client);

    std::vector<VkSequence::PoseD> est, truth;
    size_t trackedMapPoints = 0;
    size_t framesTrackingMapPoints = 0;
    {
        TrackerTest::ThreadedImuFeed imu(*tracker, sequence);
        AR::CV::Image8 left, right;
        for (size_t k = 0; k < sequence.numFrames(); ++k) {
            imu.waitForFrame(k);
            TrackerTest::renderStereo(sequence, k, left, right);
            VIO::TrackingStatus status;
            ASSERT_TRUE(TrackerTest::stereoCameraUpdate(*tracker, left, right, status)) << k;
            imu.frameDone(k);
            const size_t tracked = client->getTrackedPoints().size();
            trackedMapPoints += tracked;
            if (tracked > 0) ++framesTrackingMapPoints;
            if (!(status.pose_quality > 0.0f)) continue;
            est.push_back(TrackerTest::poseOf(status));
            truth.push_back(VkSequence::truthAt(sequence, sequence.frameTimeNs(k)));
        }
    }

    // The map started, holds keyframes, and its points were tracked.
    EXPECT_TRUE(bridge.isMappingStarted());
    SLAM::MapSize size;
    ASSERT_TRUE(bridge.getMapper()->getMapManager()->getSourceMapSize(bridge.getCurrentSourceMap()->getMapId(), size));
    EXPECT_GE(size.numKeyframes, 4u);
    EXPECT_GT(size.numMapPoints, 100u);
    EXPECT_GT(framesTrackingMapPoints, sequence.numFrames() / 2);
    EXPECT_EQ(0, log.count("AR_ASSERT"));
    EXPECT_EQ(1, log.count("SLAMRelocator::work()  started."));
    // The loop closer tested the keyframes; the last one, back at the start,
    // shares its points with every other keyframe: a loop (status 6) with no
    // gap to close.
    const std::string tested = "LoopCloser::executeReadOut(): Selecting keyframe ";
    std::string lastTest;
    for (const std::string& m : log.messages()) {
        if (m.find(tested) != std::string::npos) lastTest = m;
    }
    ASSERT_FALSE(lastTest.empty());
    EXPECT_NE(std::string::npos, lastTest.find(", allowing 0 kfs)")) << lastTest;

    ASSERT_GT(est.size(), sequence.numFrames() / 2) << "tracking started too late";
    const VkSequence::Errors e = VkSequence::alignedErrors(est, truth);
    std::printf(
        "aligned errors of %zu frames of the loop with the slice-map tracker: position RMSE %.4f m, rotation RMSE "
        "%.3f deg; %u keyframes, %u map points, %zu map points tracked over %zu frames\n",
        est.size(), e.positionRmse, e.rotationRmseDeg, size.numKeyframes, size.numMapPoints, trackedMapPoints,
        framesTrackingMapPoints);
    EXPECT_LE(e.positionRmse, 0.10);
    EXPECT_LE(e.rotationRmseDeg, 2.0);
    tracker.reset();
}

}  // namespace
