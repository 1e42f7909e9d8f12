// One IMU sample as it crosses the tracking library's boundary: the record is
// read in place from the caller's buffer, so its layout is fixed (64 bytes).
#ifndef AR_COMMON_SENSORMEASUREMENT_H
#define AR_COMMON_SENSORMEASUREMENT_H

#include <cstddef>
#include <cstdint>

namespace AR {
namespace Common {

enum SENSOR_TYPE : int32_t {
    SENSOR_ACCELEROMETER = 0,
    SENSOR_GYRO = 1
};

template <class T>
struct SensorMeasurement {
    int64_t timestamp;  // nanoseconds, compared as signed
    T data[3];          // rad/s for a gyroscope, m/s^2 for an accelerometer
    T meas_noise_cov[9];  // row-major 3x3
    int32_t type;       // SENSOR_TYPE
    int32_t padding;
};

static_assert(sizeof(SensorMeasurement<float>) == 64, "IMU sample record is 64 bytes");
static_assert(offsetof(SensorMeasurement<float>, data) == 8, "data at 8");
static_assert(offsetof(SensorMeasurement<float>, meas_noise_cov) == 20, "covariance at 20");
static_assert(offsetof(SensorMeasurement<float>, type) == 56, "type at 56");

}  // namespace Common
}  // namespace AR

#endif
