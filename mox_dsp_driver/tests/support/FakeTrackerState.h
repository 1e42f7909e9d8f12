// What the tests' tracking library answers and what it was last given. Rows are
// the entry points in resolution order (1 velkor_enable_fasttrace ... 21
// velkor_get_device_calibration). Read and replaced whole, under the library's lock.
#ifndef MOX_FAKE_TRACKER_STATE_H
#define MOX_FAKE_TRACKER_STATE_H

#include "VIO/TrackerLib/velkor.h"

#include <stdint.h>

enum FakeTrackerRow {
    kFakeEnableFasttrace = 1,
    kFakeDeviceInit = 2,
    kFakeDeviceInitWithWarmStart = 3,
    kFakeSetFds = 4,
    kFakeDeinit = 5,
    kFakeCameraUpdate = 6,
    kFakeMultiCameraUpdate = 7,
    kFakeImuUpdate = 8,
    kFakeReadWarmStartParams = 9,
    kFakeGetDebugData = 10,
    kFakeGetVersion = 11,
    kFakeSetDebugData = 13,
    kFakeSetKveFds = 15,
    kFakeGetMaxPointCloudPoints = 16,
    kFakeGetPointCloud = 17,
    kFakeGetDeviceCalibration = 21,
};

typedef struct FakeTrackerState {
    int calls[22];
    int ret[22];     /* the return value of each row */
    int success[22]; /* the flag each row that takes one writes */
    int writePose;   /* the updates write pose (else they leave it alone) */
    velkor_pose pose;
    velkor_sensor_data sensors[2]; /* the last IMU update's records */
    int sensorCount;
    velkor_gray_image image; /* the last camera update's first image */
    int imageCount;
    int64_t cameraTimestamp;
    uint8_t firstPixel; /* the first byte behind the last image's pixels */
    uint64_t fasttrace;
    int warmStartGiven; /* the last device init came with a warm-start record */
    velkor_warm_start_params warmStartIn;
    velkor_warm_start_params warmStartOut; /* what velkor_read_warm_start_params answers */
    velkor_fd_list fds;
    velkor_camera_buf kveFds[4];
    int kveFdCount;
    int maxPoints;
    int revisionIn; /* the update counter velkor_get_point_cloud was given */
    char debugByte;  /* velkor_get_debug_data fills the buffer with it */
} FakeTrackerState;

#endif
