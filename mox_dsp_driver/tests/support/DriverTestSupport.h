// Helpers of the driver tests: argument entries built by hand, shared buffers made
// from a memfd (the application side's view of them), and fresh processes for the
// lifecycle, which runs once per process.
#ifndef MOX_DSP_DRIVER_TEST_SUPPORT_H
#define MOX_DSP_DRIVER_TEST_SUPPORT_H

#include "FakeTrackerState.h"
#include "mox_dsp_driver/mox_dsp_driver.h"
#include "mox_dsp_driver/mox_dsp_driver_common.h"
#include "mox_dsp_driver/internal/mox_dsp_driver_internal.h"

#include "apps_mem_buffer.h"
#include "VkTest/FreshProcess.h"
#include "VkTest/KalLogCapture.h"
#include "kelrpc.h"
#include "zorb_driver.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace moxtest {

inline kelrpc_arg bufArg(void* data, uint32_t length) {
    kelrpc_arg a;
    a.buf.pv = data;
    a.buf.nLen = length;
    return a;
}

inline kelrpc_arg handleArg(uint64_t h) {
    kelrpc_arg a;
    std::memset(&a, 0, sizeof a);
    a.h = h;
    return a;
}

inline uint32_t scalars(uint32_t method, uint32_t in, uint32_t out, uint32_t inHandles = 0, uint32_t outHandles = 0) {
    return KELRPC_SCALARS_WITH_HANDLES(method, in, out, inHandles, outHandles);
}

// A primary buffer from 32-bit words, little-endian as the host is.
inline std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> bytes(values.size() * 4);
    size_t at = 0;
    for (uint32_t v : values) {
        std::memcpy(&bytes[at], &v, 4);
        at += 4;
    }
    return bytes;
}

inline int invoke(uint32_t sc, std::vector<kelrpc_arg>& args) {
    return mox_dsp_driver_skel_handle_invoke(0, sc, args.empty() ? nullptr : args.data());
}

// The captured lines, for failure messages.
inline std::string joined(const VkTest::KalLogCapture& capture) {
    std::string all;
    for (const std::string& line : capture.texts()) all += line + "\n";
    return all;
}

// A buffer shared with the driver: a memfd and the application side's mapping of it.
using SharedBuffer = AppsMemBuffer;

inline int setLayout(int ringId, std::vector<uint32_t> layout) {
    return mox_dsp_driver_set_ring_buffer_layout(0, ringId, layout.data(), static_cast<int>(layout.size()));
}

// A paired sample as the road hands it to the trackers.
inline imu_sample_pair pairAt(uint64_t gyroTime, uint64_t accelTime, const float gyro[3], const float accel[3]) {
    imu_sample_pair s;
    std::memset(&s, 0, sizeof s);
    s.gyro_time = gyroTime;
    s.accel_time = accelTime;
    std::memcpy(s.gyro, gyro, sizeof s.gyro);
    std::memcpy(s.accel, accel, sizeof s.accel);
    return s;
}

// The fake libraries are named relative to their folder, which each scenario enters
// (the sanitizers' loader hooks search from their own library, not the driver's).
const char* const kFakeUri = "file:///libmox_dsp_driver_skel.so?_modver=1.0&tracker=./libmox_fake_tracker.so";
const char* const kFakeLibrary = "./libmox_fake_tracker.so";

inline void openWith(const std::string& uri) {
    ASSERT_EQ(0, chdir(MOX_DRIVER_LIBRARY_DIR));
    uint64_t h = 0;
    ASSERT_EQ(0, mox_dsp_driver_open(uri.c_str(), &h));
}

// The tests' tracking library as the driver bound it: its answers and what it saw.
class FakeTracker {
public:
    FakeTracker() {
        library_ = dlopen(MOX_FAKE_TRACKER, RTLD_NOW | RTLD_NOLOAD);
        if (!library_) library_ = dlopen(kFakeLibrary, RTLD_NOW | RTLD_NOLOAD);
        if (library_) {
            get_ = reinterpret_cast<void (*)(FakeTrackerState*)>(dlsym(library_, "fake_tracker_get"));
            set_ = reinterpret_cast<void (*)(const FakeTrackerState*)>(dlsym(library_, "fake_tracker_set"));
            reset_ = reinterpret_cast<void (*)()>(dlsym(library_, "fake_tracker_reset"));
        }
    }
    ~FakeTracker() {
        if (library_) dlclose(library_);
    }
    FakeTracker(const FakeTracker&) = delete;
    FakeTracker& operator=(const FakeTracker&) = delete;

    bool bound() const { return get_ && set_; }
    FakeTrackerState state() const {
        FakeTrackerState s;
        std::memset(&s, 0, sizeof s);
        if (get_) get_(&s);
        return s;
    }
    // Changes the state through f(state).
    template <class F>
    void change(F f) {
        FakeTrackerState s = state();
        f(s);
        if (set_) set_(&s);
    }
    int calls(int row) const { return state().calls[row]; }
    // Back to the answers at load, calls forgotten.
    void reset() {
        if (reset_) reset_();
    }

private:
    void* library_ = nullptr;
    void (*get_)(FakeTrackerState*) = nullptr;
    void (*set_)(const FakeTrackerState*) = nullptr;
    void (*reset_)() = nullptr;
};

