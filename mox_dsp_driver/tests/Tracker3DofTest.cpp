#include "tracker_helper_3dof.h"

#include "AHRS.h"
#include "DriverTestSupport.h"
#include "Rotations.h"
#include "mox_dsp_driver/internal/mox_dsp_driver_internal.h"

#include <algorithm>
#include <cmath>

namespace {

using moxtest::Quat;

imu_sample_pair pairAt(uint64_t time, float gx, float gy, float gz, float ax, float ay, float az) {
    const float gyro[3] = {gx, gy, gz};
    const float accel[3] = {ax, ay, az};
    return moxtest::pairAt(time, time, gyro, accel);
}

// A zeroed element as the prediction leaves it, with the angular rate x and the
// magnetometer-data flag the road sets.
ring_pose_element elementWith(float rateX, bool magData) {
    ring_pose_element e;
    std::memset(&e, 0, sizeof e);
    e.rate[0] = rateX;
    e.mag_flags = magData ? 0x3 : 0x1;
    return e;
}

TEST(MoxTracker3Dof, RepeatedAndOlderTimeStampsAreRefused) {
    struct Case {
        bool magMode;
        uint64_t second;
        const char* message;
    };
    const Case cases[] = {
        {false, 1000000, nullptr},
        {false, 999999, "tracker_helper_3dof_update: gyro timestamp is going backwards: last=1000000 new=999999"},
        {true, 1000000, "timestamp is old: last=1000000 new=1000000"},
        {true, 500, "timestamp is old: last=1000000 new=500"},
    };
    for (const Case& c : cases) {
        VkTest::KalLogCapture capture;
        tracker_helper_3dof_init();
        mox_debug_record debug{};
        ring_pose_element e = elementWith(0, false);
        imu_sample_pair first = pairAt(1000000, 0, 0, 0, 9.81f, 0, 0);
        imu_sample_pair second = pairAt(c.second, 0, 0, 0, 9.81f, 0, 0);
        if (c.magMode) {
            tracker_helper_3dof_mag_update(&debug, &first, &e, nullptr);
            capture.clear();
            EXPECT_EQ(-1, tracker_helper_3dof_mag_update(&debug, &second, &e, nullptr));
        } else {
            tracker_helper_3dof_update(&debug, &first, &e);
            capture.clear();
            EXPECT_EQ(-1, tracker_helper_3dof_update(&debug, &second, &e));
        }
        EXPECT_EQ(1, capture.count("axpu data received 3dof!!!: gx=0.000000 gy=0.000000 gz=0.000000 gts=" +
                                   std::to_string(c.second)));
        if (c.message) {
            EXPECT_EQ(1, capture.count(c.message)) << moxtest::joined(capture);
        }
        EXPECT_EQ(c.magMode ? 2u : (c.message ? 2u : 1u), capture.texts().size()) << moxtest::joined(capture);
    }
}

TEST(MoxTracker3Dof, ElementCarriesTheFilterOrientationOrTheForcedOne) {
    for (uint32_t fixed : {0u, 1u}) {
        tracker_helper_3dof_init();
        mox_debug_record debug{};
        debug.fixedPose = fixed;
        const float forced[4] = {0.5f, -0.5f, 0.5f, 0.5f};
        std::memcpy(debug.fixedOrientation, forced, sizeof forced);
        ring_pose_element e = elementWith(0, false);
        imu_sample_pair s = pairAt(5000, 0, 0, 0, 9.81f, 0, 0);
        tracker_helper_3dof_update(&debug, &s, &e);
        const float identity[4] = {0, 0, 0, 1};
        EXPECT_EQ(0, std::memcmp(fixed ? forced : identity, e.quat, sizeof e.quat)) << fixed;
        EXPECT_EQ(5000u, e.timestamp);
        EXPECT_EQ(1.0f, e.pose_quality);
        EXPECT_EQ(1.0f, e.sensor_quality);
        EXPECT_EQ(0.0f, e.camera_quality);
        EXPECT_EQ(0.0f, e.position[0]);
    }
}

// Without magnetometer data mode 2 is the 6-axis filter seen in the platform's axes:
// the same orientation as mode 0.
TEST(MoxTracker3Dof, WithoutMagnetometerModeTwoEqualsModeZero) {
    const int kSamples = 1500;
    std::vector<ring_pose_element> modeZero, modeTwo;
    for (int mode : {0, 2}) {
        tracker_helper_3dof_init();
        mox_debug_record debug{};
        for (int i = 0; i < kSamples; ++i) {
            const double t = i * 0.001;
            imu_sample_pair s = pairAt(1000000 + i * 1000000ull, 0.3f, -0.2f, 0.5f,
                                       static_cast<float>(9.81 * std::cos(t)), 0.4f, static_cast<float>(std::sin(t)));
            ring_pose_element e = elementWith(0, false);
            if (mode == 0) {
                tracker_helper_3dof_update(&debug, &s, &e);
            } else {
                tracker_helper_3dof_mag_update(&debug, &s, &e, nullptr);
            }
            (mode == 0 ? modeZero : modeTwo).push_back(e);
        }
    }
    for (int i = 0; i < kSamples; i += 97)
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(modeZero[i].quat[k], modeTwo[i].quat[k], 1e-6f) << i << " " << k;
}

// The yaw reference is fixed on the 20th still sample once more than 2499
// magnetometer updates were made; a moving head makes it wait.
TEST(MoxTracker3Dof, MagnetometerCorrectionStartsOnThe20thStillSampleAfter2500Updates) {
    struct Case {
        int movingFrom;  // updates [movingFrom, movingTo] have |rate x| of 0.5
        int movingTo;
        int expectedStart;
    };
    const Case cases[] = {{0, -1, 2520}, {2501, 2510, 2530}, {2515, 2515, 2535}};
    for (const Case& c : cases) {
        VkTest::KalLogCapture capture;
        tracker_helper_3dof_init();
        mox_debug_record debug{};
        const float mag[3] = {0.2f, 0.0f, -0.4f};
        int started = 0;
        for (int n = 1; n <= 2600 && !started; ++n) {
            const bool moving = n >= c.movingFrom && n <= c.movingTo;
            ring_pose_element e = elementWith(moving ? -0.5f : 0.1f, true);
            imu_sample_pair s = pairAt(1000000ull * n, 0, 0, 0, 9.81f, 0, 0);
            tracker_helper_3dof_mag_update(&debug, &s, &e, mag);
            if (capture.count("going to start correction") != 0) started = n;
            capture.clear();
        }
        EXPECT_EQ(c.expectedStart, started) << c.movingFrom;
    }
}

// Losing the magnetometer for too long sends the correction back to waiting for
// 2500 fresh updates.
TEST(MoxTracker3Dof, LostMagnetometerRestartsTheCount) {
    VkTest::KalLogCapture capture;
    tracker_helper_3dof_init();
    mox_debug_record debug{};
    const float mag[3] = {0.2f, 0.0f, -0.4f};
    uint64_t t = 0;
    auto step = [&](bool magData, const float* m) {
        ring_pose_element e = elementWith(0.0f, magData);
        imu_sample_pair s = pairAt(t += 1000000, 0, 0, 0, 9.81f, 0, 0);
        tracker_helper_3dof_mag_update(&debug, &s, &e, m);
    };
    for (int n = 0; n < 2520; ++n) step(true, mag);
    EXPECT_EQ(1, capture.count("going to start correction"));
    step(false, nullptr);
    for (int n = 0; n < 2519; ++n) step(true, mag);
    EXPECT_EQ(1, capture.count("going to start correction"));
    step(true, mag);
    EXPECT_EQ(2, capture.count("going to start correction"));
}

// Once the reference is fixed, each sample removes 1 % of the yaw between the
// 6-axis orientation and the magnetometer-referenced one. A gyroscope that drifts
// about the vertical turns the uncorrected head by drift x time; with the
// magnetometer the yaw stays bounded by the 9-axis filter's own lag (its yaw gain
// is 0.2 x |a x m| x 0.5 = 0.089 per second here: 0.01 / 0.089 rad = 6.4 degrees).
TEST(MoxTracker3Dof, DriftCorrectionBoundsTheYawOfADriftingGyroscope) {
    struct Case {
        bool magnetometer;
        double expectedYaw;
        double tolerance;
    };
    const Case cases[] = {{false, 0.01 * 60.0 * 180.0 / M_PI, 0.5}, {true, 0.01 / 0.0894 * 180.0 / M_PI, 0.5}};
    for (const Case& c : cases) {
        VkTest::KalLogCapture quiet;
        tracker_helper_3dof_init();
        mox_debug_record debug{};
        // Consistent with the identity: north along the platform's -y, dipping along -x.
        const float mag[3] = {-0.5f, -1.0f, 0.0f};
        uint64_t t = 0;
        double yaw = 0.0;
        for (int n = 1; n <= 2520 + 60000; ++n) {
            // Platform x is up: a turn about it is a yaw.
            const float drift = n > 2520 ? 0.01f : 0.0f;
            ring_pose_element e = elementWith(0.0f, c.magnetometer);
            imu_sample_pair s = pairAt(t += 1000000, drift, 0, 0, 9.81f, 0, 0);
            tracker_helper_3dof_mag_update(&debug, &s, &e, c.magnetometer ? mag : nullptr);
            if (n == 2520) {
                ASSERT_EQ(c.magnetometer ? 1u : 0u, quiet.count("going to start correction"));
            }
            const Quat q = moxtest::fromXyzw(e.quat);
            yaw = 2.0 * std::atan2(q.x, q.w) * 180.0 / M_PI;
        }
        EXPECT_NEAR(c.expectedYaw, yaw, c.tolerance) << c.magnetometer;
    }
}

// Through the whole road in mode 0: the application writes a head turning at a
// constant rate (with a gyroscope bias the driver knows), the pose ring follows the
// integrated truth from the end of the filter's start-up on.
TEST(MoxTracker3Dof, ConstantRateRotationThroughTheRoadFollowsTheTruthFor10Seconds) {
    MOX_IN_FRESH_PROCESS({
        VkTest::KalLogCapture quiet;
        moxtest::SampleRig rig;
        rig.bringUp();
        const float bias[3] = {0.01f, -0.02f, 0.005f};
        ASSERT_EQ(0, mox_dsp_driver_set_sensor_bias_info(0, 1, bias, 3));
        ASSERT_EQ(0, rig.start(0));
        const double w[3] = {0.4, -0.3, 0.6};
        const double up[3] = {9.81, 0.0, 0.0};
        const uint64_t t0 = 1000000000ull;
        int firstPublished = -1;
        int published = 0;
        double worst = 0.0;
        for (int i = 0; i < 10000; ++i) {
            const double t = i * 0.001;
            const Quat truth = moxtest::fromRotationVector(w[0] * t, w[1] * t, w[2] * t);
            double a[3];
            moxtest::toBody(truth, up, a);
            const float gyro[3] = {static_cast<float>(w[0]) + bias[0], static_cast<float>(w[1]) + bias[1],
                                   static_cast<float>(w[2]) + bias[2]};
            const float accel[3] = {static_cast<float>(a[0]), static_cast<float>(a[1]), static_cast<float>(a[2])};
            const uint64_t time = t0 + 1000000ull * i;
            rig.sample(time, gyro, accel);
            if (!rig.published()) continue;
            const ring_pose_element e = rig.latestPose();
            EXPECT_EQ(time, e.timestamp);
            if (firstPublished < 0) firstPublished = i;
            ++published;
            worst = std::max(worst, moxtest::angleBetweenDegrees(moxtest::fromXyzw(e.quat), truth));
        }
        EXPECT_EQ(404, firstPublished);
        EXPECT_EQ(10000 - 404, published);
        EXPECT_LT(worst, 0.2);
        RecordProperty("worst_error_degrees", std::to_string(worst));
        EXPECT_EQ(0, mox_dsp_driver_stop(0));
        EXPECT_EQ(0, mox_dsp_driver_deinit(0));
    });
}

}  // namespace
