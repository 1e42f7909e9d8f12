// Test support: one IMU sample record built in one call, for tests and
// benchmarks alike.
#ifndef VKTEST_IMUSAMPLE_H
#define VKTEST_IMUSAMPLE_H

#include <cstdint>

#include "AR/Common/SensorMeasurement.h"

namespace VkTest {

// A sample at t nanoseconds of the type (AR::Common::SENSOR_TYPE) with the three
// values; the noise covariance and the padding are zero.
inline AR::Common::SensorMeasurement<float> imuSample(int64_t t, int32_t type, float x = 0.0f, float y = 0.0f,
                                                      float z = 0.0f) {
    AR::Common::SensorMeasurement<float> s{};
    s.timestamp = t;
    s.data[0] = x;
    s.data[1] = y;
    s.data[2] = z;
    s.type = type;
    return s;
}

// The same with the values of a 3-vector of float or double items (getItem).
template <class V>
AR::Common::SensorMeasurement<float> imuSample(int64_t t, int32_t type, const V& v) {
    return imuSample(t, type, float(v.getItem(0)), float(v.getItem(1)), float(v.getItem(2)));
}

}  // namespace VkTest

#endif
