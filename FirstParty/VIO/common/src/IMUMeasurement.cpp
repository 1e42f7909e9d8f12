/*
 * Joins one accelerometer and one gyroscope reading into a single measurement. The accelerometer's
 * stamp alone gives the time, in seconds, while the gyroscope's stamp is used just for the checks.
 * A failed check is logged and the measurement keeps the values it was given.
 */
#include "VIO/common/IMUMeasurement.h"

#include "AR/Common/LogError.h"
#include "AR/Common/TimeStamp.h"

#include <cstdint>

namespace VIO {

IMUMeasurement::IMUMeasurement(const AR::Common::SensorMeasurement<float>& accel,
                               const AR::Common::SensorMeasurement<float>& gyro)
    : time(AR::Common::TimeStamp::fromNanoSeconds(static_cast<uint64_t>(accel.timestamp)).getAsSeconds()),
      accel(accel.data[0], accel.data[1], accel.data[2]),
      gyro(gyro.data[0], gyro.data[1], gyro.data[2]) {
    const int64_t unset = static_cast<int64_t>(AR::Common::UNINIT_TIMESTAMP.getAsNanoSeconds());
    // Here accel and gyro are the constructor's parameters, which hide the members of the same
    // name, so the checks look at the raw sensor records with their type and stamp.
    if (accel.type != AR::Common::SENSOR_ACCELEROMETER)
        AR::Common::logError("accel.type == AR::Common::SENSOR_ACCELEROMETER", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    if (gyro.type != AR::Common::SENSOR_GYRO)
        AR::Common::logError("gyro.type == AR::Common::SENSOR_GYRO", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    if (accel.timestamp == unset)
        AR::Common::logError("accel.timeStamp != AR::Common::UNINIT_TIMESTAMP", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
    if (gyro.timestamp == unset)
        AR::Common::logError("gyro.timeStamp != AR::Common::UNINIT_TIMESTAMP", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
    // The difference taken as signed nanoseconds (wrapping, as the stamps do).
    const int64_t apartNs =
        static_cast<int64_t>(static_cast<uint64_t>(accel.timestamp) - static_cast<uint64_t>(gyro.timestamp));
    // An accelerometer stamp 20 ms after the gyroscope's gives 20000000 ns, so 0.02 s, and is
    // logged; 5 ms gives 0.005 and passes.
    const double apart = double(apartNs) * 1e-9;
    if (!(apart < 0.01f))
        AR::Common::logError("AR::Common::TimeStamp(accel.timeStamp - gyro.timeStamp).getAsSeconds() < 0.01f",
                             __FILE__, __PRETTY_FUNCTION__, __LINE__);
}

}  // namespace VIO
