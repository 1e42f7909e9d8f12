/*
 * Checks how IMUData stores, axis-flips and smooths paired accelerometer and gyro readings. The
 * helpers build readings 5 ms apart from two functions of the sample index, plus a configuration
 * with the two sigmas and the flip flag. The smoothing tests pin down a 13-tap filter through its
 * logged weights, its untouched edges, a constant input and a spike compared with separately
 * computed Gaussian weights. Captured logs let a test count asserts, which do not stop the run.
 */
#include "VIOCalib/frontend/Detected2DCalibPattern.h"

#include "DetectorTestSupport.h"

#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using AR::Common::SensorMeasurement;

SensorMeasurement<float> sample(int32_t type, int64_t ns, float x, float y, float z) {
    SensorMeasurement<float> s = {};
    s.type = type;
    s.timestamp = ns;
    s.data[0] = x;
    s.data[1] = y;
    s.data[2] = z;
    return s;
}

// n pairs with the accelerometer x value from f(i) and the gyro x value from g(i).
template <class F, class G>
VIOCalib::IMUData series(int n, F f, G g) {
    VIOCalib::IMUData data;
    for (int i = 0; i < n; ++i) {
        const int64_t t = 1000000000ll + 5000000ll * i;
        // The gyro reading is the first argument and the accelerometer the second, both with one
        // timestamp. The z value is constant, so a normalised filter must leave it alone.
        data.addIMUMeasPair(sample(AR::Common::SENSOR_GYRO, t, g(i), 0, 0),
                            sample(AR::Common::SENSOR_ACCELEROMETER, t, f(i), 0, 9.8f));
    }
    return data;
}

VIOCalib::CalibConfig::Config_IMU imuConfig(float accelSigma, float gyroSigma, bool flip = false) {
    VIOCalib::CalibConfig::Config_IMU c;
    c.smoothAccelSigma = accelSigma;
    c.smoothGyroSigma = gyroSigma;
    c.flipXY = flip;
    return c;
}

TEST(IMUDataTest, PairsAreStoredInOrderEvenWithWrongTypes) {
    VkTest::LogCapture capture;
    VIOCalib::IMUData data;
    data.addIMUMeasPair(sample(AR::Common::SENSOR_GYRO, 2000000000ll, 1, 2, 3),
                        sample(AR::Common::SENSOR_ACCELEROMETER, 2000000000ll, 4, 5, 6));
    EXPECT_EQ(0, capture.allAsserts());
    // The type tags are swapped here. The assert is logged, yet the pair is still stored, and by
    // argument position: the second argument lands in accel whatever its type says.
    data.addIMUMeasPair(sample(AR::Common::SENSOR_ACCELEROMETER, 2005000000ll, 1, 1, 1),
                        sample(AR::Common::SENSOR_GYRO, 2005000000ll, 2, 2, 2));
    EXPECT_EQ(1, capture.asserts(
                     "accel.type == AR::Common::SENSOR_ACCELEROMETER && gyro.type == AR::Common::SENSOR_GYRO"));
    ASSERT_EQ(2u, data.imuMeasurements.size());
    // 2000000000 ns is stored as 2.0 seconds.
    EXPECT_DOUBLE_EQ(2.0, data.imuMeasurements[0].time);
    EXPECT_EQ(VIO::V3(4.f, 5.f, 6.f), data.imuMeasurements[0].accel);
    EXPECT_EQ(VIO::V3(1.f, 2.f, 3.f), data.imuMeasurements[0].gyro);
    EXPECT_EQ(VIO::V3(2.f, 2.f, 2.f), data.imuMeasurements[1].accel);
}

TEST(IMUDataTest, FlipXYFourTimesGivesTheInputBack) {
    VIOCalib::IMUData data;
    data.addIMUMeasPair(sample(AR::Common::SENSOR_GYRO, 1, 4, 5, 6), sample(AR::Common::SENSOR_ACCELEROMETER, 1, 1, 2, 3));
    data.fixIMUData(imuConfig(1, 1, false));
    EXPECT_EQ(VIO::V3(1.f, 2.f, 3.f), data.imuMeasurements[0].accel);
    data.fixIMUData(imuConfig(1, 1, true));
    // One flip maps (x, y) to (y, -x) and leaves z alone: (1, 2) gives (2, -1), then (-1, -2),
    // (-2, 1) and (1, 2) again.
    EXPECT_EQ(VIO::V3(2.f, -1.f, 3.f), data.imuMeasurements[0].accel);
    EXPECT_EQ(VIO::V3(5.f, -4.f, 6.f), data.imuMeasurements[0].gyro);
    // fixIMUData changes the stored values in place, so three more flips make four.
    for (int k = 0; k < 3; ++k) data.fixIMUData(imuConfig(1, 1, true));
    EXPECT_EQ(VIO::V3(1.f, 2.f, 3.f), data.imuMeasurements[0].accel);
    EXPECT_EQ(VIO::V3(4.f, 5.f, 6.f), data.imuMeasurements[0].gyro);
}

