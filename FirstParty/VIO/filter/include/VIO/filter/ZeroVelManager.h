// Stationarity from the IMU alone, and the stationary state that combines it
// with the image verdicts. Running means and variances of both sensors are
// updated per sample pair and tested against the adaptive thresholds; each
// image verdict adapts the thresholds and moves the feature state. Owned by the
// high-rate propagator, which serialises every call with its mutex: the sample
// calls come from the IMU thread, the verdicts from the frame thread.
#ifndef VIO_ZEROVELMANAGER_H
#define VIO_ZEROVELMANAGER_H

#include <cstdint>

#include "AR/Common/SensorMeasurement.h"
#include "AR/Math/Vector.h"
#include "VIO/filter/STATSTATE.h"
#include "VIO/filter/ZeroVelThresholdManager.h"

namespace VIO {

class SensorFusionParameters;

class ZeroVelManager {
public:
    // Exponential running statistics of one sensor.
    struct SensorState {
        AR::Math::Vec3F mean{0.0f, 0.0f, 0.0f};
        AR::Math::Vec3F variance{0.0f, 0.0f, 0.0f};
        bool valid = false;

        // One sample; what it adds to a variance is capped at threshold.
        void updateRunningMeanVar(const AR::Math::Vec3F& x, float threshold, float rate);
        // The largest axis variance; +inf before the first sample.
        float maxVar() const;
    };

    // Query counters, printed at destruction.
    struct DebugZeroVel {
        int32_t imuQueries = 0;
        int32_t imuStationary = 0;
        int32_t featureQueries = 0;
        int32_t featureStationary = 0;
        int32_t quasiStatAnswers = 0;
        int32_t quasiStatQueries = 0;
        int32_t currentMovingRun = 0;
        int32_t longestMovingRun = 0;

        ~DebugZeroVel();
        void updateQSStats(bool quasiStationary);
    };

    explicit ZeroVelManager(const SensorFusionParameters& p);

    void addIMU(const AR::Common::SensorMeasurement<float>& gyro, const AR::Common::SensorMeasurement<float>& accel);
    bool isStationaryFromIMU() const;
    // The answer that travels with a sample into the high-rate propagation:
    // the IMU test, unless the images say MOVING.
    bool isStationaryHRP();
    STATSTATE stationaryStateFromFeatures();
    // The looser test before the filter (re)starts.
    bool isQuasiStat();
    // Adapts the thresholds to the verdict, then moves the feature state.
    void updateStationaryStateFromFeatureTracks(STATSTATE s);

    const ZeroVelThresholdManager& getThresholds() const { return mThresholds; }
    const SensorState& getGyroState() const { return mGyro; }
    const SensorState& getAccelState() const { return mAccel; }
    const DebugZeroVel& getDebug() const { return mDebug; }

private:
    const SensorFusionParameters* mParams;
    ZeroVelThresholdManager mThresholds;
    STATSTATE mStateFromFeatures;
    SensorState mGyro;
    SensorState mAccel;
    DebugZeroVel mDebug;
};

}  // namespace VIO

#endif
