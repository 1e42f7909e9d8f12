/*
 * Feeds hand-picked camera and IMU stamps to a validator and checks three things: the accept or
 * refuse result, the last times it keeps, and the exact log text. Each validator starts fresh,
 * because its verdicts depend on earlier stamps and on reports already made. Most IMU cases
 * therefore send a camera stamp first and then choose pairs that break one limit at a time.
 */
#include "TrackerInterface/ValidateTimestamps.h"

#include "VkTest/ImuSample.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

namespace {

using TrackerInterface::ValidateTimestamps;

// Stamps are in nanoseconds; the log prints them as seconds with three decimals.
const int64_t kMs = 1000000;
const int64_t kS = 1000000000;

// Takes the gyroscope stamp first, whereas the log texts name the accelerometer first: imu(v, 0,
// 5) is logged as "5 0".
bool imu(ValidateTimestamps& v, int64_t gyro, int64_t accel) {
    return v.validateTimestampsOnIMU(VkTest::imuSample(gyro, AR::Common::SENSOR_GYRO),
                                     VkTest::imuSample(accel, AR::Common::SENSOR_ACCELEROMETER));
}

// Returns the result of init alone; XML that does not parse fails the test separately.
bool configure(ValidateTimestamps& v, const char* xml) {
    AR::Common::ConfigNode config;
    EXPECT_TRUE(config.setFromXMLString(xml));
    return v.init(config);
}

}  // namespace

TEST(ValidateTimestamps, DefaultsStayWithoutTheSection) {
    ValidateTimestamps v;
    EXPECT_TRUE(configure(v, "<Config><Other a=\"1\"/></Config>"));
    EXPECT_TRUE(v.isEnabled());
    EXPECT_EQ(10, v.getMaxAccelGyroDiffMs());
    EXPECT_EQ(100, v.getMaxIMUAfterCameraMs());
    EXPECT_EQ(110, v.getMaxTimeBetweenFramesMs());
    EXPECT_EQ(10, v.getMaxTimeBetweenImuSamplesMs());
    // -1 marks a time not yet set, which no accepted stamp can equal since those are positive.
    EXPECT_EQ(-1, v.getLastCameraTime());
    EXPECT_EQ(-1, v.getLastAccelTime());
    EXPECT_EQ(-1, v.getLastGyroTime());
}

TEST(ValidateTimestamps, ReadsEveryKeyAndStopsAtTheFirstUnparsable) {
    ValidateTimestamps v;
    EXPECT_TRUE(configure(v,
                          "<Config><ValidateTimestamps enabled=\"false\" maxAccelGyroDiff_ms=\"3\" "
                          "maxIMUAfterCamera_ms=\"40\" maxTimeBetweenFrames_ms=\"50\" "
                          "maxTimeBetweenImuSamples_ms=\"6\"/></Config>"));
    EXPECT_FALSE(v.isEnabled());
    EXPECT_EQ(3, v.getMaxAccelGyroDiffMs());
    EXPECT_EQ(40, v.getMaxIMUAfterCameraMs());
    EXPECT_EQ(50, v.getMaxTimeBetweenFramesMs());
    EXPECT_EQ(6, v.getMaxTimeBetweenImuSamplesMs());

    // maxIMUAfterCamera_ms is read before maxAccelGyroDiff_ms; the keys after the bad one are not read.
    ValidateTimestamps w;
    // A failed init does not roll back: 70 stays, while the other two limits keep their defaults
    // of 10 and 110.
    EXPECT_FALSE(configure(w,
                           "<Config><ValidateTimestamps maxIMUAfterCamera_ms=\"70\" maxAccelGyroDiff_ms=\"x\" "
                           "maxTimeBetweenFrames_ms=\"50\"/></Config>"));
    EXPECT_EQ(70, w.getMaxIMUAfterCameraMs());
    EXPECT_EQ(10, w.getMaxAccelGyroDiffMs());
    EXPECT_EQ(110, w.getMaxTimeBetweenFramesMs());
}

TEST(ValidateTimestamps, FirstFrameBeforeAnyImuIsAccepted) {
    ValidateTimestamps v;
    EXPECT_TRUE(v.validateTimestampsOnCam(2 * kS));
    EXPECT_EQ(2 * kS, v.getLastCameraTime());
}

TEST(ValidateTimestamps, NonPositiveStampsAreRefusedEvenWhenDisabled) {
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_VERBOSE, 0);
    ValidateTimestamps v;
    EXPECT_TRUE(configure(v, "<Config><ValidateTimestamps enabled=\"false\"/></Config>"));
    // One bad stamp refuses the pair, here the gyroscope's 0 beside a valid 5, and it is refused
    // before the last gyroscope time is stored.
    EXPECT_FALSE(imu(v, 0, 5));
    EXPECT_EQ(1, log.countExactly("validate_timestamps: IMU timestamps are 5 0"));
    EXPECT_EQ(-1, v.getLastGyroTime());
    EXPECT_FALSE(v.validateTimestampsOnCam(-3));
    EXPECT_EQ(1, log.countExactly("validate_timestamps: Camera timestamp is -3"));
    EXPECT_EQ(-1, v.getLastCameraTime());
}

