// The IMU calibration a tracker keeps: 28 floats. The front end exports the
// biases, scales, camera-to-IMU transform and time offset; entries 12 to 20
// belong to the trackers and are not exported.
#ifndef VIO_IMUCALIBRATION_H
#define VIO_IMUCALIBRATION_H

#include <cstddef>

namespace VIO {

struct IMUCalibration {
    float gyroBias[3];
    float accelBias[3];
    float gyroScale[3];
    float accelScale[3];
    float trackerTerms[9];
    // Camera-to-IMU rotation as a rotation vector, and translation.
    float camToImuRotation[3];
    float camToImuTranslation[3];
    // Seconds.
    float imuCameraTimeOffset;
};

static_assert(sizeof(IMUCalibration) == 28 * sizeof(float), "28 floats");
static_assert(offsetof(IMUCalibration, accelBias) == 3 * sizeof(float), "values 3-5");
static_assert(offsetof(IMUCalibration, gyroScale) == 6 * sizeof(float), "values 6-8");
static_assert(offsetof(IMUCalibration, accelScale) == 9 * sizeof(float), "values 9-11");
static_assert(offsetof(IMUCalibration, camToImuRotation) == 21 * sizeof(float), "values 21-23");
static_assert(offsetof(IMUCalibration, camToImuTranslation) == 24 * sizeof(float), "values 24-26");
static_assert(offsetof(IMUCalibration, imuCameraTimeOffset) == 27 * sizeof(float), "value 27");

}  // namespace VIO

#endif
