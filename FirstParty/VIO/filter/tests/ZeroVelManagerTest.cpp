// Stationarity from the IMU: threshold set-up, bounds and adaptation, the
// running statistics, the combined feature state and the counters' lines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "VIO/common/SensorFusionParameters.h"
#include "VIO/filter/ZeroVelManager.h"
#include "VkTest/ImuSample.h"
#include "VkTest/LogCapture.h"

namespace {

using VIO::STATSTATE;

TEST(ZeroVelManager, ThresholdsStartAtTheSquaredStdWithinTheRange) {
    VIO::SensorFusionParameters p;
    VIO::ZeroVelThresholdManager t(p);
    EXPECT_FLOAT_EQ(0.006f * 0.006f, t.gyro().threshold);
    EXPECT_FLOAT_EQ(0.055f * 0.055f * 4.0f, t.accel().maxThreshold);
    EXPECT_FLOAT_EQ(0.055f * 0.055f / 4.0f, t.accel().minThreshold);
    EXPECT_STREQ("gyro", t.gyro().name);
    EXPECT_STREQ("accelerometer", t.accel().name);

    VkTest::LogCapture log;
    // A range factor below 1 turns the bounds inside out: the accelerometer's 0.055 squared is
    // 0.003025, which gives a maximum of 0.0015125 and a minimum of 0.00605.
    p.Pseudomeasurements.threshChangeRange = 0.5f;
    p.Pseudomeasurements.gyrThresh = 0.0f;
    VIO::ZeroVelThresholdManager bad(p);
    // Only the gyro was given a zero standard deviation, so the positivity check reports once for
    // the two sensors.
    EXPECT_EQ(1, log.asserts("initThresholdOnStd>0"));
    // The single report comes from the accelerometer. The gyro's threshold and both of its bounds
    // are 0, and 0 <= 0 <= 0 holds even with the inverted factor.
    EXPECT_EQ(1, log.asserts("minThreshold<=threshold && threshold<=maxThreshold"));
}

TEST(ZeroVelManager, AdaptationMovesTheThresholdWithinItsBounds) {
    VIO::SensorFusionParameters p;
    p.Pseudomeasurements.relativeThreshChange = 0.25f;
    VIO::ZeroVelThresholdManager::OneSensorZeroVelThresholdManager s("gyro");
    s.init(0.1f, p);  // threshold 0.01 in [0.0025, 0.04]
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    // A variance below the threshold while the features say MOVING means the threshold would
    // wrongly pass as stationary, so it drops by the relative step: 0.01 * (1 - 0.25) = 0.0075.
    s.update(STATSTATE::MOVING, 0.001f);
    EXPECT_FLOAT_EQ(0.0075f, s.threshold);
    EXPECT_EQ(1, log.count("Zero velocity update gyro threshold to 0.007500 in range (0.002500, 0.040000) because "
                           "observed 0.001000. State STATSTATE::MOVING Action DECREASE"));
    // The floor is reached early: 0.01 * 0.75^4 is about 0.00316 and a fifth step would give
    // 0.00237, below 0.0025. The remaining updates show that the value stays clamped there.
    for (int i = 0; i < 20; ++i) s.update(STATSTATE::MOVING, 0.001f);
    EXPECT_FLOAT_EQ(0.0025f, s.threshold);
    // The opposite case: a variance above the threshold while the features report a full stop
    // raises it. Twenty updates are enough for the sixteenfold climb from 0.0025 to the ceiling of
    // 0.04.
    for (int i = 0; i < 20; ++i) s.update(STATSTATE::EXACTLY_STATIONARY, 1.0f);
    EXPECT_FLOAT_EQ(0.04f, s.threshold);
    // Far below the threshold while stopped: lowered.
    s.update(STATSTATE::EXACTLY_STATIONARY, 0.001f);
    // One step down from the ceiling: 0.04 * 0.75 = 0.03.
    EXPECT_FLOAT_EQ(0.03f, s.threshold);
    // Between drop factor and threshold, or an unknown verdict: unchanged.
    s.update(STATSTATE::EXACTLY_STATIONARY, 0.02f);
    // The same observation lowered the threshold under EXACTLY_STATIONARY, so NEAR_STATIONARY is
    // shown to be too weak a verdict to adapt on.
    s.update(STATSTATE::NEAR_STATIONARY, 0.001f);
    s.update(STATSTATE::UNKNOWN, 1.0f);
    EXPECT_FLOAT_EQ(0.03f, s.threshold);
    log.clear();
    // Without the special case for zero, this MOVING update would lower the threshold to 0.0225,
    // since 0 lies below it.
    s.update(STATSTATE::MOVING, 0.0f);
    EXPECT_EQ(1, log.countEnding("gyro var==0.000000, not updating thresholds"));
    EXPECT_FLOAT_EQ(0.03f, s.threshold);
}

TEST(ZeroVelManager, BeforeTheFirstSampleNothingIsStationary) {
    VIO::SensorFusionParameters p;
    VIO::ZeroVelManager z(p);
    EXPECT_FALSE(z.isStationaryFromIMU());
    EXPECT_FALSE(z.isQuasiStat());
    EXPECT_FALSE(z.isStationaryHRP());
    EXPECT_EQ(STATSTATE::MOVING, z.stationaryStateFromFeatures());
    // Infinity stands for "no data yet": it exceeds any finite threshold, so the stationarity
    // tests fail without a separate check for an empty history.
    EXPECT_EQ(std::numeric_limits<float>::infinity(), z.getGyroState().maxVar());
}

TEST(ZeroVelManager, ZeroSamplesKeepZeroStatisticsAndAnOutlierAddsAtMostTheThreshold) {
    VIO::SensorFusionParameters p;
    VIO::ZeroVelManager z(p);
    for (int i = 0; i < 10; ++i)
        z.addIMU(VkTest::imuSample(0, AR::Common::SENSOR_ACCELEROMETER, 0.0f, 0.0f, 0.0f),
                 VkTest::imuSample(0, AR::Common::SENSOR_ACCELEROMETER, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ(0.0f, z.getAccelState().maxVar());
    EXPECT_TRUE(z.isStationaryFromIMU());
    EXPECT_TRUE(z.isQuasiStat());
    {
        VkTest::LogCapture log;
        // The feature verdict also drives the threshold adaptation, with the current variances as
        // observations. These are exactly zero here, so both sensors skip the update and the
        // threshold read below is still the initial one.
        z.updateStationaryStateFromFeatureTracks(STATSTATE::MOVING);
        EXPECT_EQ(1, log.countEnding("accelerometer var==0.000000, not updating thresholds"));
        EXPECT_EQ(1, log.countEnding("gyro var==0.000000, not updating thresholds"));
    }
    const float threshold = z.getThresholds().gyro().threshold;
    z.addIMU(VkTest::imuSample(0, AR::Common::SENSOR_ACCELEROMETER, 1000.0f, 0.0f, 0.0f),
             VkTest::imuSample(0, AR::Common::SENSOR_ACCELEROMETER, 0.0f, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ(threshold, z.getGyroState().variance.getItem(0));
    // The new sample enters the running mean with weight 0.05: 0.05 * 1000 = 50. The mean takes
    // the outlier in full proportion; only the variance's increment is capped.
    EXPECT_FLOAT_EQ(50.0f, z.getGyroState().mean.getItem(0));
    EXPECT_FALSE(z.isStationaryFromIMU());
}

// The accelerometer at rest reads gravity from its first sample on: the mean
// starts there, and the 40 samples of the first 0.05 s at 800 Hz (white noise
// of that rate's size) pass the quasi-static test that the filter's start
// asks for, and the variance stays the noise's.
TEST(ZeroVelManager, ADeviceAtRestIsQuasiStationaryFromItsFirstSamples) {
    VIO::SensorFusionParameters p;
    VIO::ZeroVelManager z(p);
    for (int i = 0; i < 40; ++i) {
        // The alternating sign gives noise of zero mean and constant size, so the expected
        // variance is simply the amplitude squared and the run is repeatable.
        const float sign = i % 2 ? 1.0f : -1.0f;
        z.addIMU(VkTest::imuSample(0, AR::Common::SENSOR_GYRO, 0.005f * sign, 0.0f, 0.0f),
                 VkTest::imuSample(0, AR::Common::SENSOR_ACCELEROMETER, 0.05f * sign, 0.0f, 9.81f));
        // Blending from a zero mean with weight 0.05 would give 0.4905 here, and the rest of
        // gravity would then count as variance.
        if (i == 0) {
            EXPECT_FLOAT_EQ(9.81f, z.getAccelState().mean.getItem(2));
        }
        EXPECT_TRUE(z.isQuasiStat()) << i;
        // The bound is 0.01, four times the noise's own variance of 0.0025, or twice its standard
        // deviation.
        EXPECT_LT(z.getAccelState().maxVar(), 4.0f * 0.05f * 0.05f) << i;
    }
}

TEST(ZeroVelManager, FeatureStateFollowsTheVerdicts) {
    VIO::SensorFusionParameters p;
    VIO::ZeroVelManager z(p);
    for (int i = 0; i < 10; ++i)
        z.addIMU(VkTest::imuSample(0, AR::Common::SENSOR_ACCELEROMETER, 0.0f, 0.0f, 0.0f),
                 VkTest::imuSample(0, AR::Common::SENSOR_ACCELEROMETER, 0.0f, 0.0f, 0.0f));
    // The IMU test passes, but the features say MOVING.
    EXPECT_TRUE(z.isStationaryFromIMU());
    EXPECT_FALSE(z.isStationaryHRP());
    // The rows depend on their order, because the result also depends on what came before: the
    // first NEAR_STATIONARY after MOVING yields only UNKNOWN, and the second confirms it. An
    // UNKNOWN verdict falls back on the IMU, which is still at rest here.
    const struct {
        STATSTATE verdict;
        STATSTATE expected;
    } steps[] = {{STATSTATE::NEAR_STATIONARY, STATSTATE::UNKNOWN},
                 {STATSTATE::NEAR_STATIONARY, STATSTATE::NEAR_STATIONARY},
                 {STATSTATE::EXACTLY_STATIONARY, STATSTATE::EXACTLY_STATIONARY},
                 {STATSTATE::UNKNOWN, STATSTATE::NEAR_STATIONARY},
                 {STATSTATE::MOVING, STATSTATE::MOVING}};
    for (const auto& s : steps) {
        z.updateStationaryStateFromFeatureTracks(s.verdict);
        EXPECT_EQ(s.expected, z.stationaryStateFromFeatures());
    }
    z.updateStationaryStateFromFeatureTracks(STATSTATE::EXACTLY_STATIONARY);
    EXPECT_TRUE(z.isStationaryHRP());
    // UNKNOWN with a moving IMU becomes MOVING.
    for (int i = 0; i < 10; ++i)
        z.addIMU(VkTest::imuSample(0, AR::Common::SENSOR_ACCELEROMETER, float(i % 2), 0.0f, 0.0f),
                 VkTest::imuSample(0, AR::Common::SENSOR_ACCELEROMETER, 0.0f, 0.0f, 0.0f));
    // The table's UNKNOWN step also followed EXACTLY_STATIONARY but gave NEAR_STATIONARY; the gyro
    // samples alternating between 0 and 1 make the difference.
    z.updateStationaryStateFromFeatureTracks(STATSTATE::UNKNOWN);
    EXPECT_EQ(STATSTATE::MOVING, z.stationaryStateFromFeatures());
}

TEST(ZeroVelManager, StateNamesAndStatisticsLines) {
    EXPECT_STREQ("STATSTATE::UNKNOWN", VIO::stationaryStateToString(STATSTATE::UNKNOWN));
    EXPECT_STREQ("STATSTATE::EXACTLY_STATIONARY", VIO::stationaryStateToString(STATSTATE::EXACTLY_STATIONARY));
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    // The value 4 matches no enumerator. The capture has to exist before this call to record the
    // assertion report, while the caller still gets a printable string.
    EXPECT_STREQ("STATSTATE_ERROR", VIO::stationaryStateToString(STATSTATE(4)));
    EXPECT_EQ(1, log.asserts("0 && \"Unhandled enum option\""));
    {
        VIO::SensorFusionParameters p;
        // One outlier adds at most the gyro threshold of 0.006 squared to the variance, a standard
        // deviation of 0.006. The quasi-static limit must lie below that for the single 5.0 sample
        // to fail the test.
        p.Reset.quasiStatGyrStdThreshold = 0.001f;
        VIO::ZeroVelManager z(p);
        z.addIMU(VkTest::imuSample(0, AR::Common::SENSOR_ACCELEROMETER, 0.0f, 0.0f, 0.0f),
                 VkTest::imuSample(0, AR::Common::SENSOR_ACCELEROMETER, 0.0f, 0.0f, 0.0f));
        z.isStationaryHRP();
        z.isStationaryHRP();
        z.isQuasiStat();
        z.addIMU(VkTest::imuSample(0, AR::Common::SENSOR_ACCELEROMETER, 5.0f, 0.0f, 0.0f),
                 VkTest::imuSample(0, AR::Common::SENSOR_ACCELEROMETER, 0.0f, 0.0f, 0.0f));
        z.isQuasiStat();
        z.isQuasiStat();
        z.stationaryStateFromFeatures();
    }
    // The two isStationaryHRP calls account for this line: the IMU part passed both times,
    // although the features' MOVING state made the combined answer false.
    EXPECT_EQ(1, log.countEnding("2/2 IMU samples have zero velocity (100.000 percent)"));
    EXPECT_EQ(1, log.countEnding("Detect zero velocity 0/1 (0.000 percent)"));
    // Of the three isQuasiStat calls, the first passed and the two after the outlier failed in a
    // row, hence 1/3 and 2/3.
    EXPECT_EQ(1, log.countEnding("1/3 calls quasistat (33.3 percent). Most consec. calls moving 2 (66.667 percent)"));
}

// Each thread has its own parameters and manager, so the log cadence is the state they share. With
// one line per 300 updates, any 600 consecutive updates contain exactly two, wherever earlier
// tests left the count and however the threads interleave.
TEST(ZeroVelManager, ThresholdLogCadenceIsSharedByConcurrentTrackers) {
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    const auto tracker = [] {
        VIO::SensorFusionParameters p;
        VIO::ZeroVelManager z(p);
        z.addIMU(VkTest::imuSample(0, AR::Common::SENSOR_ACCELEROMETER, 0.001f, 0.0f, 0.0f),
                 VkTest::imuSample(0, AR::Common::SENSOR_ACCELEROMETER, 0.0f, 0.0f, 0.01f));
        for (int i = 0; i < 300; ++i) z.updateStationaryStateFromFeatureTracks(STATSTATE::UNKNOWN);
    };
    std::thread a(tracker), b(tracker);
    // Both threads must finish before the lines are counted, or some of the 600 updates could
    // still be outstanding.
    a.join();
    b.join();
    // 600 updates in the process: two of every 300.
    EXPECT_EQ(2, log.count("Adaptive zero velocity thresholds: accel std thresh "));
}

}  // namespace
