// The default tracker losing its pose on a rendered stereo sequence, fed
// through the tracker interface with its time-stamp validation: a stretch of
// dropped frames while the IMU runs (the front end refuses the samples of the
// stretch) and a stretch of black frames. The tracker never reports a pose it
// has lost at a quality above 0, says why in its error bits, and tracks again
// once images return. A stuck stream (a camera handing over its last image
// again) is taken as a dark one while the device moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
    // The body's true position.
    VkSequence::Vec3 truth;
    // The tracker's frame count and frame interval (ns) after the frame.
    int frameIdx = -1;
    int64_t frameInterval = 0;
    // The filter's gyroscope bias after the frame.
    VIO::V3 gyroscopeBias = VIO::V3(0.0f, 0.0f, 0.0f);
};

// Frames in which a camera's stream is stuck: it hands over the image of the
// span's first frame again.
struct StuckSpan {
    double start = -1.0;
    double seconds = 0.0;
    bool camera[2] = {false, false};
    // Over the span each frame is sent twice (a camera at half the frame
    // rate): every second frame repeats the one before.
    bool twice = false;

    bool holds(int c, double t) const { return camera[c] && start <= t && t < start + seconds; }
};

// Feeds the whole sequence in time order through the interface: every IMU
// pair up to 10 ms past each frame, then the frame, unless it is dropped.
std::vector<FrameOutcome> run(const VkSequence::SequenceSettings& settings,
                              std::shared_ptr<VIO::IVIORelocator> relocator = nullptr,
                              const StuckSpan& stuck = StuckSpan()) {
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
    size_t stuckFrame = 0;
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
        o.truth = sequence.trajectory().at(o.t).p_WB;
        if ((!stuck.holds(0, o.t) && !stuck.holds(1, o.t)) || (stuck.twice && k % 2 == 0)) stuckFrame = k;
        if (o.fed) {
            VIO::ImgPtrVector images(2);
            for (int c = 0; c < 2; ++c) {
                sequence.renderFrame(stuck.holds(c, o.t) ? stuckFrame : k, c, frames[c]);
                // A stuck stream's images come with the time they are handed over at.
                frames[c].setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(frameTime));
                images.addImage(c, &frames[c]);
            }
            EXPECT_TRUE(core->cameraUpdate(images, o.status)) << k;
        }
        o.frameIdx = sf.getFrameTime().mFrameIdx;
        o.frameInterval = sf.getFrameTime().mFrameDeltaTime;
        o.gyroscopeBias = sf.getStateManager().getState().getNavStates().wBias;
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
            // The second black frame repeats the first pixel for pixel: while
            // the rig turns, the IMU carries the pose over it at the quality
            // before.
            if (black == 1)
                EXPECT_LE(frames[k].status.pose_quality, last) << frames[k].t;
            else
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

