// replay: the application side of the sensor driver, the road the tracking library
// takes on the device. libmox_dsp_driver_skel.so is opened by name through the
// kelrpc client and driven through its skeleton by method number; it loads the
// tracking library named in its handle's "&tracker=" option. The rings live in
// buffers shared through apps_mem: an IMU sample is an accelerometer and a
// gyroscope event in rings 5 and 0 and a "/dev/vr" sample-ready signal, after
// which the driver's IMU thread publishes a pose element in ring 1 and serves the
// prediction ring (8); a frame goes through method 7 (a stereo pair side by side)
// and its pose comes back in ring 17; the library's debug data comes through
// ring 4 and the driver's statistics through ring 7.
//
// imu() and frame() may run on two threads at once, as the sensor and the camera
// deliver on the device; every other call comes from one thread.
#ifndef REPLAY_DRIVERCLIENT_H
#define REPLAY_DRIVERCLIENT_H

#include "mox_dsp_driver/mox_dsp_driver_common.h"

#include "apps_mem_buffer.h"
#include "kelrpc.h"
#include "VIO/TrackerLib/velkor.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Replay {

// The library's pose record of a ring element: the rotation of its quaternion
// (x, y, z, w), its translation and qualities, its state and warnings as error bits.
velkor_pose poseRecord(const ring_pose_element& element);
velkor_pose poseRecord(const camera_pose_element& element);

class DriverClient {
public:
    // Elements of the rings handed over.
    static const uint32_t kSensorElements = 64;
    static const uint32_t kPoseElements = 64;
    static const uint32_t kCameraPoseElements = 16;
    static const uint32_t kPredictionSlots = 16;
    // Bytes of the library's debug data that ring 4 carries.
    static const uint32_t kDebugDataSize = 16384;

    DriverClient();
    // Stops, deinitialises and closes a driver still open.
    ~DriverClient();
    DriverClient(const DriverClient&) = delete;
    DriverClient& operator=(const DriverClient&) = delete;

    // Loads libmox_dsp_driver_skel.so from driverDir (the loader's path when
    // empty), opens its handle naming trackerLibrary (a path; one of 64
    // characters or more is loaded here first and named by its file name, which
    // the driver's load then finds), runs init, selects 6-DoF tracking and hands
    // over the rings. False with the problem.
    bool open(const std::string& driverDir, const std::string& trackerLibrary, std::string& problem);

    // Start with the two configuration texts (NULs included) and no warm start:
    // the method's result (0: the tracker is initialised).
    int start(const std::string& trackerConfig, const std::string& deviceConfig);

    // One IMU sample: the events into their rings, the sample-ready signal, and
    // the wait until the IMU thread has handled it. False when it did not within
    // the limit; published tells whether a ring-1 element came of it (pose()).
    // With signalToPoseNs, once tracking has started, the ring's index word is
    // watched from the signal on: the nanoseconds until it named the new element
    // (-1 when none came within 50 ms).
    bool imu(int64_t gyroTime, const float gyroscope[3], int64_t accelTime, const float accelerometer[3],
             bool& published, int64_t* signalToPoseNs = nullptr);

    // One frame through method 7: one image as it is, two side by side (each row
    // of the first followed by the same row of the second). The method's result
    // (or the skeleton's); published tells whether ring 17 got an element.
    int frame(int64_t timestamp, const velkor_gray_image* images, uint32_t count, bool& published);

    // The newest elements read from rings 1 and 17, and how many were published.
    const ring_pose_element& pose() const { return pose_; }
    const camera_pose_element& cameraPose() const { return cameraPose_; }
    uint64_t posesPublished() const { return posesPublished_; }
    uint64_t cameraPosesPublished() const { return cameraPosesPublished_; }

    // The statistics record the driver writes into ring 7 every 1000 samples.
    mox_stats_record statistics() const;

    // The prediction ring: slot asked for the pose at targetTime (IMU clock), and
    // the slot as it stands. Called between IMU samples.
    void requestPrediction(uint32_t slot, uint64_t targetTime);
    prediction_slot prediction(uint32_t slot) const;

    // Method 6 with -1: blocks until deinit releases it; its result.
    int forwardBlock();

    // The library's debug data for the mask (method 20 into ring 4), the first
    // out.size() bytes of it: the method's result.
    int debugData(uint64_t mask, std::vector<uint8_t>& out);

    // Method 4; the method's result.
    int stop();
    // Method 5 and method 1, then the module is unloaded; the result of method 5.
    int deinit();

private:
    int call(uint32_t method, kelrpc_arg* args, uint32_t inBufs, uint32_t outBufs, uint32_t inHandles = 0,
             uint32_t outHandles = 0);
    bool handOverRings(std::string& problem);

    kelrpc_module* module_ = nullptr;
    // The tracking library loaded here for a name too long for the option.
    void* preloaded_ = nullptr;
    uint64_t handle_ = 0;
    bool started_ = false;
    bool initialised_ = false;
    std::unique_ptr<AppsMemBuffer> gyro_, accel_, poses_, cameraPoses_, predictions_, debug_, statistics_;
    uint32_t sensorCount_ = 0;
    uint32_t lastPoseIndex_;
    uint32_t lastCameraIndex_;
    ring_pose_element pose_;
    camera_pose_element cameraPose_;
    uint64_t posesPublished_ = 0;
    uint64_t cameraPosesPublished_ = 0;
    // Reused between frames: the side-by-side image.
    std::vector<uint8_t> sideBySide_;
};

}  // namespace Replay

#endif
