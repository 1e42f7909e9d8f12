// The default tracker losing its pose on a rendered stereo sequence, fed
// through the tracker interface with its time-stamp validation: a stretch of
// dropped frames while the IMU runs (the front end refuses the samples of the
// stretch) and a stretch of black frames. The tracker never reports a pose it
// has lost at a quality above 0, says why in its error bits, and tracks again
// once images return.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "AR/Common/ConfigNode.h"
#include "SensorFusionCoreSequenceSupport.h"
#include "SensorFusionCoreTestSupport.h"
#include "VIO/common/VIOUtil.h"
#include "VIO/trackers/SensorFusionCore.h"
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
    bool resetPending;
    int32_t state;
    // The body position given with the frame, in the frame the high-rate pose
    // is given in, and the high-rate pose's position at the first IMU pair
    // after the frame.
    VIO::V3 position = VIO::V3(0.0f, 0.0f, 0.0f);
    bool highRate = false;
    VIO::V3 highRatePosition = VIO::V3(0.0f, 0.0f, 0.0f);
};

// Feeds the whole sequence in time order through the interface: every IMU
// pair up to 10 ms past each frame, then the frame, unless it is dropped.
std::vector<FrameOutcome> run(const VkSequence::SequenceSettings& settings,
                              std::shared_ptr<VIO::IVIORelocator> relocator = nullptr) {
    const VkSequence::Sequence sequence(settings);
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir(dir.dir());
    AR::Common::ConfigNode tracker, device;
    EXPECT_TRUE(tracker.setFromXMLString("<VIO><SFConfig><Logging level=\"2\"/></SFConfig></VIO>"));
    EXPECT_TRUE(device.setFromXMLString(VkSequence::deviceXml(sequence, true).c_str()));
    std::unique_ptr<TrackerInterface::HeadTrackerInterface> core(
        VIO::SensorFusionCore::createMethod(tracker, device, nullptr));
    std::vector<FrameOutcome> outcomes;
    if (!core) return outcomes;
    VIO::SensorFusionCore& sf = static_cast<VIO::SensorFusionCore&>(*core);
    if (relocator) sf.setRelocatorForTesting(relocator);
    size_t imu = 0;
    AR::CV::Image8 frames[2];
    for (size_t k = 0; k < sequence.numFrames(); ++k) {
        const int64_t frameTime = sequence.frameTimeNs(k);
        for (; imu < sequence.numImuSamples() && sequence.imuTimeNs(imu) <= frameTime + 10000000; ++imu) {
            const VkSequence::ImuSample& s = sequence.imuSample(imu);
            VIO::HRpose pose;
            const bool hasPose = core->imuUpdate(VkTest::imuSample(s.timeNs, 1, s.gyroscope),
                                                 VkTest::imuSample(s.timeNs, 0, s.accelerometer), pose);
            if (hasPose && !outcomes.empty() && outcomes.back().fed && !outcomes.back().highRate) {
                outcomes.back().highRate = true;
                outcomes.back().highRatePosition = pose.Tsb;
            }
        }
        FrameOutcome o;
        o.t = sequence.secondsOf(frameTime);
        o.fed = !sequence.frameDropped(k);
        if (o.fed) {
            VIO::ImgPtrVector images(2);
            for (int c = 0; c < 2; ++c) {
                sequence.renderFrame(k, c, frames[c]);
                images.addImage(c, &frames[c]);
            }
            EXPECT_TRUE(core->cameraUpdate(images, o.status)) << k;
        }
        o.resetPending = sf.getResetState().resetTriggered;
        o.state = sf.getVIOState();
        const VIO::V3 body = sf.getResults().bodyPose.translation();
        o.position = sf.getParameters().Autocal.estimateGravity
                         ? VIO::getGravityAlignMatrix(sf.getStateManager().getState().getNavStates().Gravity) * body
                         : body;
        outcomes.push_back(o);
    }
    return outcomes;
}

VkSequence::SequenceSettings walk(double motionSeconds) {
    VkSequence::SequenceSettings s = SFSequenceTest::stillStart(2);
    s.motion.motionSeconds = motionSeconds;
    return s;
}

// 1.5 s without frames: the front end refuses the IMU pairs from 100 ms after
// the last frame on, so the samples of the stretch never reach the filter.
TEST(SensorFusionCoreLossTest, AFrameGapRestartsTheFilterInsteadOfIntegratingAcrossIt) {
    VkSequence::SequenceSettings settings = walk(3.5);
    settings.droppedFrames.start = 1.2;
    settings.droppedFrames.seconds = 1.5;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    const std::vector<FrameOutcome> frames = run(settings);
    ASSERT_FALSE(frames.empty());

    EXPECT_EQ(0, log.count("AR_ASSERT"));
    EXPECT_EQ(1, log.countEnding("Tracking lost at a gap in the IMU samples: the filter restarts"));
    size_t first = 0;
    while (first < frames.size() && frames[first].t < 2.7) ++first;
    ASSERT_LT(first + 20, frames.size());
    // Tracked up to the gap.
    EXPECT_GT(frames[first - 31].status.pose_quality, 0.5f);
    // The frame after it: lost, and why.
    const VIO::TrackingStatus& lost = frames[first].status;
    EXPECT_EQ(0.0f, lost.pose_quality);
    EXPECT_EQ(VIO::LOW_FEATURE_COUNT_ERROR, lost.failStatus.bits & VIO::LOW_FEATURE_COUNT_ERROR);
    // The restarted filter gives a pose again within a second; its quality
    // starts low (the Gauss-Newton score of a reset) and grows.
    bool tracking = false;
    for (size_t k = first + 1; k < first + 20; ++k) tracking = tracking || frames[k].status.pose_quality > 0.0f;
    EXPECT_TRUE(tracking);
    // The filter restarts from rest while the rig walks and is pulled onto
    // the motion over the next frames: the high-rate pose takes each pull at
    // once instead of hiding it in its correction (1.6 cm off it without).
    double worstHighRate = 0.0;
    for (size_t k = first + 1; k < frames.size(); ++k) {
        if (frames[k].status.pose_quality > 0.0f && frames[k].highRate)
            worstHighRate =
                std::max(worstHighRate, double(AR::Math::length(frames[k].highRatePosition - frames[k].position)));
    }
    EXPECT_LT(worstHighRate, 0.01);
}