// A camera stream that sticks while the rig walks: its features keep their
// place while the gyroscope turns, which the filter took for the device
// slowing down, and the pose ran off at full quality (on a walk recording,
// both cameras stuck for 2 s: up to 1.2 m off at quality 1). The repeated images
// are taken as dark: with both cameras stuck the quality falls as in the dark
// and the tracker comes back once the stream does; with one stuck the other
// carries the pose. At rest a repeated image is a still scene: it is tracked.
TEST(SensorFusionCoreLossTest, AStuckCameraStreamIsTakenAsDarkWhileTheRigTurns) {
    struct Case {
        const char* what;
        double rest;  // seconds at rest before the motion
        bool camera[2];
        bool dark;  // the repeated images are taken as dark
    };
    const Case cases[] = {
        {"both cameras stuck while walking", 0.5, {true, true}, true},
        {"the left camera stuck while walking", 0.5, {true, false}, true},
        {"both cameras stuck at rest", 4.5, {true, true}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VkSequence::SequenceSettings settings = walk(6.0);
        settings.motion.restSeconds = c.rest;
        StuckSpan stuck;
        stuck.start = 2.0;
        stuck.seconds = 2.5;
        stuck.camera[0] = c.camera[0];
        stuck.camera[1] = c.camera[1];
        const double back = stuck.start + stuck.seconds;
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
        const std::vector<FrameOutcome> frames = run(settings, nullptr, stuck);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(0, log.count("AR_ASSERT"));
        EXPECT_EQ(c.dark && c.camera[0] ? 1 : 0, log.count("camera 0 repeats its last image"));
        EXPECT_EQ(c.dark && c.camera[1] ? 1 : 0, log.count("camera 1 repeats its last image"));

        size_t k = 0;
        while (k < frames.size() && frames[k].t < stuck.start) ++k;
        ASSERT_GT(frames[k - 1].status.pose_quality, 0.5f);
        const size_t first = k;
        if (c.dark && c.camera[1]) {
            // The first repeat of both is carried on the IMU at the quality
            // before it; from the second on, as in the dark: the quality falls
            // frame by frame to 0 within the 35 frames the tracking score
            // allows.
            float last = frames[k - 1].status.pose_quality;
            if (c.camera[0]) {
                EXPECT_EQ(last, frames[k].status.pose_quality);
                ++k;
            }
            for (; k < frames.size() && frames[k].t < back && frames[k].status.pose_quality > 0.0f; ++k) {
                EXPECT_LT(frames[k].status.pose_quality, last) << frames[k].t;
                last = frames[k].status.pose_quality;
            }
            EXPECT_LE(k - first, 35u);
            EXPECT_LT(frames[k].t, back);
            bool tracking = false;
            for (; k < frames.size() && frames[k].t < back + 1.5; ++k)
                tracking = tracking || (frames[k].t >= back && frames[k].status.pose_quality > 0.0f);
            EXPECT_TRUE(tracking);
            continue;
        }
        // Tracked through the span: the path over it and the second after
        // is the truth's.
        size_t end = first;
        while (end + 1 < frames.size() && frames[end + 1].t < back + 1.0) ++end;
        for (size_t j = first; j <= end; ++j) EXPECT_GT(frames[j].status.pose_quality, 0.5f) << frames[j].t;
        const VkSequence::Vec3 truth = frames[end].truth - frames[first - 1].truth;
        const VIO::V3 moved = frames[end].position - frames[first - 1].position;
        const double truePath = std::sqrt(AR::Math::dot(truth, truth));
        EXPECT_NEAR(double(AR::Math::length(moved)), truePath, 0.02 + 0.05 * truePath);
    }
}

// A camera that sends each frame twice: the repeats show nothing new, and
// the IMU carries the pose over them; the tracker keeps its features and its
// quality, and stays on the truth's path. To the tracker such a camera is one
// at half the rate: its frame count and interval run from image to image
// (counted at the full rate, keyframes came twice as often and on one camera
// the scale went 6 % off: 103 mm ATE on a walk recording, 576 poses at
// quality 1 more than 10 cm off; 44 mm and none since).
TEST(SensorFusionCoreLossTest, FramesSentTwiceWhileWalkingAreCarriedOnTheImu) {
    VkSequence::SequenceSettings settings = walk(6.0);
    settings.motion.restSeconds = 0.5;
    StuckSpan twice;
    twice.start = 2.0;
    twice.seconds = 3.0;
    twice.camera[0] = twice.camera[1] = true;
    twice.twice = true;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    const std::vector<FrameOutcome> frames = run(settings, nullptr, twice);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(0, log.count("AR_ASSERT"));
    EXPECT_EQ(0, log.count("repeats its last image"));

    size_t first = 0;
    while (first < frames.size() && frames[first].t < twice.start) ++first;
    ASSERT_GT(first, 0u);
    size_t end = first;
    while (end + 1 < frames.size() && frames[end + 1].t < twice.start + twice.seconds + 1.0) ++end;
    double worst = 0.0;
    const VkSequence::Vec3 truthStart = frames[first - 1].truth;
    const VIO::V3 start = frames[first - 1].position;
    const int64_t period = int64_t(std::llround((frames[first].t - frames[first - 1].t) * 1e9));
    int repeats = 0, carried = 0;
    for (size_t j = first; j <= end; ++j) {
        EXPECT_GT(frames[j].status.pose_quality, 0.5f) << frames[j].t;
        // A carried repeat leaves the count and interval of the image before;
        // the image after it is the next frame, two periods on. (A repeat while
        // the rig turns by less than a pixel is taken as an image.)
        const bool carriedBefore = j > first && frames[j - 1].frameIdx == frames[j - 2].frameIdx;
        if (frames[j].t < twice.start + twice.seconds && j % 2 == 1) {
            ++repeats;
            if (frames[j].frameIdx == frames[j - 1].frameIdx) ++carried;
        } else if (carriedBefore) {
            EXPECT_EQ(frames[j - 1].frameIdx + 1, frames[j].frameIdx) << frames[j].t;
            EXPECT_NEAR(double(2 * period), double(frames[j].frameInterval), 1e5) << frames[j].t;
        }
        // The distance from where the span began, against the truth's (the
        // filter's frame is the truth's up to a turn about the vertical).
        const VkSequence::Vec3 truth = frames[j].truth - truthStart;
        const VIO::V3 moved = frames[j].position - start;
        worst = std::max(worst, std::fabs(double(AR::Math::length(moved)) - std::sqrt(AR::Math::dot(truth, truth))));
    }
    const VkSequence::Vec3 path = frames[end].truth - truthStart;
    const double truePath = std::sqrt(AR::Math::dot(path, path));
    ASSERT_GT(truePath, 0.1);
    EXPECT_LT(worst, 0.02 + 0.05 * truePath) << "worst " << worst;
    EXPECT_GT(repeats, 25);
    EXPECT_GE(4 * carried, 3 * repeats) << carried << " of " << repeats;
}

// A rig at rest whose gyroscope is biased far beyond the filter's starting
// uncertainty (0.19 rad/s against 0.003): the images of a scene rendered
// without noise repeat exactly while the gyroscope seems to turn the rig, and
// they were taken for a stuck stream (on a recording with a 20 s rest, the
// tracker restarted 36 times at rest and never learnt the bias; with mapping,
// 531 poses over 10 cm off at a quality above 0.5 once walking). The
// accelerometer shows the rig still: the images are tracked, the filter learns
// the bias at rest, and the walk after it is tracked along the truth's path.
TEST(SensorFusionCoreLossTest, ARigAtRestWithAnUnlearntGyroscopeBiasTracksItsRepeatedImages) {
    VkSequence::SequenceSettings settings = walk(4.0);
    settings.motion.restSeconds = 4.0;
    settings.imu.gyroscopeBias = VkSequence::Vec3(0.15, -0.08, 0.10);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    const std::vector<FrameOutcome> frames = run(settings);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(0, log.count("AR_ASSERT"));
    EXPECT_EQ(0, log.count("repeats its last image"));

    size_t first = 0;
    while (first < frames.size() && frames[first].t < 1.0) ++first;
    size_t restEnd = first;
    while (restEnd + 1 < frames.size() && frames[restEnd + 1].t < settings.motion.restSeconds) ++restEnd;
    ASSERT_LT(restEnd + 1, frames.size());
    for (size_t j = first; j < frames.size(); ++j) EXPECT_GT(frames[j].status.pose_quality, 0.5f) << frames[j].t;
    // At rest the pose stays put, and by the rest's end the filter has the bias.
    for (size_t j = first; j <= restEnd; ++j) {
        const VIO::V3 d = frames[j].position - frames[first].position;
        EXPECT_LT(double(AR::Math::length(d)), 0.005) << frames[j].t;
    }
    for (size_t a = 0; a < 3; ++a) {
        EXPECT_NEAR(settings.imu.gyroscopeBias.getItem(a), double(frames[restEnd].gyroscopeBias.getItem(a)), 0.002)
            << a;
    }
    // Walking, each frame's distance from the rest's pose is the truth's.
    for (size_t j = restEnd; j < frames.size(); ++j) {
        const VkSequence::Vec3 truth = frames[j].truth - frames[restEnd].truth;
        const double truePath = std::sqrt(AR::Math::dot(truth, truth));
        const VIO::V3 moved = frames[j].position - frames[restEnd].position;
        EXPECT_NEAR(double(AR::Math::length(moved)), truePath, 0.01 + 0.05 * truePath) << frames[j].t;
    }
}

}  // namespace