// The trace records emitted since the last clear: letter and payload.
inline std::vector<std::pair<char, std::string>> traceRecords() {
    std::vector<std::pair<char, std::string>> records;
    char text[4096];
    for (size_t i = 0; i < zorb_host_tracer_record_count(); ++i) {
        if (zorb_host_tracer_record_at(i, text, sizeof text) < 48) continue;
        records.emplace_back(text[0], std::string(text + 48));
    }
    return records;
}

// The application side of a started driver: sample rings it writes, the pose ring
// it reads, and the interrupt it raises.
class SampleRig {
public:
    static const uint32_t kSensorElements = 16;
    static const uint32_t kPoseElements = 8;

    SampleRig() : gyro_(kSensorElements * MOX_SENSOR_EVENT_SIZE), accel_(kSensorElements * MOX_SENSOR_EVENT_SIZE) {}

    // open, init and the gyroscope, accelerometer and pose rings.
    void bringUp(const std::string& uri = kFakeUri) {
        openWith(uri);
        ASSERT_EQ(0, mox_dsp_driver_init(0));
        ASSERT_EQ(0, setLayout(0, gyro_.layout(0, 0, MOX_SENSOR_EVENT_SIZE, kSensorElements)));
        ASSERT_EQ(0, setLayout(5, accel_.layout(0, 0, MOX_SENSOR_EVENT_SIZE, kSensorElements)));
        ASSERT_EQ(0, setLayout(1, pose_.layout(0, 64, MOX_POSE_ELEMENT_SIZE, kPoseElements)));
        // No element published yet.
        const uint32_t none = 0xFFFFFFFFu;
        std::memcpy(pose_.view(), &none, sizeof none);
        lastIndexWord_ = none;
    }

    int start(int mode, const std::vector<uint8_t>& warmStart = {}, uint32_t mask = 0) {
        mox_dsp_driver_enable_tracking_mode(0, mode);
        static const char config[] = "<config/>";
        const uint8_t* text = reinterpret_cast<const uint8_t*>(config);
        return mox_dsp_driver_start(0, text, sizeof config, text, sizeof config,
                                    warmStart.empty() ? nullptr : warmStart.data(), static_cast<int>(warmStart.size()),
                                    mask);
    }

    // The next element of a sample ring (values beyond x, y, z stay 0).
    void pushGyro(uint64_t time, float x, float y, float z) { push(gyro_, gyroCount_, time, x, y, z); }
    void pushAccel(uint64_t time, float x, float y, float z) { push(accel_, accelCount_, time, x, y, z); }

    // Raises the sample-ready interrupt and waits until the thread has done its work.
    void signal() {
        zorb_host_vr_signal();
        ASSERT_EQ(0, zorb_host_vr_settle(10000));
    }

    // One paired sample and its interrupt.
    void sample(uint64_t time, const float gyro[3], const float accel[3], int64_t accelOffset = 0) {
        pushAccel(time + accelOffset, accel[0], accel[1], accel[2]);
        pushGyro(time, gyro[0], gyro[1], gyro[2]);
        signal();
    }

    ring_pose_element pose(uint32_t index) const {
        ring_pose_element e;
        std::memcpy(&e, pose_.view() + 64 + index * MOX_POSE_ELEMENT_SIZE, sizeof e);
        return e;
    }
    uint32_t poseIndexWord() const {
        uint32_t index;
        std::memcpy(&index, pose_.view(), sizeof index);
        return index;
    }
    // The element the index word names.
    ring_pose_element latestPose() const { return pose(poseIndexWord() % kPoseElements); }
    // Whether an element was published since the last call.
    bool published() {
        const uint32_t now = poseIndexWord();
        const bool changed = now != lastIndexWord_;
        lastIndexWord_ = now;
        return changed;
    }

    SharedBuffer& gyroRing() { return gyro_; }
    SharedBuffer& accelRing() { return accel_; }
    SharedBuffer& poseRing() { return pose_; }
    uint32_t gyroCount() const { return gyroCount_; }

private:
    static void push(SharedBuffer& ring, uint32_t& count, uint64_t time, float x, float y, float z) {
        sensor_event_element e;
        std::memset(&e, 0, sizeof e);
        e.sequence = count + 1;
        e.timestamp = time;
        e.values[0] = x;
        e.values[1] = y;
        e.values[2] = z;
        std::memcpy(ring.view() + (count % kSensorElements) * MOX_SENSOR_EVENT_SIZE, &e, sizeof e);
        ++count;
    }

    SharedBuffer gyro_;
    SharedBuffer accel_;
    SharedBuffer pose_{4096};
    uint32_t gyroCount_ = 0;
    uint32_t accelCount_ = 0;
    uint32_t lastIndexWord_ = 0xFFFFFFFFu;
};

// The lifecycle runs once per process: each scenario runs in a fresh child and
// passes when the child ends with no failed assertion (VkTest/FreshProcess.h;
// VK_TEST_IN_PROCESS=1 with a filter for one test runs it here instead).
#define MOX_IN_FRESH_PROCESS(...) VK_IN_FRESH_PROCESS(__VA_ARGS__)

}  // namespace moxtest

#endif
