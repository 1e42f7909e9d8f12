// The frame pipeline of the default tracker: refusals, the first frame, the
// keyframe and detection rules, and the tracking-state machine with a mapper
// and a relocator of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "AR/Math/SO3.h"
#include "SensorFusionCoreTestSupport.h"
#include "VIO/filter/SlidingWindowManager.h"
#include "VIO/trackers/TrackerCoreSteps.h"
#include "VkTest/ImuSample.h"
#include "VkTest/LogCapture.h"

namespace {

using namespace SFCoreTest;

class SensorFusionCoreFrameTest : public CoreFixture {};

TEST_F(SensorFusionCoreFrameTest, RefusedFrames) {
    VkTest::LogCapture log;
    TestCore uninitialised;
    VIO::TrackingStatus status = sentinelStatus();
    std::unique_ptr<Image8> left = makeImage(64, 48, kFirstFrame);
    VIO::ImgPtrVector images(1);
    images.addImage(0, left.get());
    EXPECT_TRUE(uninitialised.cameraUpdate_int(images, status));
    EXPECT_EQ(1, log.countEnding("ERROR: predict() called without initializing SensorFusionCore"));

    startCore();
    log.clear();
    EXPECT_FALSE(frame(status, 60));
    EXPECT_EQ(1, log.countEnding(
                     "ERROR: Input frame size does not match calibration size. Input 60 48, calibration 64 48"));
    EXPECT_FALSE(frame(status, 64, false));
    EXPECT_EQ(1, log.countEnding("WARNING: Left frame missing--no update"));
    EXPECT_EQ(0.25f, status.pose_quality);
    EXPECT_EQ(8u, status.failStatus.bits);
}

// Frames before the filter's start go to the bootstrap; each says what keeps
// the tracker from starting, as a lost tracker's frames do (they used to leave
// the caller's status as it was): a uniform image holds no keypoint, a dark one
// is below the low-light limit too, a glaring one above the bright one.
TEST_F(SensorFusionCoreFrameTest, FirstFramesGoToTheBootstrapAndSayWhatKeepsItFromStarting) {
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
    struct Case {
        uint8_t value;
        uint32_t bits;
    };
    for (const Case& c : {Case{120, VIO::LOW_FEATURE_COUNT_ERROR},
                          Case{5, VIO::LOW_FEATURE_COUNT_ERROR | VIO::LOW_LIGHT_ERROR},
                          Case{240, VIO::LOW_FEATURE_COUNT_ERROR | VIO::BRIGHT_LIGHT_ERROR}}) {
        SCOPED_TRACE(int(c.value));
        startCore();
        std::unique_ptr<FakeMapper> mapper(new FakeMapper());
        FakeMapper* m = mapper.get();
        core->setMapperForTesting(std::move(mapper));
        checker = 0;
        for (int i = 0; i < 3; ++i) {
            VIO::TrackingStatus status = sentinelStatus();
            EXPECT_TRUE(frame(status, 64, true, c.value)) << i;
            EXPECT_EQ(0.0f, status.pose_quality) << i;
            EXPECT_EQ(c.bits, status.failStatus.bits) << i;
        }
        EXPECT_EQ(3, core->getFrameTime().mFrameIdx);
        EXPECT_EQ(kFirstFrame + 2 * kFramePeriod, core->getFrameTime().mFrameTime);
        EXPECT_EQ(3, m->preintegratorResets);
        EXPECT_EQ(0, m->postTracks);
        EXPECT_EQ(VIO::VIOSTATE_UNINITIALIZED, core->getVIOState());
    }
}

// With the init mode on, the keypoint detector takes its static mask (image
// regions no keypoint is taken from: a part of the rig in view) when the
// tracker leaves that mode, and not before; it had never taken it then.
TEST_F(SensorFusionCoreFrameTest, TheStaticMaskIsTakenWhenTheInitModeEnds) {
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
    {
        // At mask resolution: a quarter of the 64 x 48 images each way.
        std::ofstream mask(dir.path("mask.pgm"), std::ios::binary);
        mask << "P5\n16 12\n255\n" << std::string(16 * 12 / 2, '\0') << std::string(16 * 12 / 2, '\xff');
    }
    startCore("<VIOMode useInitMode=\"true\" initFrames=\"3\"/><Keypointdetector useStaticMask=\"true\" "
              "staticMaskFileName=\"" + dir.path("mask.pgm") + "\"/>");
    const auto hasMask = [&] {
        return core->keypointDetectorForTesting().getSensorFusionDetector().getInterestPointFilter().hasStaticMask;
    };
    EXPECT_FALSE(hasMask());
    int left = -1;
    for (int i = 0; i < 8; ++i) {
        VIO::TrackingStatus status = sentinelStatus();
        frame(status);
        if (left < 0 && !core->getParameters().VIOMode.initModeActive) left = i;
        EXPECT_EQ(left >= 0, hasMask()) << i;
    }
    // The mode ends once the frame count passes initFrames.
    EXPECT_EQ(4, left);
}

TEST_F(SensorFusionCoreFrameTest, KeyframeRules) {
    struct Case {
        const char* name;
        std::string config;
        bool lastFrameWasKeyframe;
        bool expected;
    };
    const std::string enough = "<Features minInState=\"0\"/>";
    const Case cases[] = {
        {"too few features", "", false, true},
        {"too few, right after a keyframe", "", true, true},
        {"too few, right after a keyframe, no consecutive keyframes", "<Features consecutiveFramesVIOKFs=\"false\"/>",
         true, false},
        {"enough features, moved", enough + "<Keyframeselection minTranslation=\"0\"/>", false, true},
        {"enough features, moved right after a keyframe", enough + "<Keyframeselection minTranslation=\"0\"/>", true,
         false},
        {"enough features, rotated", enough + "<Keyframeselection minRotation=\"0\"/>", false, true},
        {"enough features, still", enough, false, false},
    };
    for (const Case& c : cases) {
        VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
        startCore(c.config);
        core->setTrackingStateForTesting(VIO::VIOSTATE_TRACKING, true);
        // No pose in the window yet: always a keyframe.
        EXPECT_TRUE(core->checkForNewKeyframe()) << c.name;
        VIO::SlidingWindowManager(core->stateManagerForTesting()).appendIMUState();
        // The frame clock is at -1 before any frame.
        core->setLastKeyframeForTesting(c.lastFrameWasKeyframe ? -2 : 5);
        EXPECT_EQ(c.expected, core->checkForNewKeyframe()) << c.name;
    }
    VkTest::LogCapture log;
    startCore();
    EXPECT_FALSE(core->checkForNewKeyframe());
    EXPECT_EQ(1, log.countEnding("ERROR: checkForNewKeyframe return false because !mStateVectorInitialized"));
}

TEST_F(SensorFusionCoreFrameTest, DetectionRules) {
    struct Case {
        int option;
        bool newKeyframe;
        std::string extra;
        bool expected;
    };
    const std::string enough = "<Features minInState=\"0\"/>";
    const Case cases[] = {
        {0, false, "", true},     {0, true, "", true},      {1, false, "", false},     {1, true, "", true},
        // Option 2 with too few in-state features: always.
        {2, true, "", true},      {2, false, "", true},
        // Option 2 with enough: only on frames that are not keyframes.
        {2, true, enough, false}, {2, false, enough, true},
    };
    for (const Case& c : cases) {
        VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
        startCore("<Keypointdetector frequencyOption=\"" + std::to_string(c.option) + "\"/>" + c.extra);
        core->setNewKeyframeForTesting(c.newKeyframe);
        EXPECT_EQ(c.expected, core->checkForCornerDetection()) << c.option << c.newKeyframe << c.extra;
    }
    // As many out-of-state features as allowed: no detection whatever the option.
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
    startCore("<Keypointdetector frequencyOption=\"0\"/><Features maxOutState=\"2\"/>");
    VIO::OutStateFeature a, b;
    core->outStateFeaturesForTesting().push_back(&a);
    EXPECT_TRUE(core->checkForCornerDetection());
    core->outStateFeaturesForTesting().push_back(&b);
    EXPECT_FALSE(core->checkForCornerDetection());
    core->outStateFeaturesForTesting().clear();
}

TEST_F(SensorFusionCoreFrameTest, RelocatedPoseFailsWithThreeOfTenTracked) {
    VkTest::LogCapture log;
    startCore("<Logging level=\"5\"/>");
    std::unique_ptr<FakeMapper> mapper(new FakeMapper());
    FakeMapper* m = mapper.get();
    std::shared_ptr<FakeRelocator> relocator(new FakeRelocator());
    relocator->pose.translation() = AR::Math::Vec3F(0.5f, 0.0f, 0.0f);
    core->setMapperForTesting(std::move(mapper));
    core->setRelocatorForTesting(relocator);
    core->setTrackingStateForTesting(VIO::VIOSTATE_ACTIVATE_RELOCATOR, false);

    // Not ready yet: the state stays, and the caller hears that there is no
    // pose (quality 0) because the tracker is relocalising.
    relocator->result = VIO::IVIORelocator::AGAIN;
    VIO::TrackingStatus status = sentinelStatus();
    EXPECT_TRUE(frame(status));
    EXPECT_EQ(VIO::VIOSTATE_ACTIVATE_RELOCATOR, core->getVIOState());
    EXPECT_EQ(0.0f, status.pose_quality);
    EXPECT_EQ(VIO::IN_RECOVERY, status.failStatus.bits & VIO::IN_RECOVERY);
    EXPECT_EQ(1, log.count("DEBUG: updateRelocator returned FAILED/AGAIN"));

    // Too few inliers: rejected.
    relocator->result = VIO::IVIORelocator::SUCCESS;
    relocator->inliers = 30;
    EXPECT_TRUE(frame(status));
    EXPECT_EQ(VIO::VIOSTATE_ACTIVATE_RELOCATOR, core->getVIOState());

    // Accepted: relocated and restarted in the same frame, the status written with IN_RECOVERY.
    relocator->inliers = 40;
    EXPECT_TRUE(frame(status));
    EXPECT_EQ(1, log.count("DEBUG: updateRelocator returned SUCCESS"));
    EXPECT_EQ(1, log.countEnding("INFO: VIOState = VIOSTATE_TESTING_RELOCATED_POSE"));
    EXPECT_EQ(VIO::VIOSTATE_TESTING_RELOCATED_POSE, core->getVIOState());
    EXPECT_TRUE(core->isStateVectorInitialized());
    EXPECT_EQ(16u, status.failStatus.bits & 16u);
    EXPECT_EQ(0.0f, status.pose_quality);
    EXPECT_EQ(1, m->resets);

    // Five frames each tracking 3 of 10 offered: 1.5 < 0.5 * 5.
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(frame(status)) << i;
        EXPECT_EQ(VIO::VIOSTATE_TESTING_RELOCATED_POSE, core->getVIOState()) << i;
    }
    EXPECT_EQ(1, log.count("INFO: numFramesTestedRelocatedPose = 5, relocatedPoseTrackabilityScore = 1.500000"));
    EXPECT_TRUE(frame(status));
    EXPECT_EQ(1, log.countEnding("DEBUG: Relocate failed"));
    EXPECT_EQ(VIO::VIOSTATE_ACTIVATE_RELOCATOR, core->getVIOState());
    EXPECT_FALSE(core->isStateVectorInitialized());
    EXPECT_EQ(0, log.asserts("mResults.trackingStatus.pose_quality == 0.f"));
}

