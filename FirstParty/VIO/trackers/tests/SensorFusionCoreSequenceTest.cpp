// The default tracker on a rendered stereo sequence with IMU samples, fed in
// time order through the tracker interface: start-up from the sequence's rig,
// an answer for every IMU pair and every frame, the filter started from the
// still start, and frame validation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "AR/Common/ConfigNode.h"
#include "AR/Math/SO3.h"
#include "SensorFusionCoreSequenceSupport.h"
#include "VIO/trackers/SensorFusionCore.h"
#include "VkSequence/DeviceXml.h"
#include "VkSequence/Sequence.h"
#include "VkTest/ImuSample.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

namespace {


TEST(SensorFusionCoreSequenceTest, RenderedStereoSequenceInTimeOrder) {
    VkSequence::SequenceSettings settings = SFSequenceTest::stillStart(2);
    settings.motion.motionSeconds = 1.0;
    const VkSequence::Sequence sequence(settings);

    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir(dir.dir());
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    AR::Common::ConfigNode tracker, device;
    ASSERT_TRUE(tracker.setFromXMLString("<VIO><SFConfig><Logging level=\"2\"/></SFConfig></VIO>"));
    ASSERT_TRUE(device.setFromXMLString(VkSequence::deviceXml(sequence, true).c_str()));
    std::unique_ptr<TrackerInterface::HeadTrackerInterface> core(
        VIO::SensorFusionCore::createMethod(tracker, device, nullptr));
    ASSERT_NE(nullptr, core.get()) << VkSequence::deviceXml(sequence, true) << "\n"
                                   << [&log] {
                                          std::string all;
                                          for (const std::string& m : log.messages()) all += m + "\n";
                                          return all;
                                      }();

    const VIO::SensorFusionCore& sf = static_cast<const VIO::SensorFusionCore&>(*core);
    size_t imu = 0;
    int processed = 0;
    int startFrame = -1;
    AR::CV::Image8 left, right;
    for (size_t k = 0; k < sequence.numFrames(); ++k) {
        const int64_t frameTime = sequence.frameTimeNs(k);
        // Every sample up to 10 ms past the frame comes first, as a driver delivers them.
        for (; imu < sequence.numImuSamples() && sequence.imuTimeNs(imu) <= frameTime + 10000000; ++imu) {
            const VkSequence::ImuSample& s = sequence.imuSample(imu);
            VIO::HRpose pose;
            const bool hasPose = core->imuUpdate(VkTest::imuSample(s.timeNs, 1, s.gyroscope),
                                                 VkTest::imuSample(s.timeNs, 0, s.accelerometer), pose);
            // No high-rate pose before the filter runs.
            if (startFrame < 0) {
                EXPECT_FALSE(hasPose);
            }
        }
        sequence.renderFrame(k, 0, left);
        sequence.renderFrame(k, 1, right);
        left.setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(uint64_t(frameTime)));
        right.setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(uint64_t(frameTime)));
        VIO::ImgPtrVector images(2);
        images.addImage(0, &left);
        images.addImage(1, &right);
        VIO::TrackingStatus status;
        status.pose_quality = 0.5f;
        const bool wasRunning = startFrame >= 0;
        EXPECT_TRUE(core->cameraUpdate(images, status)) << k;
        // Until the filter has started from the frames' features the status stays as given.
        if (!wasRunning) {
            EXPECT_EQ(0.5f, status.pose_quality) << k;
        }
        if (startFrame < 0 && sf.isStateVectorInitialized()) startFrame = int(k);
        ++processed;
    }
    EXPECT_EQ(int(sequence.numFrames()), processed);
    EXPECT_GT(processed, 25);
    // The still start bootstraps the filter within the rest period.
    EXPECT_GE(startFrame, 0);
    EXPECT_LT(double(startFrame) / settings.frameRateHz, settings.motion.restSeconds);
    EXPECT_EQ(int(sequence.numFrames()), core->getCameraFrameCount());

    // A frame the calibration does not describe is refused.
    AR::CV::Image8 small;
    ASSERT_TRUE(small.allocPixels(AR::CV::PixelPos(80, 60), AR::Common::MEMORY_ALIGNMENT_16));
    const int64_t late = sequence.frameTimeNs(sequence.numFrames() - 1) + 5000000;
    for (; imu < sequence.numImuSamples() && sequence.imuTimeNs(imu) <= late + 10000000; ++imu) {
        const VkSequence::ImuSample& s = sequence.imuSample(imu);
        VIO::HRpose pose;
        core->imuUpdate(VkTest::imuSample(s.timeNs, 1, s.gyroscope), VkTest::imuSample(s.timeNs, 0, s.accelerometer),
                        pose);
    }
    small.setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(uint64_t(late)));
    VIO::ImgPtrVector images(2);
    images.addImage(0, &small);
    VIO::TrackingStatus status;
    EXPECT_FALSE(core->cameraUpdate(images, status));
    EXPECT_EQ(1,
              log.count("ERROR: Input frame size does not match calibration size. Input 80 60, calibration 160 120"));
}

// The results' motion totals follow the body from frame to frame: the whole
// path and turn of the walk, not the updates' corrections to each prediction.
TEST(SensorFusionCoreSequenceTest, MotionTotalsFollowTheWalk) {
    VkSequence::SequenceSettings settings = SFSequenceTest::stillStart(2);
    settings.motion.motionSeconds = 1.5;
    SFSequenceTest::SequenceRun run(2, "<Logging level=\"2\"/>", settings);
    const int start = run.feedUntilStarted();
    ASSERT_GE(start, 0);
    const float distanceAtStart = run.core->getResults().distanceTravelled;
    const float rotationAtStart = run.core->getResults().rotationTravelled;
    double path = 0.0, turn = 0.0;
    VkSequence::BodyState previous =
        run.sequence.trajectory().at(run.sequence.secondsOf(run.sequence.frameTimeNs(start)));
    for (size_t k = size_t(start) + 1; k < run.sequence.numFrames(); ++k) {
        run.feed(k);
        const VkSequence::BodyState truth =
            run.sequence.trajectory().at(run.sequence.secondsOf(run.sequence.frameTimeNs(k)));
        const VkSequence::Vec3 d = truth.p_WB - previous.p_WB;
        path += std::sqrt(AR::Math::dot(d, d));
        const VkSequence::Mat3 R = previous.R_WB.T() * truth.R_WB;
        turn +=
            std::acos(std::max(-1.0, std::min(1.0, (R.getItem(0, 0) + R.getItem(1, 1) + R.getItem(2, 2) - 1.0) / 2.0)));
        previous = truth;
    }
    ASSERT_TRUE(run.core->isStateVectorInitialized());
    const double distance = run.core->getResults().distanceTravelled - distanceAtStart;
    const double rotation = run.core->getResults().rotationTravelled - rotationAtStart;
    ASSERT_GT(path, 0.1);
    ASSERT_GT(turn, 0.05);
    EXPECT_NEAR(distance, path, 0.05 * path);
    EXPECT_NEAR(rotation, turn, 0.05 * turn);
}

}  // namespace
