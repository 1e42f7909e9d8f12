// Guards a tracker against sensor data whose time stamps do not fit together:
// non-positive stamps, a gyroscope and accelerometer sample of one pair too far
// apart, IMU data that is not just after the last camera frame. Gaps in the
// streams are reported but never refused. Each run of failing checks is logged
// once: a failing check logs only while reporting is armed and disarms it; a
// fully passing check arms it again.
//
// IMU pairs and camera frames arrive on two threads, so the times and the
// report flag are atomic. The limits are only written by init().
#ifndef TRACKERINTERFACE_VALIDATETIMESTAMPS_H
#define TRACKERINTERFACE_VALIDATETIMESTAMPS_H

#include "AR/Common/ConfigNode.h"
#include "AR/Common/SensorMeasurement.h"

#include <atomic>
#include <cstdint>

// Signed nanoseconds.
typedef int64_t ARTimestamp;

namespace TrackerInterface {

class ValidateTimestamps {
public:
    // Reads the child "ValidateTimestamps"; false on the first present but unparsable key.
    bool init(const AR::Common::ConfigNode& config);

    bool validateTimestampsOnIMU(const AR::Common::SensorMeasurement<float>& gyro,
                                 const AR::Common::SensorMeasurement<float>& accel);
    bool validateTimestampsOnCam(const ARTimestamp t);
    bool validateTimestamps();
    bool validateTimestampPair(const ARTimestamp a, const ARTimestamp b, const ARTimestamp maxDiff,
                               const char* nameA, const char* nameB);
    // Accepts exactly 0 < imu - cam <= maxAfter.
    bool validateIMUCamTimestampPair(const ARTimestamp imu, const ARTimestamp cam, const ARTimestamp maxAfter);
    void checkTimestampGaps(const ARTimestamp previous, const ARTimestamp current, const char* name,
                            const int max_ms) const;

    bool isEnabled() const { return enabled; }
    int32_t getMaxAccelGyroDiffMs() const { return maxAccelGyroDiff_ms; }
    int32_t getMaxIMUAfterCameraMs() const { return maxIMUAfterCamera_ms; }
    int32_t getMaxTimeBetweenFramesMs() const { return maxTimeBetweenFrames_ms; }
    int32_t getMaxTimeBetweenImuSamplesMs() const { return maxTimeBetweenImuSamples_ms; }
    ARTimestamp getLastCameraTime() const { return lastCameraTime.load(); }
    ARTimestamp getLastAccelTime() const { return lastAccelTime.load(); }
    ARTimestamp getLastGyroTime() const { return lastGyroTime.load(); }

private:
    bool enabled = true;
    int32_t maxAccelGyroDiff_ms = 10;
    int32_t maxIMUAfterCamera_ms = 100;
    int32_t maxTimeBetweenFrames_ms = 110;
    int32_t maxTimeBetweenImuSamples_ms = 10;
    std::atomic<ARTimestamp> lastCameraTime{-1};
    std::atomic<ARTimestamp> lastAccelTime{-1};
    std::atomic<ARTimestamp> lastGyroTime{-1};
    std::atomic<bool> reportArmed{true};
};

}  // namespace TrackerInterface

#endif
