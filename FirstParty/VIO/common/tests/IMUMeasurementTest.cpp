/*
 * Checks how an accelerometer and a gyroscope sample are joined into one measurement, whose time
 * in seconds comes from the accelerometer sample. Wrong types, unset times or too wide a gap are
 * reported by assertion, yet the measurement is still built from the values given.
 */
#include "VIO/common/IMUMeasurement.h"

#include "VkTest/ImuSample.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

namespace {

TEST(IMUMeasurementTest, TakesTheAccelerometerTimeAndBothValues) {
    VkTest::LogCapture capture;
    const VIO::IMUMeasurement m(VkTest::imuSample(2500000000ll, AR::Common::SENSOR_ACCELEROMETER, 1, 2, 3),
                                VkTest::imuSample(2495000000ll, AR::Common::SENSOR_GYRO, 4, 5, 6));
    EXPECT_DOUBLE_EQ(2.5, m.time);
    EXPECT_EQ(VIO::V3(1.f, 2.f, 3.f), m.accel);
    EXPECT_EQ(VIO::V3(4.f, 5.f, 6.f), m.gyro);
    EXPECT_EQ(0, capture.allAsserts());
}

TEST(IMUMeasurementTest, ReportsBadPairsAndBuildsThemAnyway) {
    struct Case {
        int32_t accelType, gyroType;
        int64_t accelNs, gyroNs;
        const char* expression;
    };
    // Types 0 and 1 form the valid pair and -1 is the unset time. In the last row the samples are
    // 10 ms apart, which fails because the limit is strict; the 5 ms gap in the test above passes.
    const Case cases[] = {
        {1, 1, 100, 100, "accel.type == AR::Common::SENSOR_ACCELEROMETER"},
        {0, 0, 100, 100, "gyro.type == AR::Common::SENSOR_GYRO"},
        {0, 1, -1, -1, "accel.timeStamp != AR::Common::UNINIT_TIMESTAMP"},
        {0, 1, 100, -1, "gyro.timeStamp != AR::Common::UNINIT_TIMESTAMP"},
        {0, 1, 20000000, 10000000, "AR::Common::TimeStamp(accel.timeStamp - gyro.timeStamp).getAsSeconds() < 0.01f"},
    };
    for (const Case& c : cases) {
        VkTest::LogCapture capture;
        const VIO::IMUMeasurement m(VkTest::imuSample(c.accelNs, c.accelType, 7, 8, 9),
                                    VkTest::imuSample(c.gyroNs, c.gyroType, 1, 1, 1));
        EXPECT_EQ(1, capture.asserts(c.expression)) << c.expression;
        EXPECT_EQ(VIO::V3(7.f, 8.f, 9.f), m.accel);
    }
}

}  // namespace
