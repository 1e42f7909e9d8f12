// A module loaded by the replay tests in place of the tracking library: its
// skeleton entry records every call into "recording.txt" in the working folder
// (the replay's output folder), one line per call, and the two init texts into
// "recorded-tracker.xml" and "recorded-device.xml". It answers:
//   init    successful 1, or 0 when the tracker text holds "refuse-init"
//   IMU     successful 1, the pose's x the number of IMU calls so far
//   frame   frame i (from 0): successful 0 for i = 1, pose quality 0 for i = 2,
//           else 1; rotation about z by 0.1 i rad, translation (i, 2i, 0); with
//           "fail-call" in the tracker text frame 3 fails with 0x8000040e;
//           with "no-pose" every frame has pose quality 0; with stop-signal="N"
//           frame 2 raises signal N in the replay's process (a user's Ctrl-C),
//           with stop-times="K" K times
//   debug   (method 9) with mask 2 the pose states of layout version 1 with
//           the time offset 0.001 s times the frames so far, successful 1
//   deinit  successful 1
// Sizes are checked as the real skeleton checks them; a malformed call is
// recorded as "malformed <method>". Like the library it writes to the
// platform's debug log: at an init it takes a debug and a warning line, and
// when the process ends a line to standard output.
#include "kal.h"
#include "kelrpc.h"
#include "VIO/TrackerLib/velkor.h"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int gImuCalls = 0;
int gFrames = 0;
bool gFailCall = false;
bool gNoPose = false;
int gStopSignal = 0;
int gStopTimes = 1;

void record(const std::string& line) {
    FILE* f = std::fopen("recording.txt", "a");
    if (!f) return;
    std::fputs((line + "\n").c_str(), f);
    std::fclose(f);
}

void save(const char* name, const void* text, uint32_t length) {
    FILE* f = std::fopen(name, "w");
    if (!f) return;
    // Without the terminating NUL.
    if (length > 0) std::fwrite(text, 1, length - 1, f);
    std::fclose(f);
}

template <class T>
T get(const kelrpc_buf& b, size_t offset) {
    T v;
    std::memcpy(&v, static_cast<const uint8_t*>(b.pv) + offset, sizeof(T));
    return v;
}

template <class T>
void put(const kelrpc_buf& b, size_t offset, const T& v) {
    std::memcpy(static_cast<uint8_t*>(b.pv) + offset, &v, sizeof(T));
}

// The library prints its counters when the process ends.
struct ExitLine {
    ~ExitLine() {
        if (gFrames > 0) std::printf("recorder: %d frames\n", gFrames);
    }
} gExitLine;

