// replay: the road by which the replay reaches the tracking library. The direct
// road calls the library's own skeleton (VelkorClient). The driver road is the
// device's: the sensor driver binds the library and the replay plays the
// application side of the driver (DriverClient), its IMU samples through the
// driver's rings and "/dev/vr", its frames side by side through the driver's
// camera method (the device configuration must then say "interleaved"), the poses
// read back from rings 1 (IMU rate) and 17 (camera rate).
#ifndef REPLAY_LIBRARYROAD_H
#define REPLAY_LIBRARYROAD_H

#include "Sequence.h"

#include "VIO/TrackerLib/velkor.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Replay {

class LibraryRoad {
public:
    virtual ~LibraryRoad() = default;

    // Loads lib<module>_skel.so (and on the driver road the driver, both from
    // libraryDir when it is not empty). False with the problem.
    virtual bool open(const std::string& module, const std::string& libraryDir, std::string& problem) = 0;
    // Every call below returns 0 when it reached the library (successful then says
    // whether the library did its work), or the failed call's result.
    virtual int init(const std::string& trackerConfig, const std::string& deviceConfig, int32_t& successful) = 0;
    // sens: the gyroscope then the accelerometer sample; the pose is the IMU-rate
    // pose that came of it.
    virtual int imu(const velkor_sensor_data (&sens)[2], int32_t& successful, velkor_pose& pose) = 0;
    // images: count headers (width, height, time stamp, bufLen, stride) with buf set.
    virtual int frame(int64_t timestamp, const velkor_gray_image* images, uint32_t count, int32_t& successful,
                      velkor_pose& pose) = 0;
    // The tracker's debug data of the last frame for the mask, into out (whose
    // size is the capacity offered).
    virtual int debugData(uint64_t mask, std::vector<uint8_t>& out, int32_t& successful) = 0;
    virtual int deinit(int32_t& successful) = 0;
};

// The gyroscope-then-accelerometer pair of an IMU row, both at its time (the
// covariances stay 0: the tracker fills them).
void sensorPair(const ImuRow& row, velkor_sensor_data (&pair)[2]);

std::unique_ptr<LibraryRoad> makeDirectRoad();
std::unique_ptr<LibraryRoad> makeDriverRoad();

}  // namespace Replay

#endif