TEST_F(SensorFusionCoreFrameTest, RelocatedPosePassesWithEnoughTracked) {
    VkTest::LogCapture log;
    startCore();
    std::unique_ptr<FakeMapper> mapper(new FakeMapper());
    mapper->tracked = 6;
    std::shared_ptr<FakeRelocator> relocator(new FakeRelocator());
    core->setMapperForTesting(std::move(mapper));
    core->setRelocatorForTesting(relocator);
    core->setTrackingStateForTesting(VIO::VIOSTATE_ACTIVATE_RELOCATOR, false);
    VIO::TrackingStatus status;
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(frame(status)) << i;
    EXPECT_EQ(1, log.countEnding("DEBUG: Relocate succeeded"));
    EXPECT_EQ(VIO::VIOSTATE_TRACKING, core->getVIOState());
    EXPECT_EQ(0u, status.failStatus.bits & 16u);
}

TEST_F(SensorFusionCoreFrameTest, LostTrackingRelocatesOrResetsTheMap) {
    struct Case {
        const char* name;
        int keyframes;
        int32_t state;
        int smallMapResets;
        int relocations;
    };
    const Case cases[] = {
        {"large map", 10, VIO::VIOSTATE_ACTIVATE_RELOCATOR, 0, 1},
        {"small map", 4, VIO::VIOSTATE_TRACKING, 1, 0},
    };
    for (const Case& c : cases) {
        VkTest::LogCapture log;
        // One frame without tracked features takes the tracking score to 0.
        startCore("<Reset numFramesZeroMeas=\"1\"/>");
        std::unique_ptr<FakeMapper> mapper(new FakeMapper());
        std::shared_ptr<FakeRelocator> relocator(new FakeRelocator());
        relocator->keyframes = c.keyframes;
        core->setMapperForTesting(std::move(mapper));
        core->setRelocatorForTesting(relocator);
        core->setTrackingStateForTesting(VIO::VIOSTATE_TRACKING, true);
        VIO::TrackingStatus status;
        EXPECT_TRUE(frame(status)) << c.name;
        EXPECT_EQ(c.state, core->getVIOState()) << c.name;
        EXPECT_EQ(c.smallMapResets, core->getResetState().numSmallMapResets) << c.name;
        EXPECT_EQ(c.relocations, core->getResetState().numRelocations) << c.name;
        EXPECT_FALSE(core->isStateVectorInitialized()) << c.name;
        EXPECT_EQ(0.0f, status.pose_quality) << c.name;
    }
}