TEST(IMUDataTest, ZeroSigmasAreTheIdentityAndLogTheirWeights) {
    VkTest::LogCapture capture;
    VIOCalib::IMUData data = series(20, [](int i) { return float(i * i); }, [](int i) { return float(3 * i); });
    const VIOCalib::IMUData before = data;
    // A plain Gaussian formula would divide by zero here; the expected weights are 1 at the centre
    // and 0 elsewhere.
    data.smooth(imuConfig(0, 0));
    for (uint32_t i = 0; i < 20; ++i) {
        EXPECT_FLOAT_EQ(before.imuMeasurements[i].accel.getItem(0), data.imuMeasurements[i].accel.getItem(0));
        EXPECT_FLOAT_EQ(before.imuMeasurements[i].gyro.getItem(0), data.imuMeasurements[i].gyro.getItem(0));
    }
    EXPECT_EQ(1, capture.countEnding("INFO: Filter accel = (0,0,0,0,0,0,1,0,0,0,0,0,0) gyro = "
                                     "(0,0,0,0,0,0,1,0,0,0,0,0,0)"));
}

TEST(IMUDataTest, ShortSeriesAndTheEdgesKeepTheirValues) {
    // Twelve samples are one short of the 13 taps, so no sample has six neighbours on both sides
    // and nothing changes.
    VIOCalib::IMUData twelve = series(12, [](int i) { return float(i % 3); }, [](int i) { return float(i); });
    const VIOCalib::IMUData twelveBefore = twelve;
    twelve.smooth(imuConfig(2, 1));
    for (uint32_t i = 0; i < 12; ++i)
        EXPECT_EQ(twelveBefore.imuMeasurements[i].accel, twelve.imuMeasurements[i].accel);

    VIOCalib::IMUData thirteen = series(13, [](int i) { return float(i % 3); }, [](int i) { return float(i % 2); });
    const VIOCalib::IMUData thirteenBefore = thirteen;
    thirteen.smooth(imuConfig(2, 1));
    for (uint32_t i = 0; i < 13; ++i) {
        if (i == 6) continue;
        EXPECT_EQ(thirteenBefore.imuMeasurements[i].accel, thirteen.imuMeasurements[i].accel) << i;
        EXPECT_EQ(thirteenBefore.imuMeasurements[i].time, thirteen.imuMeasurements[i].time);
    }
    // Only index 6 has six neighbours on each side. Its input is 6 % 3 = 0 while neighbours hold 1
    // and 2, so the average must differ.
    EXPECT_NE(thirteenBefore.imuMeasurements[6].accel, thirteen.imuMeasurements[6].accel);
}

TEST(IMUDataTest, ConstantStaysAndASpikeSpreadsOverThirteenSamples) {
    VIOCalib::IMUData constant = series(30, [](int) { return 2.5f; }, [](int) { return -1.f; });
    constant.smooth(imuConfig(2, 1));
    for (const VIO::IMUMeasurement& m : constant.imuMeasurements) {
        EXPECT_NEAR(2.5f, m.accel.getItem(0), 1e-5);
        EXPECT_NEAR(9.8f, m.accel.getItem(2), 1e-5);
        EXPECT_NEAR(-1.f, m.gyro.getItem(0), 1e-6);
    }

    VIOCalib::IMUData spike = series(30, [](int i) { return i == 10 ? 1.f : 0.f; }, [](int i) { return i == 10 ? 1.f : 0.f; });
    spike.smooth(imuConfig(2, 1));
    // Independent Gaussian weights, normalised over -6..6.
    double sa = 0, sg = 0;
    for (int k = -6; k <= 6; ++k) {
        sa += std::exp(-0.5 * (k / 2.0) * (k / 2.0));
        sg += std::exp(-0.5 * k * k);
    }
    for (int i = 0; i < 30; ++i) {
        const int k = 10 - i;
        // Sample i sees the spike at offset k = 10 - i, which is within -6..6 for i from 4 to 16.
        // Samples 4 and 5 lie in the unfiltered left edge, so the range starts at 6.
        const bool reached = i >= 6 && i <= 16;
        const double wa = reached ? std::exp(-0.5 * (k / 2.0) * (k / 2.0)) / sa : 0;
        const double wg = reached ? std::exp(-0.5 * k * k) / sg : 0;
        const double keptA = (i == 10 && !reached) ? 1 : 0;
        EXPECT_NEAR(wa + keptA, spike.imuMeasurements[uint32_t(i)].accel.getItem(0), 1e-6) << i;
        EXPECT_NEAR(wg, spike.imuMeasurements[uint32_t(i)].gyro.getItem(0), 1e-6) << i;
    }
    EXPECT_EQ(0.f, spike.imuMeasurements[4].accel.getItem(0));
    EXPECT_EQ(0.f, spike.imuMeasurements[5].accel.getItem(0));
    // Sample 6 gets exp(-2) / 5.01, about 0.027; sample 16, at the end of the kernel, about
    // 0.0022.
    EXPECT_GT(spike.imuMeasurements[6].accel.getItem(0), 0.f);
    EXPECT_GT(spike.imuMeasurements[16].accel.getItem(0), 0.f);
}

}  // namespace
