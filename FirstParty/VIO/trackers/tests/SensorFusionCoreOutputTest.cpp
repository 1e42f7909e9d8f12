// The default tracker's output: the camera pose of a body pose, the qualities,
// the error bits and the gravity-aligned pose of the status.
#include <gtest/gtest.h>

#include <cmath>

#include "SensorFusionCoreTestSupport.h"
#include "VIO/common/VIOUtil.h"
#include "VkTest/LogCapture.h"

namespace {

using namespace SFCoreTest;

class SensorFusionCoreOutputTest : public CoreFixture {};

typedef double D3[3];
typedef double D33[3][3];

void toDouble(const VIO::M3x3& m, D33& out) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i][j] = m.getItem(size_t(i), size_t(j));
}

TEST_F(SensorFusionCoreOutputTest, CameraPoseOfABodyPose) {
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
    stateinit = "<SFConfig><Stateinit tbc=\"0.05 -0.02 0.01\" ombc=\"0.1 -0.2 0.3\" aBias=\"0.01 0 0\"/></SFConfig>";
    startCore();
    const VIO::State::NavigationStates& nav = core->getStateManager().getState().getNavStates();
    const VIO::M3x3 Rsb = AR::Math::SO3<float>::exp(VIO::V3(0.4f, 0.3f, -0.2f));
    const VIO::V3 Tsb(1.0f, -2.0f, 0.5f);
    const VIO::SE3Pose pose = core->getCameraPoseFromPsb(Rsb, Tsb);
    // Independently: camera in the world (R M, T + R t), then its inverse, in double.
    D33 R, M;
    toDouble(Rsb, R);
    toDouble(nav.Ombc, M);
    double Rsc[3][3] = {};
    double Tsc[3] = {Tsb.getItem(0), Tsb.getItem(1), Tsb.getItem(2)};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) Rsc[i][j] += R[i][k] * M[k][j];
            Tsc[i] += R[i][j] * nav.Tbc.getItem(size_t(j));
        }
    EXPECT_GT(std::fabs(M[0][1]), 0.1);  // the configured rotation reached the state
    for (int i = 0; i < 3; ++i) {
        double t = 0;
        for (int k = 0; k < 3; ++k) t -= Rsc[k][i] * Tsc[k];
        EXPECT_NEAR(t, pose.translation().getItem(size_t(i)), 1e-5) << i;
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(Rsc[j][i], pose.rotation().getItem(size_t(i), size_t(j)), 1e-6);
    }
}

TEST_F(SensorFusionCoreOutputTest, ImageBrightnessBitsOnlyWithALowPoseScore) {
    struct Case {
        const char* name;
        std::string config;
        uint8_t value;
        uint32_t bits;
    };
    // Level 2 of 64 x 48 is 16 x 12: four samples, mean = 64 * 4v / 192.
    const Case cases[] = {
        {"dark, low score", "", 5, 2u},
        {"bright, low score", "", 200, 4u},
        {"grey, low score", "", 150, 0u},
        // Right after a reset the GN score is 3/51; instant recovery starts it at 1.
        {"dark, good score", "<PoseQuality instantRecovery=\"true\"/>", 5, 0u},
    };
    // A rig that the IMU sees moving: at rest its frame would be held as
    // stationary, without the feature update and its scores, and a failed
    // frame would restart the filter and clear its bits (the jitter's variance
    // never passes the quasi-static bound of 1e-6).
    const std::string moving = "<Reset quasiStatAccStdThreshold=\"1e-6\"/>";
    accelJitter = 0.1f;
    for (const Case& c : cases) {
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
        checker = 0;
        startCore(c.config + moving);
        core->setTrackingStateForTesting(VIO::VIOSTATE_TRACKING, true);
        VIO::TrackingStatus status;
        ASSERT_TRUE(frame(status, 64, true, c.value)) << c.name;
        // Nothing tracked this frame: below the minimum of one feature.
        const uint32_t lowScoreBits = c.bits | (c.config.empty() ? 1u : 0u);
        EXPECT_EQ(lowScoreBits, status.failStatus.bits) << c.name;
        if (c.config.empty()) {
            const int mean = 64 * 4 * c.value / 192;
            // Flagged at the end of the frame's update and again after it.
            EXPECT_EQ(2, log.count("DEBUG: Im mean " + std::to_string(mean) + " pq ")) << c.name;
        }
    }
}

