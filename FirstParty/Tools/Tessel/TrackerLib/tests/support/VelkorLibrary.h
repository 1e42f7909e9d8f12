// Test helper: the tracking library loaded with dlopen and its entry points
// resolved by name, as the sensor driver binds them. Libraries stay loaded until
// the process ends, like in the driver.
#ifndef VELKOR_TESTS_VELKORLIBRARY_H
#define VELKOR_TESTS_VELKORLIBRARY_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "VelkorTestControl.h"
#include "VkTest/KalLogCapture.h"
#include "VkTest/ThreadNames.h"
#include "kal_host.h"
#include "kelrpc.h"
#include "VIO/TrackerLib/velkor.h"

// Function pointers into one loaded library. Their types come from the header through decltype,
// which does not evaluate its operand, so a changed signature shows up at compile time while
// nothing here has to be linked against the library. Every pointer stays null when the load fails.
struct VelkorApi {
    void* handle = nullptr;
    decltype(&velkor_enable_fasttrace) enable_fasttrace = nullptr;
    decltype(&velkor_device_init) device_init = nullptr;
    decltype(&velkor_device_init_with_warmstart) device_init_with_warmstart = nullptr;
    decltype(&velkor_set_fds) set_fds = nullptr;
    decltype(&velkor_deinit) deinit = nullptr;
    decltype(&velkor_cameraupdate) cameraupdate = nullptr;
    decltype(&velkor_multi_cameraupdate) multi_cameraupdate = nullptr;
    decltype(&velkor_imuupdate) imuupdate = nullptr;
    decltype(&velkor_read_warm_start_params) read_warm_start_params = nullptr;
    decltype(&velkor_get_debug_data) get_debug_data = nullptr;
    decltype(&velkor_get_version) get_version = nullptr;
    decltype(&velkor_dumpBex) dumpBex = nullptr;
    decltype(&velkor_set_debug_data) set_debug_data = nullptr;
    decltype(&velkor_interpretFPBuffer) interpretFPBuffer = nullptr;
    decltype(&velkor_set_kve_fds) set_kve_fds = nullptr;
    decltype(&velkor_add_anchor) add_anchor = nullptr;
    decltype(&velkor_remove_anchor) remove_anchor = nullptr;
    decltype(&velkor_get_anchors) get_anchors = nullptr;
    decltype(&velkor_get_max_point_cloud_points) get_max_point_cloud_points = nullptr;
    decltype(&velkor_get_point_cloud) get_point_cloud = nullptr;
    decltype(&velkor_get_device_calibration) get_device_calibration = nullptr;
    decltype(&velkor_skel_invoke) skel_invoke = nullptr;
    // Test build only.
    decltype(&velkor_test_control) control = nullptr;
    decltype(&velkor_test_reset) reset = nullptr;
    decltype(&velkor_test_set_log_level) set_log_level = nullptr;
    decltype(&velkor_test_call_system) call_system = nullptr;
    // Counts the successful bind calls: 22 when the 21 interface methods and skel_invoke are all
    // found.
    int resolved = 0;

    template <class F>
    void bind(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(handle, name));
        if (f) ++resolved;
    }

    explicit VelkorApi(const char* path) {
        // RTLD_LOCAL keeps the symbols out of the global scope, so the production library and the
        // test build can be loaded together although they export the same names.
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        // Without this return dlsym would get a null handle, which on common platforms means a
        // search of the whole process and could bind symbols from elsewhere.
        if (!handle) return;
        bind(enable_fasttrace, "velkor_enable_fasttrace");
        bind(device_init, "velkor_device_init");
        bind(device_init_with_warmstart, "velkor_device_init_with_warmstart");
        bind(set_fds, "velkor_set_fds");
        bind(deinit, "velkor_deinit");
        bind(cameraupdate, "velkor_cameraupdate");
        bind(multi_cameraupdate, "velkor_multi_cameraupdate");
        bind(imuupdate, "velkor_imuupdate");
        bind(read_warm_start_params, "velkor_read_warm_start_params");
        bind(get_debug_data, "velkor_get_debug_data");
        bind(get_version, "velkor_get_version");
        bind(dumpBex, "velkor_dumpBex");
        bind(set_debug_data, "velkor_set_debug_data");
        bind(interpretFPBuffer, "velkor_interpretFPBuffer");
        bind(set_kve_fds, "velkor_set_kve_fds");
        bind(add_anchor, "velkor_add_anchor");
        bind(remove_anchor, "velkor_remove_anchor");
        bind(get_anchors, "velkor_get_anchors");
        bind(get_max_point_cloud_points, "velkor_get_max_point_cloud_points");
        bind(get_point_cloud, "velkor_get_point_cloud");
        bind(get_device_calibration, "velkor_get_device_calibration");
        bind(skel_invoke, "velkor_skel_invoke");
        // The test hooks are looked up without bind, so resolved has the same full count for a
        // library with or without them.
        control = reinterpret_cast<decltype(control)>(dlsym(handle, "velkor_test_control"));
        reset = reinterpret_cast<decltype(reset)>(dlsym(handle, "velkor_test_reset"));
        set_log_level = reinterpret_cast<decltype(set_log_level)>(dlsym(handle, "velkor_test_set_log_level"));
        call_system = reinterpret_cast<decltype(call_system)>(dlsym(handle, "velkor_test_call_system"));
    }

    // The number of buffers is not passed on, so scalars must describe bufs correctly. Outputs are
    // written to the memory that the entries point to.
    int invoke(uint32_t scalars, std::vector<kelrpc_buf>& bufs) {
        return skel_invoke(scalars, bufs.empty() ? nullptr : bufs.data());
    }
};

