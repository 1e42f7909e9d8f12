// One accelerometer and gyroscope pair of the IMU, as the calibration keeps it.
#ifndef VIO_IMUMEASUREMENT_H
#define VIO_IMUMEASUREMENT_H

#include "AR/Common/SensorMeasurement.h"
#include "VIO/common/SensorFusionTypes.h"

namespace VIO {

struct IMUMeasurement {
    IMUMeasurement() : time(0), accel(0.0f, 0.0f, 0.0f), gyro(0.0f, 0.0f, 0.0f) {}
    // time from the accelerometer sample, both values copied unchanged. Wrong sample
    // types, unset stamps and an accelerometer stamp not less than 0.01 s after the
    // gyroscope's are reported; the pair is built all the same.
    IMUMeasurement(const AR::Common::SensorMeasurement<float>& accel, const AR::Common::SensorMeasurement<float>& gyro);

    double time;  // seconds
    V3 accel;
    V3 gyro;
};

}  // namespace VIO

#endif
