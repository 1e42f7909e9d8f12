#include "VIO/trackers/StillRig.h"

#include "VIO/trackers/TrackerCoreSteps.h"

namespace VIO {

namespace {

// The chi-square distance of the accelerometer's move from expected, with the
// noise of both intervals' means.
double distance(const SensorProcessor::SampleMean& a, const SensorProcessor::SampleMean& first,
                const double expected[3]) {
    double d2 = 0.0;
    for (size_t i = 0; i < 3; ++i) {
        const double variance = double(a.varianceOfMean.getItem(i)) + double(first.varianceOfMean.getItem(i));
        if (!(variance > 0.0)) return -1.0;
        const double d = double(a.mean.getItem(i)) - double(first.mean.getItem(i)) - expected[i];
        d2 += d * d / variance;
    }
    return d2;
}

}  // namespace

void StillRig::startRun(const SensorProcessor::SampleMean& accel) {
    mAccel = accel;
    for (double& t : mTurn) t = 0.0;
    mStarted = true;
}

bool StillRig::still(const SensorProcessor::SampleMean& gyro, const SensorProcessor::SampleMean& accel, const V3& bias,
                     const V3& gravityInBody, double interval) {
    const double g[3] = {double(gravityInBody.getItem(0)), double(gravityInBody.getItem(1)),
                         double(gravityInBody.getItem(2))};
    const double gg = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
    if (gyro.count == 0 || accel.count == 0 || !(interval > 0.0) || !(gg > 0.0)) {
        mStarted = false;
        return false;
    }
    if (!mStarted) {
        startRun(accel);
        return false;
    }
    for (size_t i = 0; i < 3; ++i) mTurn[i] += (double(gyro.mean.getItem(i)) - double(bias.getItem(i))) * interval;
    // The first reading's gravity: its part along the filter's gravity.
    double along = 0.0;
    for (size_t i = 0; i < 3; ++i) along += double(mAccel.mean.getItem(i)) * g[i];
    along /= gg;
    const double f[3] = {along * g[0], along * g[1], along * g[2]};
    // Turned by mTurn, the rig reads that gravity turned back: f - mTurn x f,
    // to first order.
    const double turned[3] = {-(mTurn[1] * f[2] - mTurn[2] * f[1]), -(mTurn[2] * f[0] - mTurn[0] * f[2]),
                              -(mTurn[0] * f[1] - mTurn[1] * f[0])};
    const double none[3] = {0.0, 0.0, 0.0};
    const double stayed = distance(accel, mAccel, none);
    if (stayed < 0.0) return false;
    if (stayed > kGyroscopeTurnGate) {
        startRun(accel);
        return false;
    }
    return distance(accel, mAccel, turned) > kGyroscopeTurnGate;
}

}  // namespace VIO