// The production library and the test build (with the test tracker).
inline VelkorApi& productionLibrary() {
    // Loaded on the first call and then shared by all tests in the process. A failed load is kept
    // too: later calls return the same object with a null handle.
    static VelkorApi api(VELKOR_LIBRARY);
    return api;
}

inline VelkorApi& testLibrary() {
    static VelkorApi api(VELKOR_TEST_LIBRARY);
    return api;
}

// Threads of this process with the given name; with null, all of them.
using VkTest::threadsNamed;

// Stereo is on unless configured off; single-image tests switch it off.
const char* const kMono = "<SFConfig><Stereo useStereoVIO=\"false\"/></SFConfig>";

// A tracker configuration with extra elements inside the root.
inline std::string trackerXml(const std::string& body = std::string()) { return "<VIO>" + body + "</VIO>"; }
inline std::string deviceXml(const std::string& body = std::string()) { return "<Device>" + body + "</Device>"; }

// Fields not set here are zero. The type is 1 for a gyroscope sample and 0 for an accelerometer
// sample, as VelkorTrackerTest::imu uses them.
inline velkor_sensor_data imuSample(int64_t t, int type, float x = 0.0f) {
    velkor_sensor_data s{};
    s.timestamp = t;
    s.type = type;
    s.data[0] = x;
    return s;
}

// Nanoseconds per millisecond and per second. They are 64-bit because 3 * kS already exceeds a
// 32-bit int.
const int64_t kMs = 1000000;
const int64_t kS = 1000000000;

// Borrows the memory, which must outlive the call that uses the buffer. The const is cast away so
// that one helper serves inputs and outputs; an output must point to writable memory.
inline kelrpc_buf bufOf(const void* p, size_t n) { return kelrpc_buf{const_cast<void*>(p), uint32_t(n)}; }

// The production library opened through the remote transport's host client, as
// the application side opens it; closed (after deinit) at the end of the test.
class VelkorRemoteTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(nullptr, productionLibrary().handle);
        kelrpc_host_set_library_dir(VELKOR_LIBRARY_DIR);
        module = kelrpc_open("velkor");
        ASSERT_NE(nullptr, module);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, when module may still be
        // null.
        if (!module) return;
        int32_t ok = -1;
        kelrpc_buf out = bufOf(&ok, 4);
        // Method 4 is deinit, with no input and one 4-byte output. Only the transport result is
        // checked, not ok, so the outcome of deinit itself does not fail a test here.
        EXPECT_EQ(0, kelrpc_invoke(module, KELRPC_SCALARS(4, 0, 1), &out));
        kelrpc_close(module);
    }

    // Method 2: initialisation from the two configuration texts; its result.
    int32_t remoteInit(const std::string& tracker, const std::string& device) {
        // The primary input is 2156 bytes: two 4-byte text sizes followed by 2148 bytes, the size
        // of the warm start record, left zero here.
        std::vector<uint8_t> in(2156, 0);
        // Sizes include the terminating null: an empty trackerXml() is 11 characters long and is
        // sent as 12.
        const uint32_t sizes[2] = {uint32_t(tracker.size() + 1), uint32_t(device.size() + 1)};
        std::memcpy(in.data(), sizes, sizeof(sizes));
        int32_t ok = -1;
        // The three inputs come first and the output last, matching the 3 and 1 in KELRPC_SCALARS
        // below.
        kelrpc_buf bufs[4] = {bufOf(in.data(), in.size()), bufOf(tracker.c_str(), tracker.size() + 1),
                              bufOf(device.c_str(), device.size() + 1), bufOf(&ok, 4)};
        EXPECT_EQ(0, kelrpc_invoke(module, KELRPC_SCALARS(2, 3, 1), bufs));
        return ok;
    }

    kelrpc_module* module = nullptr;
};

// Every test of the test build starts with a fresh test tracker, a full log and no power records.
class VelkorTrackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These checks come before the first call through the pointers, since a call through a
        // null one would crash. The control hook needs its own check because resolved does not
        // count it.
        ASSERT_EQ(22, lib().resolved);
        ASSERT_NE(nullptr, lib().control);
        lib().reset();
        lib().set_log_level(5);
        kal_host_power_clear();
        ctl = lib().control();
    }
    void TearDown() override {
        // The library stays loaded between tests, so each one ends with deinit and the log level
        // set back to 5. The result is ignored.
        int ok = 0;
        lib().deinit(&ok);
        lib().set_log_level(5);
    }
    static VelkorApi& lib() { return testLibrary(); }

    int init(const std::string& tracker = trackerXml(), const std::string& device = deviceXml()) {
        // A returned -7 shows that the library never wrote its result.
        int ok = -7;
        lib().device_init(&ok, tracker.c_str(), static_cast<int>(tracker.size() + 1), device.c_str(),
                          static_cast<int>(device.size() + 1));
        return ok;
    }

    // A gyroscope and accelerometer pair at t.
    int imu(int64_t t, velkor_pose* pose = nullptr) {
        // Both samples carry the same timestamp, gyroscope first, with a value on the first axis
        // only.
        velkor_sensor_data pair[2] = {imuSample(t, 1, 0.5f), imuSample(t, 0, 9.81f)};
        int ok = -7;
        lib().imuupdate(&ok, pair, 2, pose);
        return ok;
    }

    VelkorTestControl* ctl = nullptr;
};

#endif
