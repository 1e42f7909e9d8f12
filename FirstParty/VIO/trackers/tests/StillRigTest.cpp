// The still-rig test over a run of repeated images: a gyroscope that reads a
// turn the accelerometer does not show is a bias; a turn the accelerometer
// follows, a turn about the vertical and a rig that accelerates are not a
// still rig.
#include <gtest/gtest.h>

#include <cmath>

#include "VIO/trackers/StillRig.h"

namespace {

const double kG = 9.81;
const double kInterval = 0.05;       // seconds between frames
const float kAccelVariance = 1e-4f;  // of an interval's mean, (m/s^2)^2
const float kGyroVariance = 6e-7f;
const VIO::V3 kUp(0.0f, 0.0f, float(kG));  // the filter's gravity in a level rig's axes

VIO::SensorProcessor::SampleMean mean(double x, double y, double z, float variance) {
    VIO::SensorProcessor::SampleMean m;
    m.mean = VIO::V3(float(x), float(y), float(z));
    m.varianceOfMean = VIO::V3(variance, variance, variance);
    m.count = 10;
    return m;
}

// The accelerometer of a rig level at rest that turned by angle about its x
// axis (level) or its z axis (vertical): gravity seen in the turned axes.
VIO::SensorProcessor::SampleMean accelAfterTurn(char axis, double angle) {
    if (axis == 'x') return mean(0.0, kG * std::sin(angle), kG * std::cos(angle), kAccelVariance);
    return mean(0.0, 0.0, kG, kAccelVariance);
}

TEST(StillRigTest, AGyroscopeTurnTheAccelerometerDoesNotShowIsAStillRig) {
    struct Case {
        const char* what;
        char axis;           // the axis the gyroscope reads a rate about
        bool turns;          // the rig truly turns at that rate
        double accelerates;  // m/s^2 along y, more by this at each interval
        double steady;       // m/s^2 along y throughout: a walk round a circle
        double gravitySign;  // the filter's gravity, either way up
        bool still;          // told still from the second interval on
    };
    const Case cases[] = {
        {"a level-axis bias at rest", 'x', false, 0.0, 0.0, 1.0, true},
        {"a level-axis bias at rest, gravity given downwards", 'x', false, 0.0, 0.0, -1.0, true},
        {"a level-axis turn", 'x', true, 0.0, 0.0, 1.0, false},
        {"a vertical-axis bias at rest", 'z', false, 0.0, 0.0, 1.0, false},
        {"a level-axis bias while the rig speeds up", 'x', false, 0.2, 0.0, 1.0, false},
        {"a turn about the vertical round a circle", 'z', true, 0.0, 0.5, 1.0, false},
    };
    const double rate = 0.15;  // rad/s
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VIO::StillRig rig;
        const VIO::V3 noBias(0.0f, 0.0f, 0.0f);
        const VIO::V3 gravity(0.0f, 0.0f, float(c.gravitySign * kG));
        const VIO::SensorProcessor::SampleMean gyro =
            c.axis == 'x' ? mean(rate, 0.0, 0.0, kGyroVariance) : mean(0.0, 0.0, rate, kGyroVariance);
        // The first interval starts the run.
        VIO::SensorProcessor::SampleMean first = accelAfterTurn(c.axis, 0.0);
        first.mean.getItem(1) += float(c.steady);
        EXPECT_FALSE(rig.still(gyro, first, noBias, gravity, kInterval));
        for (int k = 1; k <= 40; ++k) {
            VIO::SensorProcessor::SampleMean accel = accelAfterTurn(c.axis, c.turns ? rate * kInterval * k : 0.0);
            accel.mean.getItem(1) += float(c.steady + c.accelerates * k);
            EXPECT_EQ(c.still, rig.still(gyro, accel, noBias, gravity, kInterval)) << k;
        }
    }
}

TEST(StillRigTest, TheFiltersBiasIsTakenOutOfTheTurn) {
    // The rate the gyroscope reads is the filter's bias: no turn, nothing to
    // tell a still rig by.
    VIO::StillRig rig;
    const VIO::SensorProcessor::SampleMean gyro = mean(0.15, 0.0, 0.0, kGyroVariance);
    const VIO::V3 bias(0.15f, 0.0f, 0.0f);
    EXPECT_FALSE(rig.still(gyro, accelAfterTurn('x', 0.0), bias, kUp, kInterval));
    for (int k = 1; k <= 5; ++k) EXPECT_FALSE(rig.still(gyro, accelAfterTurn('x', 0.0), bias, kUp, kInterval)) << k;
}

TEST(StillRigTest, ANewImageOrAnEmptyIntervalStartsTheRunAgain) {
    const VIO::V3 noBias(0.0f, 0.0f, 0.0f);
    const VIO::SensorProcessor::SampleMean gyro = mean(0.15, 0.0, 0.0, kGyroVariance);
    const VIO::SensorProcessor::SampleMean accel = accelAfterTurn('x', 0.0);
    VIO::StillRig rig;
    EXPECT_FALSE(rig.still(gyro, accel, noBias, kUp, kInterval));
    EXPECT_TRUE(rig.still(gyro, accel, noBias, kUp, kInterval));
    rig.reset();
    EXPECT_FALSE(rig.still(gyro, accel, noBias, kUp, kInterval));
    EXPECT_TRUE(rig.still(gyro, accel, noBias, kUp, kInterval));
    VIO::SensorProcessor::SampleMean none = gyro;
    none.count = 0;
    EXPECT_FALSE(rig.still(none, accel, noBias, kUp, kInterval));
    EXPECT_FALSE(rig.still(gyro, accel, noBias, kUp, kInterval));
    EXPECT_TRUE(rig.still(gyro, accel, noBias, kUp, kInterval));
}

TEST(StillRigTest, AnAccelerometerThatMovedStartsTheRunFromItsNewPlace) {
    // The rig came to rest tilted: from there on it is still again.
    const VIO::V3 noBias(0.0f, 0.0f, 0.0f);
    const VIO::SensorProcessor::SampleMean gyro = mean(0.15, 0.0, 0.0, kGyroVariance);
    VIO::StillRig rig;
    EXPECT_FALSE(rig.still(gyro, accelAfterTurn('x', 0.0), noBias, kUp, kInterval));
    EXPECT_FALSE(rig.still(gyro, accelAfterTurn('x', 0.2), noBias, kUp, kInterval));
    EXPECT_TRUE(rig.still(gyro, accelAfterTurn('x', 0.2), noBias, kUp, kInterval));
}

}  // namespace