TEST(ValidateTimestamps, AccelGyroSpreadIsReportedOncePerRun) {
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_VERBOSE, 0);
    ValidateTimestamps v;
    // The camera sits at 0.995 s, so the pairs below are later than it and within 100 ms; only the
    // spread can refuse them.
    ASSERT_TRUE(v.validateTimestampsOnCam(1 * kS - 5 * kMs));
    // Gyroscope at 1.000 s and accelerometer at 1.011 s: 11 ms apart.
    EXPECT_FALSE(imu(v, 1 * kS, 1 * kS + 11 * kMs));
    EXPECT_EQ(1, log.countExactly("validate_timestamps: last accel(1.011s) and gyro(1.000s) timestamps too far apart"));
    // Still 11 ms apart, so refused again, but the line count stays at 1. The 2 ms steps also stay
    // below the 10 ms sample gap limit.
    EXPECT_FALSE(imu(v, 1 * kS + 2 * kMs, 1 * kS + 13 * kMs));
    EXPECT_EQ(1u, log.lines().size());
    // A passing check re-arms the report.
    EXPECT_TRUE(imu(v, 1 * kS + 4 * kMs, 1 * kS + 5 * kMs));
    // The spread is 10.2 ms, which whole milliseconds would cut to the permitted 10, so the
    // comparison must be finer. The accelerometer moves only 9.6 ms from 1.005 s, which keeps a
    // gap line out of the count. The printed times are rounded: 1.0146 becomes 1.015 and 1.0044
    // becomes 1.004.
    EXPECT_FALSE(imu(v, 1 * kS + 4400000, 1 * kS + 14600000));
    EXPECT_EQ(2u, log.lines().size());
    EXPECT_EQ("validate_timestamps: last accel(1.015s) and gyro(1.004s) timestamps too far apart", log.lines()[1]);
}

TEST(ValidateTimestamps, ImuMustLieJustAfterTheCamera) {
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_VERBOSE, 0);
    ValidateTimestamps v;
    ASSERT_TRUE(v.validateTimestampsOnCam(2 * kS));
    // Not later than the camera.
    EXPECT_FALSE(imu(v, 2 * kS, 2 * kS));
    EXPECT_EQ(1, log.countExactly("validate_timestamps: last cam(2.000s) and IMU(2.000s) timestamps too far apart"));
    // 0.1 ms later: accepted.
    EXPECT_TRUE(imu(v, 2 * kS + 100000, 2 * kS + 100000));
    // 101 ms later with no new frame: too long after.
    EXPECT_FALSE(imu(v, 2 * kS + 101 * kMs, 2 * kS + 101 * kMs));
    EXPECT_EQ(1, log.countExactly(
                     "validate_timestamps: last imu timestamp (2.101s) too long after last cam timestamp (2.000s)"));
    // Exactly the limit is still accepted.
    ValidateTimestamps w;
    // A new validator, so the limit is tested without the stamps and reports above: 3.100 s is
    // exactly 100 ms after the frame.
    ASSERT_TRUE(w.validateTimestampsOnCam(3 * kS));
    EXPECT_TRUE(imu(w, 3 * kS + 100 * kMs, 3 * kS + 100 * kMs));
}

TEST(ValidateTimestamps, GapsAreReportedButNeverRefuse) {
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_VERBOSE, 0);
    ValidateTimestamps v;
    ASSERT_TRUE(v.validateTimestampsOnCam(1 * kS));
    EXPECT_TRUE(v.validateTimestampsOnCam(1 * kS + 200 * kMs));
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_EQ("Dropped data: 0.200s gap between camera at 1.000s and 1.200s", log.lines()[0]);
    // 110 ms is the limit itself: no report.
    EXPECT_TRUE(v.validateTimestampsOnCam(1 * kS + 310 * kMs));
    EXPECT_EQ(1u, log.lines().size());

    ASSERT_TRUE(imu(v, 1 * kS + 311 * kMs, 1 * kS + 311 * kMs));
    // The accelerometer advances 11 ms and the gyroscope 12 ms, both over the limit of 10, and the
    // differing gaps tell the two lines apart. The pair itself is 1 ms apart and 13 ms after the
    // last frame, so it is accepted.
    EXPECT_TRUE(imu(v, 1 * kS + 323 * kMs, 1 * kS + 322 * kMs));
    EXPECT_EQ(1, log.countExactly("Dropped data: 0.011s gap between accel at 1.311s and 1.322s"));
    EXPECT_EQ(1, log.countExactly("Dropped data: 0.012s gap between gyro at 1.311s and 1.323s"));
}

TEST(ValidateTimestamps, RefusedDataStillMovesTheLastTimes) {
    ValidateTimestamps v;
    ASSERT_TRUE(v.validateTimestampsOnCam(2 * kS));
    // One second after the frame is far beyond 100 ms, yet both last times move to 3 s.
    EXPECT_FALSE(imu(v, 3 * kS, 3 * kS));
    EXPECT_EQ(3 * kS, v.getLastGyroTime());
    EXPECT_EQ(3 * kS, v.getLastAccelTime());
    // Disabled: only the positive-stamp checks remain.
    ValidateTimestamps w;
    ASSERT_TRUE(configure(w, "<Config><ValidateTimestamps enabled=\"false\"/></Config>"));
    ASSERT_TRUE(w.validateTimestampsOnCam(2 * kS));
    // The gyroscope is 1 s before the frame and the accelerometer 2 s after the gyroscope, which
    // an enabled validator would refuse.
    EXPECT_TRUE(imu(w, 1 * kS, 3 * kS));
}
