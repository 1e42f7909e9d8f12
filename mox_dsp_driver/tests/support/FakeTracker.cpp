// A small tracking library of the tests' own: the 21 velkor entry points, each
// recording its call and its inputs and answering what the state says, built once
// whole and in variants that leave entry points out (FAKE_TRACKER_OMIT_<n>, n =
// resolution row). Every entry runs under one lock, so callers on several threads
// see a consistent state.
#include "FakeTrackerState.h"
#include "VIO/TrackerLib/velkor.h"

#include <cstring>
#include <mutex>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_mutex;

FakeTrackerState defaults() {
    FakeTrackerState s;
    std::memset(&s, 0, sizeof s);
    for (int row = 1; row <= 21; ++row) s.success[row] = 1;
    s.writePose = 1;
    s.maxPoints = 1234;
    return s;
}

FakeTrackerState g_state = defaults();

// Counts the call and gives the row's answer; the flag is written when given.
int answer(int row, int* successful) {
    ++g_state.calls[row];
    if (successful) *successful = g_state.success[row];
    return g_state.ret[row];
}

}  // namespace

FAKE_EXPORT void fake_tracker_get(FakeTrackerState* out) {
    std::lock_guard<std::mutex> lock(g_mutex);
    *out = g_state;
}

FAKE_EXPORT void fake_tracker_set(const FakeTrackerState* in) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state = *in;
}

FAKE_EXPORT void fake_tracker_reset(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state = defaults();
}

// Calls of entry point row n (1 to 21) since load.
FAKE_EXPORT int fake_tracker_calls(int row) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return row >= 1 && row <= 21 ? g_state.calls[row] : -1;
}

#ifndef FAKE_TRACKER_OMIT_1
FAKE_EXPORT int velkor_enable_fasttrace(uint64_t pif) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state.fasttrace = pif;
    return answer(1, nullptr);
}
#endif
#ifndef FAKE_TRACKER_OMIT_2
FAKE_EXPORT int velkor_device_init(int* successful, const char*, int, const char*, int) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state.warmStartGiven = 0;
    return answer(2, successful);
}
#endif
#ifndef FAKE_TRACKER_OMIT_3
FAKE_EXPORT int velkor_device_init_with_warmstart(int* successful, const char*, int, const char*, int,
                                                  const velkor_warm_start_params* warm) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state.warmStartGiven = warm ? 1 : 0;
    if (warm) g_state.warmStartIn = *warm;
    return answer(3, successful);
}
#endif
#ifndef FAKE_TRACKER_OMIT_4
FAKE_EXPORT int velkor_set_fds(int* successful, const velkor_fd_list* fds) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (fds) g_state.fds = *fds;
    return answer(4, successful);
}
#endif
#ifndef FAKE_TRACKER_OMIT_5
FAKE_EXPORT int velkor_deinit(int* successful) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return answer(5, successful);
}
#endif
#ifndef FAKE_TRACKER_OMIT_6
FAKE_EXPORT int velkor_cameraupdate(int* successful, int64_t, const velkor_gray_image*, velkor_pose*) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return answer(6, successful);
}
#endif
#ifndef FAKE_TRACKER_OMIT_7
FAKE_EXPORT int velkor_multi_cameraupdate(int* successful, int64_t timestamp, const velkor_gray_image* images,
                                          int count, velkor_pose* p) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state.cameraTimestamp = timestamp;
    g_state.imageCount = count;
    if (images && count > 0) {
        g_state.image = images[0];
        g_state.firstPixel = images[0].buf && images[0].bufLen > 0 ? images[0].buf[0] : 0;
    }
    if (p && g_state.writePose) *p = g_state.pose;
    return answer(7, successful);
}
#endif
#ifndef FAKE_TRACKER_OMIT_8
FAKE_EXPORT int velkor_imuupdate(int* successful, const velkor_sensor_data* sensors, int count, velkor_pose* p) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state.sensorCount = count;
    if (sensors && count >= 2) std::memcpy(g_state.sensors, sensors, sizeof g_state.sensors);
    if (p && g_state.writePose) *p = g_state.pose;
    return answer(8, successful);
}
#endif
#ifndef FAKE_TRACKER_OMIT_9
FAKE_EXPORT int velkor_read_warm_start_params(int* successful, velkor_warm_start_params* warm) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (warm) *warm = g_state.warmStartOut;
    return answer(9, successful);
}
#endif
#ifndef FAKE_TRACKER_OMIT_10
FAKE_EXPORT int velkor_get_debug_data(int* successful, uint64_t, char* buffer, int length) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (buffer && length > 0) std::memset(buffer, g_state.debugByte, static_cast<size_t>(length));
    return answer(10, successful);
}
#endif
#ifndef FAKE_TRACKER_OMIT_11
FAKE_EXPORT int velkor_get_version(int* successful, char* text, int length) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (text && length > 0) {
        std::strncpy(text, "fake-1.0", static_cast<size_t>(length) - 1);
        text[length - 1] = '\0';
    }
    return answer(11, successful);
}
#endif
#ifndef FAKE_TRACKER_OMIT_12
FAKE_EXPORT int velkor_dumpBex(char*, int) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return answer(12, nullptr);
}
#endif
#ifndef FAKE_TRACKER_OMIT_13
// Like the real library, this entry leaves the flag alone.
FAKE_EXPORT int velkor_set_debug_data(int*, uint64_t, char*, int) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return answer(13, nullptr);
}
#endif
#ifndef FAKE_TRACKER_OMIT_14
FAKE_EXPORT int velkor_interpretFPBuffer(const uint8_t*, int, char*, int, int, int*) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return answer(14, nullptr);
}
#endif
#ifndef FAKE_TRACKER_OMIT_15
FAKE_EXPORT int velkor_set_kve_fds(int* successful, const velkor_camera_buf* buffers, int count) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state.kveFdCount = count;
    for (int i = 0; buffers && i < count && i < 4; ++i) g_state.kveFds[i] = buffers[i];
    return answer(15, successful);
}
#endif
#ifndef FAKE_TRACKER_OMIT_16
FAKE_EXPORT int velkor_get_max_point_cloud_points(int* num_points) {
    std::lock_guard<std::mutex> lock(g_mutex);
    *num_points = g_state.maxPoints;
    return answer(16, nullptr);
}
#endif
#ifndef FAKE_TRACKER_OMIT_17
FAKE_EXPORT int velkor_get_point_cloud(int* successful, int* revision, int* num_points, velkor_mappoint*, int) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (revision) {
        g_state.revisionIn = *revision;
        *revision += 1;
    }
    *num_points = 0;
    return answer(17, successful);
}
#endif
#ifndef FAKE_TRACKER_OMIT_18
FAKE_EXPORT int velkor_add_anchor(int* successful, int* anchor_id, const float*) {
    std::lock_guard<std::mutex> lock(g_mutex);
    *anchor_id = 5;
    return answer(18, successful);
}
#endif
#ifndef FAKE_TRACKER_OMIT_19
FAKE_EXPORT int velkor_remove_anchor(int* successful, int) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return answer(19, successful);
}
#endif
#ifndef FAKE_TRACKER_OMIT_20
FAKE_EXPORT int velkor_get_anchors(int* successful, velkor_anchordata*) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return answer(20, successful);
}
#endif
#ifndef FAKE_TRACKER_OMIT_21
FAKE_EXPORT int velkor_get_device_calibration(int* successful, DeviceCalibrationZNV*) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return answer(21, successful);
}
#endif