// A relocated orientation is taken only as near the one the gyroscope carried
// through the loss as it can drift: 6 degrees and half a degree a second.
TEST_F(SensorFusionCoreFrameTest, ARelocatedOrientationTheGyroscopeContradictsIsRefused) {
    struct Case {
        const char* name;
        // Frames relocalising before the answer, and the gyroscope's rate
        // about z over all but the answer's.
        int framesLost;
        float gyroZ;
        // The answer's body orientation about z from the loss's, past what
        // the gyroscope turned.
        float degreesPastCarried;
        bool accepted;
        // Lost with a covariance that is not positive definite: the filter's
        // orientation is not trusted, nothing is checked.
        bool covarianceBroken;
        // The gyroscope (and the camera) silent for a second while lost:
        // the carried orientation is a guess, nothing is checked.
        bool gyroscopeGap;
        // rad/s about z of the reset reference's gyroscope bias, the filter's
        // being 0: the integral turns by minus this while the device keeps still.
        float referenceBiasZ;
    };
    // 1 rad/s over the 5 frame periods between the loss and the answer.
    const float turnedDegrees = 5.0f * float(kFramePeriod) * 1e-9f * 180.0f / float(M_PI);
    const Case cases[] = {
        {"as carried, turning", 6, 1.0f, 0.0f, true, false, false, 0.0f},
        {"3 degrees past, turning", 6, 1.0f, 3.0f, true, false, false, 0.0f},
        {"where it was lost, turning", 6, 1.0f, -turnedDegrees, false, false, false, 0.0f},
        {"9 degrees past", 6, 0.0f, 9.0f, false, false, false, 0.0f},
        {"9 degrees past after 10 s", 303, 0.0f, 9.0f, true, false, false, 0.0f},
        {"13 degrees past after 10 s", 303, 0.0f, 13.0f, false, false, false, 0.0f},
        {"13 degrees past, lost with a broken covariance", 6, 0.0f, 13.0f, true, true, false, 0.0f},
        {"13 degrees past, the gyroscope silent for 1 s", 6, 0.0f, 13.0f, true, false, true, 0.0f},
        // 2 s with a reference bias 0.1 rad/s off: the integral turns 11.3
        // degrees, the bound grows to 6 + (0.5 + 5.73) 2 = 18.5.
        {"where it was lost, an older reference bias", 62, 0.0f, 0.0f, true, false, false, 0.1f},
        {"20 degrees past, an older reference bias", 62, 0.0f, 20.0f, false, false, false, 0.1f},
    };
    for (const Case& c : cases) {
        VkTest::LogCapture log;
        // One frame without tracked features loses the pose.
        startCore("<Reset numFramesZeroMeas=\"1\"/>");
        std::unique_ptr<FakeMapper> mapper(new FakeMapper());
        mapper->tracked = 6;
        std::shared_ptr<FakeRelocator> relocator(new FakeRelocator());
        relocator->result = VIO::IVIORelocator::AGAIN;
        core->setMapperForTesting(std::move(mapper));
        core->setRelocatorForTesting(relocator);
        core->setTrackingStateForTesting(VIO::VIOSTATE_TRACKING, true);
        core->resetStateForTesting().reset(VIO::V3(0.0f, 0.0f, -9.81f), frameTime);
        if (c.covarianceBroken) core->resetStateForTesting().isCovariancePD = false;
        VIO::TrackingStatus status;
        EXPECT_TRUE(frame(status)) << c.name;
        ASSERT_EQ(VIO::VIOSTATE_ACTIVATE_RELOCATOR, core->getVIOState()) << c.name;
        const VIO::M3x3 lost = core->getStateManager().getState().getNavStates().Rsb;
        core->resetStateForTesting().resetGyroBias = VIO::V3(0.0f, 0.0f, c.referenceBiasZ);
        if (c.gyroscopeGap) {
            imuTime += 1000000000;
            frameTime += 1000000000;
        }
        gyroZ = c.gyroZ;
        // The first frame relocalising asks, and the answer belongs to it.
        VIO::M3x3 askedGyro = core->getResetState().resetRsb;
        for (int i = 1; i < c.framesLost; ++i) {
            EXPECT_TRUE(frame(status)) << c.name;
            if (i == 1) askedGyro = core->getResetState().resetRsb;
        }
        gyroZ = 0.0f;
        // The body orientation, at the answer's frame, of the loss's turned
        // about z; the answer is its camera pose at the asking frame, which
        // the tracker turns on by what the gyroscope turned since.
        const float radians = (c.gyroZ > 0.0f ? turnedDegrees : 0.0f) + c.degreesPastCarried;
        const VIO::M3x3 body =
            lost * VIO::M3x3(AR::Math::SO3<float>::exp(VIO::V3(0.0f, 0.0f, radians * float(M_PI) / 180.0f)));
        const VIO::M3x3 asked = body * core->getResetState().resetRsb.T() * askedGyro;
        const VIO::State::NavigationStates& saved = core->getResetState().savedNavState;
        relocator->pose =
            (VIO::SE3Pose(asked, VIO::V3(0.0f, 0.0f, 0.0f)) * VIO::SE3Pose(saved.Ombc, saved.Tbc)).inverse();
        relocator->result = VIO::IVIORelocator::SUCCESS;
        EXPECT_TRUE(frame(status)) << c.name;
        EXPECT_EQ(c.accepted ? 1 : 0, log.count("DEBUG: updateRelocator returned SUCCESS")) << c.name;
        EXPECT_EQ(c.accepted ? 0 : 1, log.count("DEBUG: Relocated pose refused: ")) << c.name;
        EXPECT_EQ(c.accepted ? VIO::VIOSTATE_TESTING_RELOCATED_POSE : VIO::VIOSTATE_ACTIVATE_RELOCATOR,
                  core->getVIOState())
            << c.name;
        EXPECT_EQ(0.0f, status.pose_quality) << c.name;
        if (c.accepted) {
            // The filter restarts from the answer turned on by the integral
            // up to the answer's frame (which an older reference bias turns
            // on during that frame too).
            const VIO::M3x3 restart = asked * askedGyro.T() * core->getResetState().resetRsb;
            const VIO::M3x3& Rsb = core->getStateManager().getState().getNavStates().Rsb;
            for (size_t a = 0; a < 3; ++a)
                for (size_t b = 0; b < 3; ++b) {
                    EXPECT_NEAR(restart.getItem(a, b), Rsb.getItem(a, b), 1e-4f) << c.name;
                    EXPECT_NEAR(body.getItem(a, b), Rsb.getItem(a, b), 0.01f) << c.name;
                }
        } else {
            // Refused: the next answer is asked for with the next frame.
            const int calls = relocator->calls;
            EXPECT_TRUE(frame(status)) << c.name;
            EXPECT_EQ(calls + 1, relocator->calls) << c.name;
            EXPECT_EQ(VIO::VIOSTATE_ACTIVATE_RELOCATOR, core->getVIOState()) << c.name;
            EXPECT_EQ(0.0f, status.pose_quality) << c.name;
        }
    }
}

