// The adaptive variance thresholds of the IMU stationarity test, one per
// sensor: they start at the configured standard deviation squared and move,
// within a configured range, towards what the image-based verdicts show.
#ifndef VIO_ZEROVELTHRESHOLDMANAGER_H
#define VIO_ZEROVELTHRESHOLDMANAGER_H

#include "VIO/filter/STATSTATE.h"

namespace VIO {

class SensorFusionParameters;

class ZeroVelThresholdManager {
public:
    class OneSensorZeroVelThresholdManager {
    public:
        explicit OneSensorZeroVelThresholdManager(const char* name);

        // threshold = std^2 in [std^2/range, std^2*range].
        void init(float std, const SensorFusionParameters& p);
        // Adapts to one verdict and the sensor's current variance.
        void update(STATSTATE s, float var);
        float getVarThreshold() const;

        float threshold;
        float maxThreshold;
        float minThreshold;
        float changeRate;
        float dropFactor;
        const char* name;
    };

    explicit ZeroVelThresholdManager(const SensorFusionParameters& p);

    // Both variances strictly below their thresholds (a NaN fails).
    bool isStationary(float accVar, float gyroVar) const;
    // The accelerometer, then the gyroscope; a DEBUG line every 300 calls in the process.
    void update(STATSTATE s, float accVar, float gyroVar);

    const OneSensorZeroVelThresholdManager& gyro() const { return mGyro; }
    const OneSensorZeroVelThresholdManager& accel() const { return mAccel; }

private:
    OneSensorZeroVelThresholdManager mGyro;
    OneSensorZeroVelThresholdManager mAccel;
};

}  // namespace VIO

#endif