int malformed(uint32_t method) {
    record("malformed " + std::to_string(method));
    return KELRPC_EBADPARM;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int replay_recorder_skel_invoke(uint32_t scalars, kelrpc_buf* bufs) {
    const uint32_t method = KELRPC_METHOD(scalars);
    const uint32_t nIn = KELRPC_INBUFS(scalars), nOut = KELRPC_OUTBUFS(scalars);
    char line[512];
    switch (method) {
    case 1: {
        if (nIn != 3 || nOut != 1 || bufs[0].nLen < 8 || bufs[3].nLen < 4) return malformed(method);
        const uint32_t trackerLen = get<uint32_t>(bufs[0], 0), deviceLen = get<uint32_t>(bufs[0], 4);
        if (trackerLen > bufs[1].nLen || deviceLen > bufs[2].nLen) return malformed(method);
        const char* tracker = static_cast<const char*>(bufs[1].pv);
        const char* device = static_cast<const char*>(bufs[2].pv);
        if (trackerLen == 0 || tracker[trackerLen - 1] != '\0' || deviceLen == 0 || device[deviceLen - 1] != '\0')
            return malformed(method);
        save("recorded-tracker.xml", tracker, trackerLen);
        save("recorded-device.xml", device, deviceLen);
        gImuCalls = gFrames = 0;
        gFailCall = std::strstr(tracker, "fail-call") != nullptr;
        gNoPose = std::strstr(tracker, "no-pose") != nullptr;
        const char* stop = std::strstr(tracker, "stop-signal=\"");
        gStopSignal = stop ? std::atoi(stop + 13) : 0;
        const char* times = std::strstr(tracker, "stop-times=\"");
        gStopTimes = times ? std::atoi(times + 12) : 1;
        std::snprintf(line, sizeof(line), "init %u %u", trackerLen, deviceLen);
        record(line);
        const bool refuse = std::strstr(tracker, "refuse-init") != nullptr;
        put(bufs[3], 0, int32_t(refuse ? 0 : 1));
        if (!refuse) {
            KAL_debug(2, "RecorderSkel.cpp", 101, "AR DEBUG: Configuration:  recorded\n");
            KAL_debug(2, "RecorderSkel.cpp", 102, "AR WARNING: recorder warns\n");
        }
        return 0;
    }
    case 4:
        if (nIn != 0 || nOut != 1 || bufs[0].nLen < 4) return malformed(method);
        record("deinit");
        put(bufs[0], 0, int32_t(1));
        return 0;
    case 6: {
        if (nIn < 3 || bufs[0].nLen < 76) return malformed(method);
        const uint32_t count = get<uint32_t>(bufs[0], 8);
        if (count == 0 || nIn != count + 2 || nOut != 1 || bufs[1].nLen < count * 24 || bufs[nIn].nLen < 68)
            return malformed(method);
        std::string text = "frame " + std::to_string(count) + " " + std::to_string(get<int64_t>(bufs[0], 0));
        for (uint32_t i = 0; i < count; ++i) {
            const kelrpc_buf& pixels = bufs[2 + i];
            const uint32_t length = get<uint32_t>(bufs[1], i * 24 + 16);
            if (pixels.nLen < length || length == 0) return malformed(method);
            std::snprintf(line, sizeof(line), " | %u %u %lld %u %u %u", get<uint32_t>(bufs[1], i * 24),
                          get<uint32_t>(bufs[1], i * 24 + 4), static_cast<long long>(get<int64_t>(bufs[1], i * 24 + 8)),
                          length, get<uint32_t>(bufs[1], i * 24 + 20), unsigned(static_cast<uint8_t*>(pixels.pv)[0]));
            text += line;
        }
        record(text);
        const int i = gFrames++;
        if (gFailCall && i == 3) return KELRPC_EBADPARM;
        for (int k = 0; gStopSignal != 0 && i == 2 && k < gStopTimes; ++k) std::raise(gStopSignal);
        velkor_pose pose{};
        const float a = 0.1f * float(i);
        const float rotation[9] = {std::cos(a), -std::sin(a), 0.0f, std::sin(a), std::cos(a), 0.0f, 0.0f, 0.0f, 1.0f};
        std::memcpy(pose.rotation, rotation, sizeof(rotation));
        pose.translation[0] = float(i);
        pose.translation[1] = 2.0f * float(i);
        pose.pose_quality = i == 2 || gNoPose ? 0.0f : 1.0f;
        pose.sensor_quality = 0.5f;
        pose.camera_quality = 0.25f;
        pose.error_bitmask.ERROR_MASK = uint32_t(i % 32);
        put(bufs[nIn], 0, int32_t(i == 1 ? 0 : 1));
        put(bufs[nIn], 4, pose);
        return 0;
    }
    case 7: {
        if (nIn != 2 || nOut != 1 || bufs[0].nLen < 68 || bufs[2].nLen < 68) return malformed(method);
        const uint32_t count = get<uint32_t>(bufs[0], 0);
        if (count != 2 || bufs[1].nLen < 128) return malformed(method);
        velkor_sensor_data s[2];
        std::memcpy(s, bufs[1].pv, sizeof(s));
        float covariance = 0.0f;
        for (const velkor_sensor_data& d : s)
            for (float c : d.meas_noise_cov) covariance += std::fabs(c);
        std::snprintf(line, sizeof(line), "imu %u %lld %d %lld %d %.9g %.9g %.9g %.9g %.9g %.9g %g", count,
                      static_cast<long long>(s[0].timestamp), int(s[0].type), static_cast<long long>(s[1].timestamp),
                      int(s[1].type), s[0].data[0], s[0].data[1], s[0].data[2], s[1].data[0], s[1].data[1],
                      s[1].data[2], covariance);
        record(line);
        velkor_pose pose = get<velkor_pose>(bufs[0], 4);
        pose.translation[0] = float(++gImuCalls);
        put(bufs[2], 0, int32_t(1));
        put(bufs[2], 4, pose);
        return 0;
    }
    case 9: {
        if (nIn != 2 || nOut != 2 || bufs[0].nLen < 16 || bufs[2].nLen < 4) return malformed(method);
        const uint64_t mask = get<uint64_t>(bufs[0], 0);
        const uint32_t capacity = get<uint32_t>(bufs[0], 12);
        if (capacity > bufs[3].nLen) return malformed(method);
        record("debug " + std::to_string(mask) + " " + std::to_string(capacity));
        // Rotation, position, then the time offset.
        const bool answer = mask == 2 && capacity >= 52;
        if (answer) {
            const float words[13] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0.001f * float(gFrames)};
            std::memcpy(bufs[3].pv, words, sizeof(words));
        }
        put(bufs[2], 0, int32_t(answer ? 1 : 0));
        return 0;
    }
    default:
        record("method " + std::to_string(method));
        return KELRPC_EUNKNOWNMETHOD;
    }
}
