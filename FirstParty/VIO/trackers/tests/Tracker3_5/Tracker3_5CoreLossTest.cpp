// The slice-map tracker from the factory with its own mapping side, fed in
// time order through the tracker interface with its time-stamp validation:
// without a map it gives no pose, black frames are a camera input that gives
// none, and after a stretch of dropped frames (the front end refuses the IMU
// samples of the stretch) the filter restarts instead of integrating across
// it, without the score of the pose it had.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "AR/Common/ConfigNode.h"
#include "AR/Math/VectorFunctions.h"
#include "TrackerInterface/HeadTrackerFactory.h"
#include "VIO/trackers/Tracker3_5Core.h"
#include "VIO/trackers/TrackerCoreSteps.h"
#include "VkSequence/DeviceXml.h"
#include "VkSequence/Sequence.h"
#include "VkTest/ImuSample.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

namespace {

struct FrameOutcome {
    double t;  // seconds from the start
    bool fed;
    VIO::TrackingStatus status;
};

// Every IMU pair up to 10 ms past each frame, then the frame unless it is dropped.
std::vector<FrameOutcome> run(const VkSequence::SequenceSettings& settings) {
    const VkSequence::Sequence sequence(settings);
    const bool mono = settings.numCameras == 1;
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir(dir.dir());
    TrackerInterface::HeadTrackerFactory::setCreators(TrackerInterface::HeadTrackerFactory::defaultCreators());
    AR::Common::ConfigNode config, device;
    const std::string text = std::string("<VIO><Tracker3_5 enabled=\"true\"/><SFConfig><Stereo useStereoVIO=\"") +
                             (mono ? "false" : "true") +
                             "\"/><SliceMapping enabled=\"true\"/><Relocator enabled=\"true\"/>"
                             "<Logging level=\"3\"/></SFConfig></VIO>";
    EXPECT_TRUE(config.setFromXMLString(text.c_str()));
    EXPECT_TRUE(device.setFromXMLString(VkSequence::deviceXml(sequence, true, mono).c_str()));
    std::unique_ptr<TrackerInterface::HeadTrackerInterface> tracker(
        TrackerInterface::HeadTrackerFactory::create(config, device, nullptr));
    std::vector<FrameOutcome> outcomes;
    EXPECT_NE(nullptr, tracker.get());
    if (!tracker) return outcomes;
    size_t imu = 0;
    AR::CV::Image8 frames[2];
    for (size_t k = 0; k < sequence.numFrames(); ++k) {
        const int64_t frameTime = sequence.frameTimeNs(k);
        for (; imu < sequence.numImuSamples() && sequence.imuTimeNs(imu) <= frameTime + 10000000; ++imu) {
            const VkSequence::ImuSample& s = sequence.imuSample(imu);
            VIO::HRpose pose;
            tracker->imuUpdate(VkTest::imuSample(s.timeNs, 1, s.gyroscope),
                               VkTest::imuSample(s.timeNs, 0, s.accelerometer), pose);
        }
        FrameOutcome o;
        o.t = sequence.secondsOf(frameTime);
        o.fed = !sequence.frameDropped(k);
        if (o.fed) {
            VIO::ImgPtrVector images(uint32_t(settings.numCameras));
            for (int c = 0; c < settings.numCameras; ++c) {
                sequence.renderFrame(k, c, frames[c]);
                images.addImage(c, &frames[c]);
            }
            EXPECT_TRUE(tracker->cameraUpdate(images, o.status)) << k;
        }
        outcomes.push_back(o);
    }
    return outcomes;
}

VkSequence::SequenceSettings walk(int numCameras, double motionSeconds) {
    VkSequence::SequenceSettings s = VkSequence::trackingSettings(numCameras, 320);
    s.motion.restSeconds = 0.5;
    s.motion.motionSeconds = motionSeconds;
    return s;
}

// A single camera at rest gives the mono mapper no parallax for its first
// keyframes: no map, no visual measurement, and the pose is the IMU's alone.
// Each pose given has not left the rest by 5 cm; here none is given.
TEST(Tracker3_5CoreLossTest, WithoutAMapMonoGivesNoPoseAtRest) {
    VkSequence::SequenceSettings settings = walk(1, 0.0);
    settings.motion.restSeconds = 3.0;
    const std::vector<FrameOutcome> frames = run(settings);
    ASSERT_FALSE(frames.empty());
    int given = 0;
    AR::Math::Vec3F first(0.0f, 0.0f, 0.0f);
    for (const FrameOutcome& f : frames) {
        if (!(f.status.pose_quality > 0.0f)) continue;
        if (given++ == 0) first = f.status.pose.translation();
        EXPECT_LT(AR::Math::length(f.status.pose.translation() - first), 0.05f) << f.t;
    }
    EXPECT_EQ(0, given);
}

// Black frames for 1 s of a stereo walk: each is reported with camera quality
// 0 and the low-light bit, and the images that follow again with camera quality 1.
// The pose, seeing no map feature, is lost at once: no black frame gives a
// pose quality above 0, while the map score of the frames before them would
// have taken seconds to fall to 0.
TEST(Tracker3_5CoreLossTest, BlackFramesHaveNoCameraQualityAndTheLowLightBit) {
    VkSequence::SequenceSettings settings = walk(2, 2.5);
    settings.blackFrames.start = 1.5;
    settings.blackFrames.seconds = 1.0;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    const std::vector<FrameOutcome> frames = run(settings);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(0, log.count("AR_ASSERT"));
    int black = 0, after = 0;
    for (const FrameOutcome& f : frames) {
        if (f.t >= 1.5 && f.t < 2.5) {
            ++black;
            EXPECT_EQ(0.0f, f.status.camera_quality) << f.t;
            EXPECT_EQ(VIO::LOW_LIGHT_ERROR, f.status.failStatus.bits & VIO::LOW_LIGHT_ERROR) << f.t;
            EXPECT_EQ(0.0f, f.status.pose_quality) << f.t;
        } else if (f.t >= 1.0 && f.t < 1.5) {
            EXPECT_GT(f.status.pose_quality, 0.3f) << f.t;
        } else if (f.t >= 2.6) {
            ++after;
            EXPECT_EQ(1.0f, f.status.camera_quality) << f.t;
            EXPECT_EQ(0u, f.status.failStatus.bits & VIO::LOW_LIGHT_ERROR) << f.t;
        }
    }
    EXPECT_EQ(20, black);
    EXPECT_GT(after, 5);
}

// 1.5 s without frames: the frame after it says the tracker is lost, nothing
// asserts, and the restarted filter asks for a new map and does not inherit the
// map score of the pose it had: its quality starts from that of a new map, at
// most 0.3.
TEST(Tracker3_5CoreLossTest, AFrameGapRestartsTheFilterInANewMapWithoutTheOldScore) {
    VkSequence::SequenceSettings settings = walk(2, 3.5);
    settings.droppedFrames.start = 1.5;
    settings.droppedFrames.seconds = 1.5;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    const std::vector<FrameOutcome> frames = run(settings);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(0, log.count("AR_ASSERT"));
    EXPECT_EQ(1, log.countEnding("Tracking lost at a gap in the IMU samples: the filter restarts"));
    EXPECT_EQ(1, log.countEnding("SimplifiedVIOMapping::startNewMap()"));
    size_t k = 0;
    while (k < frames.size() && frames[k].t < 3.0) ++k;
    ASSERT_LT(k + 10, frames.size());
    EXPECT_GT(frames[k - 31].status.pose_quality, 0.3f);
    EXPECT_EQ(0.0f, frames[k].status.pose_quality);
    EXPECT_EQ(VIO::LOW_FEATURE_COUNT_ERROR, frames[k].status.failStatus.bits & VIO::LOW_FEATURE_COUNT_ERROR);
    size_t given = k + 1;
    while (given < frames.size() && !(frames[given].status.pose_quality > 0.0f)) ++given;
    ASSERT_LT(given, frames.size());
    EXPECT_LE(frames[given].status.pose_quality, 0.3f) << frames[given].t;
}

}  // namespace