TEST_F(SensorFusionCoreFrameTest, WithoutARelocatorTheStateStaysAndTheFilterResets) {
    VkTest::LogCapture log;
    startCore("<Reset numFramesZeroMeas=\"1\"/>");
    core->setTrackingStateForTesting(VIO::VIOSTATE_TRACKING, true);
    VIO::TrackingStatus status;
    EXPECT_TRUE(frame(status));
    EXPECT_EQ(VIO::VIOSTATE_TRACKING, core->getVIOState());
    EXPECT_EQ(1, core->getResetState().numResets);
    EXPECT_EQ(1, log.count("DEBUG: RESET-START 1 t="));
    // Too few features tracked with a low pose score: bit 0.
    EXPECT_EQ(1u, status.failStatus.bits & 1u);
    EXPECT_EQ(0u, status.failStatus.bits & 16u);
}

// The map points tracked in a frame are counted once and that count serves both
// the mapper and the map score.
TEST_F(SensorFusionCoreFrameTest, TrackedMapPointsCountedOncePerFrame) {
    VkTest::LogCapture log;
    startCore("<Logging level=\"5\"/><PoseQuality instantRecovery=\"true\"/>");
    std::unique_ptr<FakeMapper> mapper(new FakeMapper());
    mapper->tracked = 4;
    core->setMapperForTesting(std::move(mapper));
    std::shared_ptr<FakeRelocator> relocator(new FakeRelocator());
    core->setRelocatorForTesting(relocator);
    core->setTrackingStateForTesting(VIO::VIOSTATE_TRACKING, true);
    VIO::TrackingStatus status;
    EXPECT_TRUE(frame(status));
    EXPECT_EQ(1, log.count("# tracked map points: "));
    EXPECT_EQ(1, log.countEnding("INFO: # tracked map points: 0 + 4 + 0 = 4"));
    EXPECT_EQ(4, core->getKPI().getStats().allTrackedMapPoints);
}

