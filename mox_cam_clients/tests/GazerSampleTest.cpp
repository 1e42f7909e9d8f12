#include "mox_cam_clients/gazer_sample.h"

#include "VkTest/KalLogCapture.h"
#include "kal_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> lengths(uint32_t key, uint32_t name) {
    std::vector<uint8_t> p(8);
    std::memcpy(&p[0], &key, 4);
    std::memcpy(&p[4], &name, 4);
    return p;
}

class GazerSample : public ::testing::Test {
protected:
    void TearDown() override {
        gazer_sample_deinit();
        kal_host_pls_teardown();
    }
    VkTest::KalLogCapture log;
};

TEST_F(GazerSample, SkeletonChecksItsArguments) {
    std::vector<uint8_t> p = lengths(3, 3);
    char key[] = {'a', 'b', 'c'};
    char cam[] = {'e', 'y', 'e'};
    std::vector<kelrpc_buf> args = {{p.data(), 8}, {key, 3}, {cam, 3}};
    EXPECT_EQ(KELRPC_EUNKNOWNMETHOD, gazer_sample_skel_invoke(KELRPC_SCALARS(3, 0, 0), nullptr));
    struct Case {
        const char* what;
        uint32_t scalars;
        std::vector<kelrpc_buf> args;
    };
    std::vector<uint8_t> tooLong = lengths(4, 3);
    std::vector<uint8_t> negative = lengths(0xFFFFFFFFu, 3);
    const Case cases[] = {
        {"a first buffer of 7 bytes", KELRPC_SCALARS(0, 3, 0), {{p.data(), 7}, {key, 3}, {cam, 3}}},
        {"two buffers", KELRPC_SCALARS(0, 2, 0), {{p.data(), 8}, {key, 3}}},
        {"a key longer than its buffer", KELRPC_SCALARS(0, 3, 0), {{tooLong.data(), 8}, {key, 3}, {cam, 3}}},
        {"a key length of -1", KELRPC_SCALARS(0, 3, 0), {{negative.data(), 8}, {key, 3}, {cam, 3}}},
        {"a name in an output buffer", KELRPC_SCALARS(0, 2, 1), {{p.data(), 8}, {key, 3}, {cam, 3}}},
    };
    for (const Case& c : cases) {
        std::vector<kelrpc_buf> a = c.args;
        EXPECT_EQ(KELRPC_EBADPARM, gazer_sample_skel_invoke(c.scalars, a.data())) << c.what;
    }
    EXPECT_TRUE(log.texts().empty());
    // An argument list that would wrap around the address space.
    kelrpc_buf* wrapping = reinterpret_cast<kelrpc_buf*>(UINTPTR_MAX - 8);
    EXPECT_EQ(KELRPC_EBADPARM, gazer_sample_skel_invoke(KELRPC_SCALARS(1, 1, 0), wrapping));
    EXPECT_EQ(KELRPC_EBADPARM, gazer_sample_skel_invoke(KELRPC_SCALARS(2, 0, 1), wrapping));
    EXPECT_EQ(0, gazer_sample_skel_invoke(KELRPC_SCALARS(0, 3, 0), args.data()));
    EXPECT_EQ(1, log.countExactly("gazer_sample_init() called"));
}

TEST_F(GazerSample, CameraStartedNeedsAKey) {
    EXPECT_EQ(-1, gazer_sample_skel_invoke(KELRPC_SCALARS(2, 0, 0), nullptr));
    EXPECT_EQ(1, log.countExactly("gazer_sample_cameraStarted: can't create camera client, don't have auth key"));
    EXPECT_EQ(0, receiverCtx.started);
    // An empty key is a key: the driver decides.
    std::vector<uint8_t> p = lengths(0, 3);
    char cam[] = {'e', 'y', 'e'};
    std::vector<kelrpc_buf> args = {{p.data(), 8}, {nullptr, 0}, {cam, 3}};
    EXPECT_EQ(0, gazer_sample_skel_invoke(KELRPC_SCALARS(0, 3, 0), args.data()));
}

TEST_F(GazerSample, CallbacksSetTheirBitsOnlyForRealChanges) {
    ASSERT_EQ(0, gazer_sample_init("k", 1, "c", 1));
    struct Case {
        bool camera;
        int notification;
        std::vector<uint8_t> payload;
        uint32_t bits;
        const char* line;
    };
    const Case cases[] = {
        {false, 1, {0, 1}, 0, "received wrong status 1"},
        {false, 0, {0, 1, 0}, 0,
         "wrong payload size moxservice_camera_client_state_change_notify_payload_t=2 payload_length=3"},
        {false, 0, {0, 0}, 0, "received client notification MOXCAMERA_CLIENT_DISCONNECTED, unlocking mutex"},
        {false, 0, {1, 0}, 0, "client notify.new_state 1, notify.previous_state 0"},
        {false, 0, {0, 1}, GAZER_SIGNAL_DETACH, "client notify.new_state 0, notify.previous_state 1"},
        {true, 3, {5, 4}, 0, "received wrong status 3"},
        {true, 0, {5}, 0, "wrong payload size moxservice_camera_device_state_change_notify_payload_t=2 payload_length=1"},
        {true, 0, {5, 5}, 0, "received client notification MOXCAMERA_CAMERA_STOPPING- sending notification"},
        {true, 0, {4, 3}, 0, "camera notify.new_state 4, notify.previous_state 3"},
        {true, 0, {5, 4}, GAZER_SIGNAL_STOP, "camera notify.new_state 5, notify.previous_state 4"},
    };
    for (const Case& c : cases) {
        zorb_signal_clear(&notifCtx.signal, 0xFFFFFFFFu);
        log.clear();
        const uint32_t length = static_cast<uint32_t>(c.payload.size());
        if (c.camera) camera_notify_callback(nullptr, c.notification, c.payload.data(), length);
        else client_notify_callback(nullptr, c.notification, c.payload.data(), length);
        EXPECT_EQ(c.bits, zorb_signal_get(&notifCtx.signal)) << c.line;
        EXPECT_EQ(1, log.countExactly(c.line)) << c.line;
    }
    zorb_signal_clear(&notifCtx.signal, 0xFFFFFFFFu);
}

TEST(GazerSampleSlim, DescribesInitDeinitAndCameraStarted) {
    const kelrpc_slim_interface& s = gazer_sample_slim;
    ASSERT_EQ(3, s.method_count);
    const char* const names[] = {"init", "key", "cam", "deinit", "cameraStarted"};
    for (int i = 0; i < 5; ++i) EXPECT_STREQ(names[i], s.strings + s.method_strings[i]);
    EXPECT_EQ(0, s.method_string_index[0]);
    EXPECT_EQ(3, s.method_string_index[1]);
    EXPECT_EQ(4, s.method_string_index[2]);
    const kelrpc_slim_method& init = *s.methods[0];
    EXPECT_EQ(3, init.max_args);
    EXPECT_EQ(8, init.primary_in_size);
    EXPECT_EQ(2, init.num_params);
    EXPECT_EQ(KELRPC_SLIM_STRING, init.params[0].type.code);
    EXPECT_EQ(KELRPC_SLIM_STRING, init.params[1].type.code);
    EXPECT_EQ(0, s.methods[1]->num_params);
    EXPECT_EQ(0, s.methods[2]->max_args);
}

}  // namespace
