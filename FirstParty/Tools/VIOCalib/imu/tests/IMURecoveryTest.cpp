// The IMU calibration on generated stereo captures with the true rig: the IMU's
// pose, clock offset, biases and scales recovered from a 30 s capture, and a
// planted offset of 0.3 s found by the search over fixed offsets.
#include "VIOCalib/camera/CalibrationOptimizer.h"

#include "IMUCaptureSet.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using VIOCalib::IMUParams;
using VIOCalibTest::IMUCaptureSet;

double degreesBetween(const VIO::V3& a, const VIO::V3& b) {
    const AR::Math::SO3<float> Ra = AR::Math::SO3<float>::exp(a), Rb = AR::Math::SO3<float>::exp(b);
    return double(VIO::degrees(AR::Math::SO3<float>(Ra * Rb.T())));
}

double distance(const VIO::V3& a, const VIO::V3& b) { return double(AR::Math::length(VIO::V3(a - b))); }

TEST(IMURecoveryTest, ThirtySecondsAt200Hz) {
    IMUCaptureSet set(VIOCalibTest::imuCaptureSettings(30.0, 200.0));
    const IMUParams truth = set.truth();
    // Each sample is held over the interval that ends at it: the offset the terms
    // fit is the clocks' less half an IMU interval.
    const double expectedOffset = set.settings.imu.offsetSeconds - 0.5 / set.settings.imu.imu.rateHz;
    // Tbc starts at "Save.defaultTbc" (zero) and the offset at zero: both outside
    // the bounds below, so that an estimate left at its start fails.
    ASSERT_GT(distance(VIO::V3(0.0f, 0.0f, 0.0f), truth.getTbc()), 0.01);
    ASSERT_GT(std::fabs(expectedOffset), 0.001);
    ASSERT_GT(degreesBetween(VIO::V3(0.0f, 0.0f, 0.0f), truth.getOmbc()), 30.0);
    // Faster than 1 rad/s about every axis.
    double peak[3] = {0, 0, 0};
    for (const VIO::IMUMeasurement& m : set.imu.imuMeasurements)
        for (size_t k = 0; k < 3; ++k) peak[k] = std::max(peak[k], double(std::fabs(m.gyro.getItem(k))));
    for (size_t k = 0; k < 3; ++k) ASSERT_GT(peak[k], 1.0) << k;

    VIOCalib::CalibrationOptimizer<2> optimizer(set.imageConfigs, set.config, set.spec, set.report);
    IMUParams p;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    ASSERT_TRUE(optimizer.calibrateIMU(set.poses, set.rig, set.data, set.imu, p))
        << set.report.getFailureReasons().c_str();
    EXPECT_LT(degreesBetween(p.getOmbc(), truth.getOmbc()), 0.3);
    EXPECT_LT(distance(p.getTbc(), truth.getTbc()), 0.01);
    EXPECT_NEAR(expectedOffset, double(p.getTotalDelta()), 0.001);
    EXPECT_LT(distance(p.getABias(), truth.getABias()), 0.01);
    EXPECT_LT(distance(p.getWBias(), truth.getWBias()), 3e-4);
    EXPECT_LT(distance(p.getAScale(), truth.getAScale()), 0.003);
    EXPECT_LT(distance(p.getWScale(), truth.getWScale()), 0.003);
}

// A short capture whose IMU clock runs 0.3 s ahead of the cameras'.
IMUCaptureSet& plantedOffset() {
    static IMUCaptureSet set([] {
        VIOCalibTest::IMUCaptureSettings s = VIOCalibTest::imuCaptureSettings(6.0, 200.0);
        s.imu.offsetSeconds = 0.3;
        return s;
    }());
    return set;
}

TEST(IMURecoveryTest, PlantedOffsetFoundByTheSearch) {
    IMUCaptureSet& set = plantedOffset();
    VIOCalib::CalibConfig config = set.config;
    config.IMU.bruteForceTimeAlignmentSeconds = 0.5f;
    VIOCalib::CalibrationReport report("test");
    VIOCalib::CalibrationOptimizer<2> optimizer(set.imageConfigs, config, set.spec, report);
    IMUParams p;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_ERROR);
    ASSERT_TRUE(optimizer.calibrateIMU(set.poses, set.rig, set.data, set.imu, p));
    EXPECT_EQ(1, log.countEnding("ERROR: IMU calibration failed"));
    // The attempts in order, up to the one that succeeded.
    std::vector<std::string> attempts;
    const std::string prefix = "ERROR: Attempting BruteForceTimeAlignment with time misalignment ";
    // The attempt lines alone (the report's reasons are logged too).
    for (const std::string& m : log.messages())
        if (m.find(prefix) == 0 && m.size() > 3 && m.compare(m.size() - 4, 4, "s...") == 0) attempts.push_back(m);
    EXPECT_EQ((std::vector<std::string>{prefix + "-0.15s...", prefix + "0.15s...", prefix + "-0.3s...",
                                        prefix + "0.3s..."}),
              attempts);
    const std::string reasons = report.getFailureReasons().c_str();
    const std::string failed = "Brute-force time alignment failed. Trying again...\n";
    for (const char* offset : {"-0.15", "0.15", "-0.3"}) {
        EXPECT_NE(std::string::npos, reasons.find(prefix.substr(7) + offset + "s..." + failed)) << offset;
    }
    const std::string success = prefix.substr(7) + "0.3s...SUCCESS with time difference ";
    const size_t found = reasons.find(success);
    ASSERT_NE(std::string::npos, found);
    const double reported = std::atof(reasons.c_str() + found + success.size());
    EXPECT_NEAR(double(p.getTotalDelta()), reported, 1e-5);
    EXPECT_NEAR(0.3 - 0.0025, reported, 0.002);
    EXPECT_NE(std::string::npos,
              reasons.find("s\nCheck schematics.\n6DOF is very unlikely to work well with this much time misalignment.\n"));
    // The search's offset, then what the first step found, folded in.
    EXPECT_NEAR(0.3, double(p.appliedDelta), 0.002);
}

TEST(IMURecoveryTest, PlantedOffsetFailsWithoutTheSearch) {
    IMUCaptureSet& set = plantedOffset();
    VIOCalib::CalibrationReport report("test");
    VIOCalib::CalibrationOptimizer<2> optimizer(set.imageConfigs, set.config, set.spec, report);
    IMUParams p;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_ERROR);
    EXPECT_FALSE(optimizer.calibrateIMU(set.poses, set.rig, set.data, set.imu, p));
    EXPECT_EQ(1, log.countEnding("ERROR: IMU calibration failed"));
    EXPECT_EQ(0, log.count("Attempting BruteForceTimeAlignment"));
}

}  // namespace
