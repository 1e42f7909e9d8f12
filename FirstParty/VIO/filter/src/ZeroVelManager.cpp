/*
 * Tells whether the device is at rest from two sources: running per-axis variances of the gyro and
 * accelerometer samples, and a stationary state reported from feature tracks. addIMU feeds the
 * variances, capping each sample by the current adaptive threshold;
 * updateStationaryStateFromFeatureTracks passes the variances back to adapt those thresholds, then
 * settles the feature state. The queries compare the two sources and count their answers in
 * mDebug, whose destructor logs the totals. Until the first addIMU the variances read as infinite.
 */
#include "VIO/filter/ZeroVelManager.h"

#include <cmath>
#include <limits>

#include "AR/Common/Logger.h"
#include "VIO/common/SensorFusionParameters.h"

namespace VIO {

namespace {

float percentage(int32_t count, int32_t queries) { return queries > 0 ? 100.0f * float(count) / float(queries) : 0.0f; }

AR::Math::Vec3F toVector(const AR::Common::SensorMeasurement<float>& m) {
    return AR::Math::Vec3F(m.data[0], m.data[1], m.data[2]);
}

}  // namespace

void ZeroVelManager::SensorState::updateRunningMeanVar(const AR::Math::Vec3F& x, float threshold, float rate) {
    // The mean starts at the first sample: from zero, the accelerometer's would
    // take some 70 samples to climb to gravity, each adding the most one sample
    // may to the variance, so a device at rest would look moving for its first
    // 0.1 s at 800 Hz (0.4 s at 200 Hz) and the filter could not start.
    if (!valid) {
        mean = x;
        variance = AR::Math::Vec3F(0.0f, 0.0f, 0.0f);
        valid = true;
        return;
    }
    // Exponential average. The deviation below is taken from the mean already moved towards x:
    // with rate 0.1, mean 0 and x 1, the mean becomes 0.1 and d is -0.9.
    mean = mean * (1.0f - rate) + x * rate;
    const AR::Math::Vec3F d = mean - x;
    // Weighted by rate, a capped sample adds at most the threshold itself to the variance. With
    // threshold 0.04 and rate 0.02 the cap is 2, so one spike adds 0.04 and its effect then
    // decays. The rate must be above zero.
    const float cap = threshold / rate;
    for (size_t k = 0; k < 3; ++k) {
        const float d2 = d.getItem(k) * d.getItem(k);
        variance.getItem(k) = (1.0f - rate) * variance.getItem(k) + rate * (d2 < cap ? d2 : cap);
    }
    valid = true;
}

float ZeroVelManager::SensorState::maxVar() const {
    // Infinity lies above every finite threshold, so a sensor without samples can't pass as still.
    // One sample is enough to bring the result to 0.
    if (!valid) return std::numeric_limits<float>::infinity();
    float largest = -std::numeric_limits<float>::infinity();
    for (size_t k = 0; k < 3; ++k) {
        if (variance.getItem(k) > largest) largest = variance.getItem(k);
    }
    return largest;
}

ZeroVelManager::DebugZeroVel::~DebugZeroVel() {
    AR_LOG_DEBUG("%d/%d IMU samples have zero velocity (%.3f percent)", imuStationary, imuQueries,
                 double(percentage(imuStationary, imuQueries)));
    AR_LOG_DEBUG("Detect zero velocity %d/%d (%.3f percent)", featureStationary, featureQueries,
                 double(percentage(featureStationary, featureQueries)));
    AR_LOG_DEBUG("%d/%d calls quasistat (%.1f percent). Most consec. calls moving %d (%.3f percent)", quasiStatAnswers,
                 quasiStatQueries, double(percentage(quasiStatAnswers, quasiStatQueries)), longestMovingRun,
                 double(percentage(longestMovingRun, quasiStatQueries)));
}

void ZeroVelManager::DebugZeroVel::updateQSStats(bool quasiStationary) {
    ++quasiStatQueries;
    if (quasiStationary) {
        currentMovingRun = 0;
        ++quasiStatAnswers;
    } else {
        // Calls moving, moving, still, moving end with a current run of 1 and a longest run of 2.
        ++currentMovingRun;
        if (currentMovingRun > longestMovingRun) longestMovingRun = currentMovingRun;
    }
}

ZeroVelManager::ZeroVelManager(const SensorFusionParameters& p)
    : mParams(&p), mThresholds(p), mStateFromFeatures(STATSTATE::MOVING) {}

void ZeroVelManager::addIMU(const AR::Common::SensorMeasurement<float>& gyro,
                            const AR::Common::SensorMeasurement<float>& accel) {
    const float rate = mParams->HRP.runningAverageRate;
    mGyro.updateRunningMeanVar(toVector(gyro), mThresholds.gyro().getVarThreshold(), rate);
    mAccel.updateRunningMeanVar(toVector(accel), mThresholds.accel().getVarThreshold(), rate);
}

bool ZeroVelManager::isStationaryFromIMU() const { return mThresholds.isStationary(mAccel.maxVar(), mGyro.maxVar()); }

bool ZeroVelManager::isStationaryHRP() {
    ++mDebug.imuQueries;
    if (!isStationaryFromIMU()) return false;
    ++mDebug.imuStationary;
    // The IMU test alone isn't enough: MOVING from the features vetoes it, while UNKNOWN does not.
    // The constructor starts in MOVING, so this stays false until a feature update changes the
    // state.
    return mStateFromFeatures != STATSTATE::MOVING;
}

STATSTATE ZeroVelManager::stationaryStateFromFeatures() {
    ++mDebug.featureQueries;
    if (mStateFromFeatures == STATSTATE::NEAR_STATIONARY || mStateFromFeatures == STATSTATE::EXACTLY_STATIONARY) {
        ++mDebug.featureStationary;
    }
    return mStateFromFeatures;
}

bool ZeroVelManager::isQuasiStat() {
    const float acc = mParams->Reset.quasiStatAccStdThreshold;
    const float gyr = mParams->Reset.quasiStatGyrStdThreshold;
    // The parameters are standard deviations, hence the squares: 0.1 asks for a variance below
    // 0.01. Checking mAccel.valid covers the gyro too, since addIMU updates both.
    const bool quasi = mAccel.valid && acc * acc > mAccel.maxVar() && gyr * gyr > mGyro.maxVar();
    mDebug.updateQSStats(quasi);
    return quasi;
}

void ZeroVelManager::updateStationaryStateFromFeatureTracks(STATSTATE s) {
    mThresholds.update(s, mAccel.maxVar(), mGyro.maxVar());
    const STATSTATE previous = mStateFromFeatures;
    switch (s) {
        case STATSTATE::UNKNOWN:
            mStateFromFeatures = isStationaryFromIMU() ? STATSTATE::NEAR_STATIONARY : STATSTATE::MOVING;
            break;
        case STATSTATE::NEAR_STATIONARY:
            // Leaving MOVING takes two reports in a row: the first gives UNKNOWN, the second
            // NEAR_STATIONARY.
            mStateFromFeatures = previous == STATSTATE::MOVING ? STATSTATE::UNKNOWN : STATSTATE::NEAR_STATIONARY;
            break;
        default:
            mStateFromFeatures = s;
            break;
    }
}

}  // namespace VIO
