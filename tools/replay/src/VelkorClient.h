// replay: the application side of the tracking library's remote interface. The
// module is opened by name through the kelrpc client and every call goes to its
// skeleton by method number, marshalled as the remote interface lays it out:
// method 1 (init with the two texts), 7 (an IMU pair), 6 (a multi-camera frame),
// 9 (debug data) and 4 (deinit). Each call returns the skeleton's result code
// (0: done).
#ifndef REPLAY_VELKORCLIENT_H
#define REPLAY_VELKORCLIENT_H

#include "kelrpc.h"
#include "VIO/TrackerLib/velkor.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Replay {

enum VelkorMethod : uint32_t {
    METHOD_DEVICE_INIT = 1,
    METHOD_DEINIT = 4,
    METHOD_MULTI_CAMERAUPDATE = 6,
    METHOD_IMUUPDATE = 7,
    METHOD_GET_DEBUG_DATA = 9,
};

class VelkorClient {
public:
    // The module stays loaded until close() or the end of the process.
    VelkorClient() = default;
    VelkorClient(const VelkorClient&) = delete;
    VelkorClient& operator=(const VelkorClient&) = delete;

    // Loads lib<module>_skel.so (from libraryDir when it is not empty).
    bool open(const std::string& module, const std::string& libraryDir);

    int init(const std::string& trackerConfig, const std::string& deviceConfig, int32_t& successful);
    // sens: the gyroscope then the accelerometer sample.
    int imu(const velkor_sensor_data (&sens)[2], int32_t& successful, velkor_pose& pose);
    // images: count headers (width, height, time stamp, bufLen, stride) with buf set.
    int frame(int64_t timestamp, const velkor_gray_image* images, uint32_t count, int32_t& successful,
              velkor_pose& pose);
    // The tracker's debug data of the last frame for the mask, into out (whose
    // size is the capacity offered).
    int debugData(uint64_t mask, std::vector<uint8_t>& out, int32_t& successful);
    int deinit(int32_t& successful);
    // Unloads the module (after deinit): a later open loads it afresh.
    void close();

private:
    kelrpc_module* module_ = nullptr;
    // Reused between frames: no allocation per call.
    std::vector<kelrpc_buf> bufs_;
    std::vector<uint8_t> headers_;
};

}  // namespace Replay

#endif