// A running filter in state 0 only happens through a broken bootstrap: reported,
// and the state is left for the bootstrap to set.
TEST_F(SensorFusionCoreFrameTest, UninitialisedStateWithARelocatorIsReported) {
    VkTest::LogCapture log;
    startCore();
    std::shared_ptr<FakeRelocator> relocator(new FakeRelocator());
    core->setRelocatorForTesting(relocator);
    core->setTrackingStateForTesting(VIO::VIOSTATE_UNINITIALIZED, true);
    VIO::TrackingStatus status;
    EXPECT_TRUE(frame(status));
    EXPECT_EQ(1, log.countEnding("ERROR: Entered updateFinish without initializing state"));
    EXPECT_EQ(VIO::VIOSTATE_UNINITIALIZED, core->getVIOState());
    EXPECT_EQ(0u, status.failStatus.bits & 16u);
}

}  // namespace

namespace {

using namespace SFCoreTest;

class SensorFusionCoreThreadsTest : public CoreFixture {};

// The IMU caller's thread runs while frames are processed: the sample store and
// the high-rate propagator guard themselves.
TEST_F(SensorFusionCoreThreadsTest, ImuPairsDuringFrames) {
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
    startCore("<PoseQuality instantRecovery=\"true\"/>");
    core->setTrackingStateForTesting(VIO::VIOSTATE_TRACKING, true);
    const int frames = 20;
    const int64_t lastImu = kFirstFrame + frames * kFramePeriod + 20000000;
    std::atomic<int64_t> imuDone(kFirstFrame - 100000000);
    std::thread imuThread([&] {
        for (int64_t t = kFirstFrame - 100000000; t <= lastImu; t += kImuPeriod) {
            const AR::Common::SensorMeasurement<float> gyro = VkTest::imuSample(t, AR::Common::SENSOR_GYRO);
            const AR::Common::SensorMeasurement<float> accel =
                VkTest::imuSample(t, AR::Common::SENSOR_ACCELEROMETER, 0.0f, 0.0f, 9.81f);
            VIO::HRpose pose;
            core->imuUpdate_int(gyro, accel, pose);
            imuDone.store(t);
            std::this_thread::yield();
        }
    });
    int processed = 0;
    for (int k = 0; k < frames; ++k) {
        const int64_t t = kFirstFrame + k * kFramePeriod;
        // Each frame waits for the samples past it, as the driver delivers them.
        while (imuDone.load() < t + 10000000) std::this_thread::yield();
        std::unique_ptr<Image8> left = makeImage(64, 48, t), right = makeImage(64, 48, t);
        VIO::ImgPtrVector images(2);
        images.addImage(0, left.get());
        images.addImage(1, right.get());
        VIO::TrackingStatus status;
        processed += core->cameraUpdate_int(images, status) ? 1 : 0;
    }
    imuThread.join();
    EXPECT_EQ(frames, processed);
    EXPECT_EQ(frames, core->getFrameTime().mFrameIdx);
}

}  // namespace
