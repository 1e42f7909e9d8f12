// A small tracking library of the tests' own: the 21 velkor entry points, each
// recording its call and answering fixed values, built once whole and in variants
// that leave entry points out (FAKE_TRACKER_OMIT_<n>, n = resolution row).
#include "velkor.h"

#include <cstring>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int g_calls[22];
}

// Calls of entry point row n (1 to 21) since load.
FAKE_EXPORT int fake_tracker_calls(int row) { return row >= 1 && row <= 21 ? g_calls[row] : -1; }

#ifndef FAKE_TRACKER_OMIT_1
FAKE_EXPORT int velkor_enable_fasttrace(uint64_t) {
    ++g_calls[1];
    return 0;
}
#endif
#ifndef FAKE_TRACKER_OMIT_2
FAKE_EXPORT int velkor_device_init(int* successful, const char*, int, const char*, int) {
    ++g_calls[2];
    *successful = 1;
    return 0;
}
#endif
#ifndef FAKE_TRACKER_OMIT_3
FAKE_EXPORT int velkor_device_init_with_warmstart(int* successful, const char*, int, const char*, int,
                                                  const velkor_warm_start_params*) {
    ++g_calls[3];
    *successful = 1;
    return 0;
}
#endif
#ifndef FAKE_TRACKER_OMIT_4
FAKE_EXPORT int velkor_set_fds(int* successful, const velkor_fd_list*) {
    ++g_calls[4];
    *successful = 1;
    return 0;
}
#endif
#ifndef FAKE_TRACKER_OMIT_5
FAKE_EXPORT int velkor_deinit(int* successful) {
    ++g_calls[5];
    *successful = 1;
    return 0;
}
#endif
#ifndef FAKE_TRACKER_OMIT_6
FAKE_EXPORT int velkor_cameraupdate(int* successful, int64_t, const velkor_gray_image*, velkor_pose*) {
    ++g_calls[6];
    *successful = 1;
    return 0;
}
#endif
#ifndef FAKE_TRACKER_OMIT_7
FAKE_EXPORT int velkor_multi_cameraupdate(int* successful, int64_t, const velkor_gray_image*, int, velkor_pose*) {
    ++g_calls[7];
    *successful = 1;
    return 0;
}
#endif
#ifndef FAKE_TRACKER_OMIT_8
FAKE_EXPORT int velkor_imuupdate(int* successful, const velkor_sensor_data*, int, velkor_pose* p) {
    ++g_calls[8];
    if (p) std::memset(p, 0, sizeof *p);
    *successful = 1;
    return 0;
}
#endif
#ifndef FAKE_TRACKER_OMIT_9
FAKE_EXPORT int velkor_read_warm_start_params(int* successful, velkor_warm_start_params*) {
    ++g_calls[9];
    *successful = 1;
    return 0;
}
#endif
#ifndef FAKE_TRACKER_OMIT_10
FAKE_EXPORT int velkor_get_debug_data(int* successful, uint64_t, char*, int) {
    ++g_calls[10];
    *successful = 1;
    return 0;
}
#endif
#ifndef FAKE_TRACKER_OMIT_11
FAKE_EXPORT int velkor_get_version(int* successful, char* text, int length) {
    ++g_calls[11];
    if (text && length > 0) {
        std::strncpy(text, "fake-1.0", static_cast<size_t>(length) - 1);
        text[length - 1] = '\0';
    }
    *successful = 1;
    return 0;
}
#endif
#ifndef FAKE_TRACKER_OMIT_12
FAKE_EXPORT int velkor_dumpBex(char*, int) {
    ++g_calls[12];
    return 0;
}
#endif
#ifndef FAKE_TRACKER_OMIT_13
FAKE_EXPORT int velkor_set_debug_data(int*, uint64_t, char*, int) {
    ++g_calls[13];
    return 0;
}
#endif
#ifndef FAKE_TRACKER_OMIT_14
FAKE_EXPORT int velkor_interpretFPBuffer(const uint8_t*, int, char*, int, int, int*) {
    ++g_calls[14];
    return 0;
}
#endif
#ifndef FAKE_TRACKER_OMIT_15
FAKE_EXPORT int velkor_set_kve_fds(int* successful, const velkor_camera_buf*, int) {
    ++g_calls[15];
    *successful = 1;
    return 0;
}
#endif
#ifndef FAKE_TRACKER_OMIT_16
FAKE_EXPORT int velkor_get_max_point_cloud_points(int* num_points) {
    ++g_calls[16];
    *num_points = 1234;
    return 0;
}
#endif
#ifndef FAKE_TRACKER_OMIT_17
FAKE_EXPORT int velkor_get_point_cloud(int* successful, int*, int* num_points, velkor_mappoint*, int) {
    ++g_calls[17];
    *num_points = 0;
    *successful = 1;
    return 0;
}
#endif
#ifndef FAKE_TRACKER_OMIT_18
FAKE_EXPORT int velkor_add_anchor(int* successful, int* anchor_id, const float*) {
    ++g_calls[18];
    *anchor_id = 5;
    *successful = 1;
    return 0;
}
#endif
#ifndef FAKE_TRACKER_OMIT_19
FAKE_EXPORT int velkor_remove_anchor(int* successful, int) {
    ++g_calls[19];
    *successful = 1;
    return 0;
}
#endif
#ifndef FAKE_TRACKER_OMIT_20
FAKE_EXPORT int velkor_get_anchors(int* successful, velkor_anchordata*) {
    ++g_calls[20];
    *successful = 1;
    return 0;
}
#endif
#ifndef FAKE_TRACKER_OMIT_21
FAKE_EXPORT int velkor_get_device_calibration(int* successful, DeviceCalibrationZNV*) {
    ++g_calls[21];
    *successful = 1;
    return 0;
}
#endif
