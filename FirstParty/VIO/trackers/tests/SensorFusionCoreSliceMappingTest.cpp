// The default tracker from the factory with slice mapping on, end to end on
// the sequence maker's stereo sequence: IMU pairs on a thread of their own, a
// frame ahead of the camera thread, as a driver delivers them; the bridge's
// post-track thread and the mapper's threads beside them. Keyframes reach the
// mapper, its map points come back as slice features that the tracker
// tracks, and the trajectory stays within the default tracker's end-to-end
// bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "SLAM/map/MapInfo.h"
#include "SequenceFeed.h"
#include "VIO/trackers/SLAMMapper.h"
#include "VIO/trackers/SensorFusionCore.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

namespace {

TEST(SensorFusionCoreSliceMappingTest, KeyframesGoToTheMapperAndItsPointsAreTrackedWithinTheBound) {
    // The end-to-end sequence, its motion cut to 5 s: a keyframe's points are
    // tracked once it is a second old.
    VkSequence::SequenceSettings settings = VkSequence::trackingSettings(2);
    settings.motion.motionSeconds = 5.0;
    const VkSequence::Sequence sequence(settings);
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir(dir.dir());
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    std::unique_ptr<TrackerInterface::HeadTrackerInterface> tracker = TrackerTest::trackerFromFactory(
        "<VIO><SFConfig><SliceMapping enabled=\"true\"/><Logging level=\"2\"/></SFConfig></VIO>", sequence);
    ASSERT_NE(nullptr, tracker.get());
    const VIO::SensorFusionCore* core = dynamic_cast<const VIO::SensorFusionCore*>(tracker.get());
    ASSERT_NE(nullptr, core);
    const VIO::SLAMMapper* mapper = dynamic_cast<const VIO::SLAMMapper*>(core->getMapper());
    ASSERT_NE(nullptr, mapper);
    ASSERT_TRUE(mapper->hasPostTrackHandler());

    std::vector<VkSequence::PoseD> est, truth;
    int trackedSliceFeatures = 0;
    uint32_t mostSliceFeatures = 0;
    {
        TrackerTest::ThreadedImuFeed imu(*tracker, sequence);
        AR::CV::Image8 left, right;
        for (size_t k = 0; k < sequence.numFrames(); ++k) {
            imu.waitForFrame(k);
            TrackerTest::renderStereo(sequence, k, left, right);
            VIO::TrackingStatus status;
            ASSERT_TRUE(TrackerTest::stereoCameraUpdate(*tracker, left, right, status)) << k;
            imu.frameDone(k);
            const VIO::Results& results = core->getResults();
            if (results.trackedMapFeaturesPerImage.size() > 0)
                trackedSliceFeatures += results.trackedMapFeaturesPerImage[0];
            mostSliceFeatures = std::max(mostSliceFeatures, mapper->getMapperData()->mapPointsDataSize);
            if (!(status.pose_quality > 0.0f)) {
                EXPECT_TRUE(est.empty()) << "pose quality fell to 0 at frame " << k;
                continue;
            }
            est.push_back(TrackerTest::poseOf(status));
            truth.push_back(VkSequence::truthAt(sequence, sequence.frameTimeNs(k)));
        }
    }

    // The map started, holds keyframes, and its points were tracked.
    const VIOMap::VIOMapping& bridge = core->getMapping();
    EXPECT_TRUE(bridge.isMappingStarted());
    SLAM::MapSize size;
    ASSERT_TRUE(bridge.getMapper()->getMapManager()->getSourceMapSize(bridge.getCurrentSourceMap()->getMapId(), size));
    EXPECT_GE(size.numKeyframes, 2u);
    EXPECT_GT(size.numMapPoints, 50u);
    EXPECT_GT(mostSliceFeatures, 50u);
    EXPECT_GT(trackedSliceFeatures, 20);
    EXPECT_EQ(0, log.count("AR_ASSERT")) << [&log] {
        std::string all;
        for (const std::string& m : log.messages()) all += m + "\n";
        return all;
    }();

    ASSERT_GT(est.size(), sequence.numFrames() / 2) << "tracking started too late";
    const VkSequence::Errors e = VkSequence::alignedErrors(est, truth);
    std::printf(
        "aligned errors of %zu frames with slice mapping: position RMSE %.4f m, rotation RMSE %.3f deg; %u "
        "keyframes, %u map points, up to %u map points published, %d tracked in camera 0\n",
        est.size(), e.positionRmse, e.rotationRmseDeg, size.numKeyframes, size.numMapPoints, mostSliceFeatures,
        trackedSliceFeatures);
    EXPECT_LE(e.positionRmse, 0.05);
    EXPECT_LE(e.rotationRmseDeg, 1.0);
    EXPECT_LE(VkSequence::largestTiltDeg(est, truth), 1.0);
    tracker.reset();
}

}  // namespace
