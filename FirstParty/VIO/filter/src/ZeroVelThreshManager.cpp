/*
 * Keeps one variance threshold for the gyro and one for the accelerometer, and adapts them to what
 * the images report. init derives each threshold and its allowed range from a configured standard
 * deviation; update then moves it by a small relative step and clamps it to that range.
 * isStationary compares the current values with the variances its caller measured. Apart from the
 * log counter, all state belongs to the manager instance.
 */
#include <atomic>
#include <cmath>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/filter/ZeroVelThresholdManager.h"

namespace VIO {

namespace {

// Counts the threshold updates of the whole process; only the log cadence
// depends on it. Several trackers may update at once.
std::atomic<uint32_t> g_thresholdUpdates{0};

const char* actionName(int action) {
    static const char* const kNames[] = {"NOTHING", "INCREASE", "DECREASE"};
    return kNames[action];
}

}  // namespace

const char* stationaryStateToString(STATSTATE s) {
    switch (s) {
        case STATSTATE::UNKNOWN:
            return "STATSTATE::UNKNOWN";
        case STATSTATE::MOVING:
            return "STATSTATE::MOVING";
        case STATSTATE::NEAR_STATIONARY:
            return "STATSTATE::NEAR_STATIONARY";
        case STATSTATE::EXACTLY_STATIONARY:
            return "STATSTATE::EXACTLY_STATIONARY";
    }
    // Reached only by a value outside the four enumerators; the return below still gives the log a
    // printable string.
    AR_ASSERT(0 && "Unhandled enum option");
    return "STATSTATE_ERROR";
}

ZeroVelThresholdManager::OneSensorZeroVelThresholdManager::OneSensorZeroVelThresholdManager(const char* sensorName)
    : threshold(0.0f), maxThreshold(0.0f), minThreshold(0.0f), changeRate(0.0f), dropFactor(0.0f), name(sensorName) {}

void ZeroVelThresholdManager::OneSensorZeroVelThresholdManager::init(float std, const SensorFusionParameters& p) {
    const float initThresholdOnStd = std;
    if (!(initThresholdOnStd > 0))
        AR::Common::logError("initThresholdOnStd>0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    const SensorFusionParameters::PseudomeasurementsParams& q = p.Pseudomeasurements;
    // Everything is kept as a variance, and the range applies to the variance too. A std of 0.1
    // with threshChangeRange 4 gives a threshold of 0.01 between 0.0025 and 0.04, so the standard
    // deviation can move by a factor of 2 either way.
    threshold = std * std;
    maxThreshold = threshold * q.threshChangeRange;
    minThreshold = threshold / q.threshChangeRange;
    changeRate = q.relativeThreshChange;
    dropFactor = q.dropStationaryThresh;
    // Fails when threshChangeRange is below 1, which swaps the bounds; the negated form also
    // catches NaN. The values are kept after the report.
    if (!(minThreshold <= threshold && threshold <= maxThreshold)) {
        AR::Common::logError("minThreshold<=threshold && threshold<=maxThreshold", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
    }
}

float ZeroVelThresholdManager::OneSensorZeroVelThresholdManager::getVarThreshold() const {
    if (!(threshold > 0)) AR::Common::logError("threshold>0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    return threshold;
}

void ZeroVelThresholdManager::OneSensorZeroVelThresholdManager::update(STATSTATE s, float var) {
    // A variance of 0 is what a sensor shows right after its first sample, and would otherwise
    // count as a reason to lower the threshold.
    if (var <= 0.0f) {
        AR_LOG_WARNING("%s var==%f, not updating thresholds", name, double(var));
        return;
    }
    // The values index the name table in actionName, so both must keep the same order.
    enum { NOTHING = 0, INCREASE = 1, DECREASE = 2 };
    int action = NOTHING;
    switch (s) {
        case STATSTATE::MOVING:
            // The images saw motion that the IMU test would have missed.
            if (threshold > var) {
                threshold *= 1.0f - changeRate;
                action = DECREASE;
            }
            break;
        case STATSTATE::EXACTLY_STATIONARY:
            // Between threshold * dropFactor and the threshold nothing changes, which keeps the
            // value from stepping up and down around a steady variance. With threshold 0.01 and
            // dropFactor 0.5, a variance of 0.012 raises it, 0.007 leaves it and 0.004 lowers it.
            if (var > threshold) {
                threshold *= 1.0f + changeRate;
                action = INCREASE;
            } else if (threshold * dropFactor > var) {
                threshold *= 1.0f - changeRate;
                action = DECREASE;
            }
            break;
        default:
            break;
    }
    // The bounds are sorted here so that clamping still works when init found them swapped.
    const float lo = minThreshold < maxThreshold ? minThreshold : maxThreshold;
    const float hi = minThreshold < maxThreshold ? maxThreshold : minThreshold;
    if (threshold < lo) threshold = lo;
    if (threshold > hi) threshold = hi;
    if (action != NOTHING) {
        AR_LOG_INFO("Zero velocity update %s threshold to %f in range (%f, %f) because observed %f. State %s Action %s",
                    name, double(threshold), double(minThreshold), double(maxThreshold), double(var),
                    stationaryStateToString(s), actionName(action));
    }
}

ZeroVelThresholdManager::ZeroVelThresholdManager(const SensorFusionParameters& p)
    : mGyro("gyro"), mAccel("accelerometer") {
    mGyro.init(p.Pseudomeasurements.gyrThresh, p);
    mAccel.init(p.Pseudomeasurements.accThresh, p);
}

bool ZeroVelThresholdManager::isStationary(float accVar, float gyroVar) const {
    // Both sensors must lie strictly below their thresholds; an infinite variance fails.
    return mAccel.threshold > accVar && mGyro.threshold > gyroVar;
}

void ZeroVelThresholdManager::update(STATSTATE s, float accVar, float gyroVar) {
    mAccel.update(s, accVar);
    mGyro.update(s, gyroVar);
    // fetch_add returns the count before the increment, so the first update logs and then the
    // 301st. Relaxed order suffices because the counter guards no other data.
    if (g_thresholdUpdates.fetch_add(1, std::memory_order_relaxed) % 300 == 0) {
        AR_LOG_DEBUG("Adaptive zero velocity thresholds: accel std thresh %f, gyro std thresh %f",
                     double(std::sqrt(mAccel.threshold)), double(std::sqrt(mGyro.threshold)));
    }
}

}  // namespace VIO