// The same gap with a relocator whose map is large: the tracker relocalises
// from the frame after the gap on, and while it relocalises or tests a
// relocated pose it gives no pose, whatever quality it had before the gap.
// The relocator here answers with a pose at once, and without a mapper no
// map point confirms it: the test fails and the tracker relocalises again.
TEST(SensorFusionCoreLossTest, AFrameGapWithALargeMapRelocalisesWithoutGivingAPose) {
    VkSequence::SequenceSettings settings = walk(3.5);
    settings.droppedFrames.start = 1.2;
    settings.droppedFrames.seconds = 1.5;
    std::shared_ptr<SFCoreTest::FakeRelocator> relocator(new SFCoreTest::FakeRelocator());
    relocator->pose.translation() = AR::Math::Vec3F(0.0f, 0.0f, 0.5f);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    const std::vector<FrameOutcome> frames = run(settings, relocator);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(0, log.count("AR_ASSERT"));
    EXPECT_EQ(1, log.countEnding("Tracking lost at a gap in the IMU samples: relocalising against the map"));
    size_t first = 0;
    while (first < frames.size() && frames[first].t < 2.7) ++first;
    ASSERT_LT(first + 20, frames.size());
    EXPECT_GT(frames[first - 31].status.pose_quality, 0.5f);
    EXPECT_GT(relocator->calls, 0);
    int testing = 0;
    for (size_t k = first; k < frames.size(); ++k) {
        const FrameOutcome& f = frames[k];
        EXPECT_NE(VIO::VIOSTATE_TRACKING, f.state) << f.t;
        testing += f.state == VIO::VIOSTATE_TESTING_RELOCATED_POSE ? 1 : 0;
        EXPECT_EQ(0.0f, f.status.pose_quality) << f.t;
        EXPECT_EQ(VIO::IN_RECOVERY, f.status.failStatus.bits & VIO::IN_RECOVERY) << f.t;
    }
    EXPECT_GT(testing, 0);
}

// 2.5 s of black frames: the tracker runs on the IMU alone. Its quality falls
// frame by frame and reaches 0 within the 35 frames the tracking score allows,
// also at rest, where keeping still does not forgive frames that track
// nothing; from then on it says it is lost, in the dark, and while its reset
// waits for the device to keep still it gives no pose even once images
// return; it tracks again after the restart.
TEST(SensorFusionCoreLossTest, BlackFramesLowerTheQualityToLostAndTheTrackerComesBack) {
    struct Case {
        double rest;   // seconds at rest before the motion
        double black;  // start of the black frames
    };
    for (const Case c : {Case{0.5, 1.5}, Case{4.5, 1.0}}) {
        SCOPED_TRACE(c.rest);
        VkSequence::SequenceSettings settings = walk(6.0);
        settings.motion.restSeconds = c.rest;
        settings.blackFrames.start = c.black;
        settings.blackFrames.seconds = 2.5;
        const double back = c.black + 2.5;
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
        const std::vector<FrameOutcome> frames = run(settings);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(0, log.count("AR_ASSERT"));

        size_t k = 0;
        while (k < frames.size() && frames[k].t < c.black) ++k;
        ASSERT_GT(frames[k - 1].status.pose_quality, 0.5f);
        size_t black = 0;
        float last = frames[k - 1].status.pose_quality;
        for (; k < frames.size() && frames[k].t < back && frames[k].status.pose_quality > 0.0f; ++k, ++black) {
            EXPECT_LT(frames[k].status.pose_quality, last) << frames[k].t;
            last = frames[k].status.pose_quality;
        }
        EXPECT_LE(black, 35u);
        ASSERT_LT(frames[k].t, back);
        for (; k < frames.size() && frames[k].t < back; ++k) {
            const VIO::TrackingStatus& s = frames[k].status;
            EXPECT_EQ(0.0f, s.pose_quality) << frames[k].t;
            EXPECT_EQ(VIO::LOW_LIGHT_ERROR, s.failStatus.bits & VIO::LOW_LIGHT_ERROR) << frames[k].t;
        }
        // Whenever a reset waits for the device to keep still, the pose is not given.
        for (const FrameOutcome& f : frames) {
            if (f.resetPending) {
                EXPECT_EQ(0.0f, f.status.pose_quality) << f.t;
            }
        }
        bool tracking = false;
        for (; k < frames.size() && frames[k].t < back + 1.0; ++k)
            tracking = tracking || frames[k].status.pose_quality > 0.0f;
        EXPECT_TRUE(tracking);
    }
}

}  // namespace