TEST_F(SensorFusionCoreOutputTest, QualitiesAndGravityAlignedPose) {
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
    startCore("<PoseQuality instantRecovery=\"true\"/>");
    core->setTrackingStateForTesting(VIO::VIOSTATE_TRACKING, true);
    VIO::TrackingStatus status;
    // Enough steady intervals that one late frame stands out by more than four deviations.
    for (int i = 0; i < 25; ++i) ASSERT_TRUE(frame(status)) << i;
    EXPECT_EQ(1.0f, status.camera_quality);
    EXPECT_EQ(1.0f, status.sensor_quality);
    // One frame comes 40 ms late: that frame only loses its camera quality.
    frameTime += 40000000;
    ASSERT_TRUE(frame(status));
    EXPECT_EQ(0.0f, status.camera_quality);
    ASSERT_TRUE(frame(status));
    EXPECT_EQ(1.0f, status.camera_quality);

    // The pose quality of the default variant and the status of the results.
    // The frames track nothing: from 2 (instant recovery) the tracking average
    // falls by 2 % on each of the 27 frames, and keeping still does not
    // forgive frames without a tracked feature.
    EXPECT_FLOAT_EQ(core->getResults().trackingStatus.pose_quality, status.pose_quality);
    EXPECT_NEAR(2.0 * std::pow(0.98, 27) - 1.0, status.pose_quality, 1e-5);
    const VIO::State::NavigationStates& nav = core->getStateManager().getState().getNavStates();
    const VIO::M3x3 G = VIO::getGravityAlignMatrix(nav.Gravity);
    const VIO::V3 T = G * nav.Tsb;
    VIO::M3x3 R = G * nav.Rsb;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(T.getItem(i), status.pose.translation().getItem(i), 1e-6f);
        for (size_t j = 0; j < 3; ++j) EXPECT_NEAR(R.getItem(i, j), status.pose.rotation().getItem(i, j), 1e-5f);
    }
}

TEST_F(SensorFusionCoreOutputTest, OutputCameraPoseWithAndWithoutGravityAlignment) {
    struct Case {
        const char* name;
        std::string config;
        bool gravityAligned;
    };
    const Case cases[] = {
        {"gravity estimated", "", true},
        {"gravity not estimated",
         "<Autocal estimateGravity=\"false\"/><Pseudomeasurements useGravityUpdate=\"false\"/>", false},
    };
    for (const Case& c : cases) {
        VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
        startCore("<PoseQuality instantRecovery=\"true\"/>" + c.config);
        core->setTrackingStateForTesting(VIO::VIOSTATE_TRACKING, true);
        // A tilted gravity, so that the aligned and the plain camera pose differ.
        core->stateManagerForTesting().initGravity(VIO::V3(1.5f, -2.0f, 9.5f));
        VIO::TrackingStatus status;
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(frame(status)) << c.name;
        const VIO::Results& results = core->getResults();
        const VIO::State::NavigationStates& nav = core->getStateManager().getState().getNavStates();
        const VIO::M3x3 G = VIO::getGravityAlignMatrix(nav.Gravity);
        const VIO::SE3Pose expected =
            c.gravityAligned ? core->getCameraPoseFromPsb(G * nav.Rsb, G * nav.Tsb) : results.cameraPose;
        const VIO::SE3Pose other = core->getCameraPoseFromPsb(G * nav.Rsb, G * nav.Tsb);
        EXPECT_GT(std::fabs(other.rotation().getItem(0, 1) - results.cameraPose.rotation().getItem(0, 1)) +
                      std::fabs(other.rotation().getItem(2, 2) - results.cameraPose.rotation().getItem(2, 2)),
                  1e-3f)
            << c.name;
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(expected.translation().getItem(i), results.outputCameraPose.translation().getItem(i))
                << c.name;
            for (size_t j = 0; j < 3; ++j)
                EXPECT_FLOAT_EQ(expected.rotation().getItem(i, j), results.outputCameraPose.rotation().getItem(i, j))
                    << c.name;
        }
        EXPECT_EQ(frameTime - kFramePeriod, results.outputTimestamp) << c.name;
    }
}

TEST_F(SensorFusionCoreOutputTest, OnlineValidationReportsEveryThirtiethFrame) {
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    startCore("<Logging validateOnline=\"true\"/>");
    std::shared_ptr<FakeRelocator> relocator(new FakeRelocator());
    relocator->result = VIO::IVIORelocator::AGAIN;
    core->setRelocatorForTesting(relocator);
    core->setTrackingStateForTesting(VIO::VIOSTATE_ACTIVATE_RELOCATOR, false);
    VIO::TrackingStatus status;
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(frame(status)) << i;
    // Frames 1 and 31 carry the timing line, frames 2 and 32 the image statistics.
    EXPECT_EQ(2, log.count("frames>30ms ("));
    EXPECT_EQ(2, log.count("cycles in "));
    EXPECT_EQ(2, log.count("DEBUG: LEFT time "));
    EXPECT_EQ(2, log.count("DEBUG: Left Cam T="));
    EXPECT_EQ(0, log.count("Image data changed"));
    // In the relocating state every frame carries IN_RECOVERY, and reaches the caller at quality 0.
    EXPECT_EQ(16u, core->getResults().trackingStatus.failStatus.bits & 16u);
    EXPECT_EQ(16u, status.failStatus.bits & 16u);
    EXPECT_EQ(0.0f, status.pose_quality);
}

}  // namespace
