// The default tracker from the factory with slice mapping on, end to end on
// the sequence maker's stereo sequence: IMU pairs on a thread of their own, a
// frame ahead of the camera thread, as a driver delivers them; the bridge's
// post-track thread and the mapper's threads beside them. Keyframes reach the
// mapper, its map points come back as slice features that the tracker
// tracks, and the trajectory stays within the default tracker's end-to-end
// bound.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AR/Common/ConfigNode.h"
#include "SLAM/MapInfo.h"
#include "TrackerInterface/HeadTrackerFactory.h"
#include "VIO/ImgPtrVector.h"
#include "VIO/SLAMMapper.h"
#include "VIO/SensorFusionCore.h"
#include "VkSequence/DeviceXml.h"
#include "VkSequence/Sequence.h"
#include "VkSequence/TrajectoryError.h"
#include "VkTest/ImuSample.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

namespace {

TEST(SensorFusionCoreSliceMappingTest, KeyframesGoToTheMapperAndItsPointsAreTrackedWithinTheBound) {
    // The end-to-end sequence, its motion cut to 3 s.
    VkSequence::SequenceSettings settings = VkSequence::trackingSettings(2);
    settings.motion.motionSeconds = 3.0;
    const VkSequence::Sequence sequence(settings);
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir(dir.dir());
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    TrackerInterface::HeadTrackerFactory::setCreators(TrackerInterface::HeadTrackerFactory::defaultCreators());
    AR::Common::ConfigNode trackerConfig, device;
    ASSERT_TRUE(trackerConfig.setFromXMLString(
        "<VIO><SFConfig><SliceMapping enabled=\"true\"/><Logging level=\"2\"/></SFConfig></VIO>"));
    ASSERT_TRUE(device.setFromXMLString(VkSequence::deviceXml(sequence, true).c_str()));
    std::unique_ptr<TrackerInterface::HeadTrackerInterface> tracker(
        TrackerInterface::HeadTrackerFactory::create(trackerConfig, device, nullptr));
    ASSERT_NE(nullptr, tracker.get());
    const VIO::SensorFusionCore* core = dynamic_cast<const VIO::SensorFusionCore*>(tracker.get());
    ASSERT_NE(nullptr, core);
    const VIO::SLAMMapper* mapper = dynamic_cast<const VIO::SLAMMapper*>(core->getMapper());
    ASSERT_NE(nullptr, mapper);
    ASSERT_TRUE(mapper->hasPostTrackHandler());

    // The IMU thread delivers the samples up to 5 ms past the frame after the
    // one the camera thread works on.
    std::atomic<size_t> framesDone(0);
    std::atomic<size_t> delivered(0);
    std::atomic<bool> stop(false);
    std::thread imu([&] {
        for (size_t i = 0; i < sequence.numImuSamples() && !stop.load(); ++i) {
            const VkSequence::ImuSample& s = sequence.imuSample(i);
            for (;;) {
                const size_t next = framesDone.load() + 1;
                if (next >= sequence.numFrames() || s.timeNs <= sequence.frameTimeNs(next) + 5000000) break;
                if (stop.load()) return;
                std::this_thread::yield();
            }
            VIO::HRpose pose;
            tracker->imuUpdate(VkTest::imuSample(s.timeNs, 1, s.gyroscope),
                               VkTest::imuSample(s.timeNs, 0, s.accelerometer), pose);
            delivered.store(i + 1);
        }
    });

    std::vector<VkSequence::PoseD> est, truth;
    int trackedSliceFeatures = 0;
    uint32_t mostSliceFeatures = 0;
    AR::CV::Image8 left, right;
    for (size_t k = 0; k < sequence.numFrames(); ++k) {
        const int64_t t = sequence.frameTimeNs(k);
        // The samples up to 5 ms past this frame are in.
        while (delivered.load() < sequence.numImuSamples() &&
               sequence.imuSample(delivered.load()).timeNs <= t + 5000000) {
            std::this_thread::yield();
        }
        sequence.renderFrame(k, 0, left);
        sequence.renderFrame(k, 1, right);
        left.setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(uint64_t(t)));
        right.setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(uint64_t(t)));
        VIO::ImgPtrVector images(2);
        images.addImage(0, &left);
        images.addImage(1, &right);
        VIO::TrackingStatus status;
        ASSERT_TRUE(tracker->cameraUpdate(images, status)) << k;
        framesDone.store(k + 1);
        const VIO::Results& results = core->getResults();
        if (results.trackedMapFeaturesPerImage.size() > 0)
            trackedSliceFeatures += results.trackedMapFeaturesPerImage[0];
        mostSliceFeatures = std::max(mostSliceFeatures, mapper->getMapperData()->mapPointsDataSize);
        if (!(status.pose_quality > 0.0f)) {
            EXPECT_TRUE(est.empty()) << "pose quality fell to 0 at frame " << k;
            continue;
        }
        VkSequence::PoseD p;
        for (int a = 0; a < 3; ++a) {
            p.t[a] = status.pose.translation().getItem(size_t(a));
            for (int b = 0; b < 3; ++b) p.R[a][b] = status.pose.rotation().getItem(size_t(a), size_t(b));
        }
        est.push_back(p);
        truth.push_back(VkSequence::truthAt(sequence, t));
    }
    stop.store(true);
    imu.join();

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
