// The sample against the real camera driver: both modules opened by name as the
// application side opens them, the sample binding the driver with the loader by
// name, and a thread of the test standing for the notifier's DSP process.
#include "CamAppSide.h"

#include "mox_cam_clients/gazer_sample.h"

#include "kal_host.h"
#include "kelrpc.h"

#include <dlfcn.h>

namespace {

using namespace camtest;

const uint32_t kSampleInit = 0;
const uint32_t kSampleDeinit = 1;
const uint32_t kSampleCameraStarted = 2;

class GazerEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        kelrpc_host_set_library_dir(MOX_CAM_DRIVER_LIBRARY_DIR);
        driver = kelrpc_open("mox_cam_dsp_driver");
        ASSERT_NE(nullptr, driver);
        sample = kelrpc_open("gazer_sample");
        ASSERT_NE(nullptr, sample);
        // Not in the default scope: the sample has to load the driver by name.
        ASSERT_EQ(nullptr, dlsym(RTLD_DEFAULT, "getMoxCameraClientInstance"));
        driverEntry() =
            reinterpret_cast<kelrpc_skel_invoke_fn>(dlsym(kelrpc_library_handle(driver), "mox_cam_dsp_driver_skel_invoke"));
        ASSERT_NE(nullptr, driverEntry());
        ASSERT_EQ(0, invoke(kInit, {}));
    }

    void TearDown() override {
        EXPECT_TRUE(returnsWithin([this] { sampleCall(kSampleDeinit); }));
        invoke(kDeinit, {});
        kal_host_pls_teardown();
        kelrpc_close(sample);
        kelrpc_close(driver);
    }

    int sampleInit(std::vector<char> key, uint32_t keyLength, const std::string& cam) {
        std::vector<uint8_t> p = words({keyLength, static_cast<uint32_t>(cam.size())});
        std::vector<char> name(cam.begin(), cam.end());
        std::vector<kelrpc_buf> args = {buf(p), buf(key), buf(name)};
        return kelrpc_invoke(sample, KELRPC_SCALARS(kSampleInit, 3, 0), args.data());
    }

    int sampleCall(uint32_t method) { return kelrpc_invoke(sample, KELRPC_SCALARS(method, 0, 0), nullptr); }

    int32_t resultIndex() { return static_cast<int32_t>(read32(app.result2.view())); }

    GazerResultElement result(uint32_t index) {
        GazerResultElement e;
        std::memcpy(&e, app.result2.view() + AppMemory::kResultRingOffset + 640 * index, sizeof e);
        return e;
    }

    // The producer places frame fn and the notifier's process announces it.
    bool produce(NotifierProcess& notifier, int32_t fn, uint32_t width = 640) {
        app.postFrame(fn, 8, static_cast<uint32_t>(fn) % 8, width, 480);
        return notifier.sendFrame(fn);
    }

    kelrpc_module* driver = nullptr;
    kelrpc_module* sample = nullptr;
    AppMemory app;
    VkTest::KalLogCapture log;
};

struct Queues {
    uint32_t exposure, crop, gamma;
};

TEST_F(GazerEndToEnd, FramesBecomeResultElementsAndCameraRequests) {
    ASSERT_EQ(0, app.describeStatic());
    write32(app.result2.view(), 0xFFFFFFFFu);  // the application side's empty ring
    ASSERT_EQ(0, createClient("5eed", 2));
    ASSERT_EQ(0, createCamera(18, "eye", 40, 2, 1280, 960));
    ASSERT_EQ(0, app.describeCamera(18));
    ASSERT_EQ(0, app.handOverFrames(18, 8));
    app.setQueueSlots(MOX_CAM_CONTROL_EXPOSURE, 2);
    app.setQueueSlots(MOX_CAM_CONTROL_CROP, 2);
    app.setQueueSlots(MOX_CAM_CONTROL_GAMMA, 4);
    NotifierProcess notifier(18, 40);
    ASSERT_TRUE(notifier.sendState(MOXCAMERA_CAMERA_READY));
    ASSERT_TRUE(notifier.sendState(MOXCAMERA_CAMERA_STARTED));
    ASSERT_TRUE(produce(notifier, 58));

    // The key's buffer holds more than its length.
    ASSERT_EQ(0, sampleInit({'5', 'e', 'e', 'd', '9', '9'}, 4, "eye"));
    ASSERT_EQ(0, sampleCall(kSampleCameraStarted));
    EXPECT_EQ(1, log.count("CreateWithKey returned success, client instance is 0x"));
    ASSERT_NE(nullptr, cam_client);
    EXPECT_NE(nullptr, cam_client->library);  // loaded by name

    struct Frame {
        int32_t fn;
        uint32_t width;
        bool settings;
        uint32_t shortLength;  // 0: the whole frame
        int32_t skippedBefore; // a frame announced while the receiver waits for an older one
    };
    // 58 is the receiver's first frame; 60, 61 and 122 are settings turns as well.
    const Frame frames[] = {{58, 640, true, 0, 0},  {59, 416, false, 0, 0}, {60, 800, true, 0, 0},
                            {61, 640, true, 2, 0},  {62, 640, false, 0, 0}, {122, 640, true, 0, 121}};
    Queues before = {0, 0, 0};
    int32_t index = -1;
    for (const Frame& f : frames) {
        if (f.skippedBefore) {
            // Frame 63 never came: the receiver continues after the newest.
            app.postFrame(f.skippedBefore, 8, static_cast<uint32_t>(f.skippedBefore) % 8, f.width, 480);
            ASSERT_TRUE(notifier.sendFrame(f.skippedBefore));
            ASSERT_TRUE(eventually([&] {
                return log.countExactly(
                           "GetFrame for frame 63 returned error code MOX_CAM_EXPIRED_FRAMENUMBER - "
                           "continuing at frame 122") == 1;
            }));
        }
        if (f.fn != 58) {
            app.postFrame(f.fn, 8, static_cast<uint32_t>(f.fn) % 8, f.width, 480);
            if (f.shortLength) app.element(static_cast<uint32_t>(f.fn) % 8).length = f.shortLength;
            ASSERT_TRUE(notifier.sendFrame(f.fn));
        }
        index = (index + 1) % 4;
        ASSERT_TRUE(eventually([&] { return resultIndex() == index; })) << f.fn;
        const GazerResultElement e = result(static_cast<uint32_t>(index));
        EXPECT_EQ(1000000ull * static_cast<uint64_t>(f.fn) + 7, e.timestamp) << f.fn;
        const float base[3] = {0.1f, 0.2f, 0.3f};
        const float pixel0 = f.shortLength ? 0.0f : static_cast<float>(f.fn);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(base[i], e.frame.first[i]);
            EXPECT_EQ(static_cast<float>(f.fn) * base[i], e.frame.second[i]) << f.fn;
            EXPECT_EQ(base[i], e.pixels.first[i]);
            EXPECT_EQ(f.shortLength ? 0.0f : pixel0 + static_cast<float>(i), e.pixels.second[i]) << f.fn;
        }
        EXPECT_EQ(11u, e.frame.tag);
        EXPECT_EQ(11u, e.pixels.tag);
        EXPECT_EQ(0.5f, e.frame.last);
        EXPECT_EQ(0.5f, e.pixels.last);
        // Every other byte is zero.
        GazerResultElement zeroed = e;
        zeroed.timestamp = 0;
        zeroed.frame = zeroed.pixels = GazerResultBlock{};
        const std::vector<uint8_t> zeros(sizeof zeroed, 0);
        EXPECT_EQ(0, std::memcmp(&zeroed, zeros.data(), sizeof zeroed));
        EXPECT_EQ(0, std::memcmp(e.frame.reserved2, zeros.data(), sizeof e.frame.reserved2));
        EXPECT_EQ(0, std::memcmp(e.pixels.reserved3, zeros.data(), sizeof e.pixels.reserved3));
        // Released back to the producer.
        EXPECT_EQ(MOX_CAM_FRAME_RELEASED, app.element(static_cast<uint32_t>(f.fn) % 8).clientUse[2]) << f.fn;

        const Queues now = {app.queueIndex(MOX_CAM_CONTROL_EXPOSURE), app.queueIndex(MOX_CAM_CONTROL_CROP),
                            app.queueIndex(MOX_CAM_CONTROL_GAMMA)};
        EXPECT_EQ(f.settings, now.exposure != before.exposure) << f.fn;
        EXPECT_EQ(f.settings, now.gamma != before.gamma) << f.fn;
        EXPECT_EQ(f.width != 640, now.crop != before.crop) << f.fn;
        if (f.settings) {
            ExposureGainRequest x;
            std::memcpy(&x, app.queueSlot(MOX_CAM_CONTROL_EXPOSURE, now.exposure), sizeof x);
            EXPECT_EQ(20000000u + 3u * static_cast<uint32_t>(f.fn % 2), x.exposure) << f.fn;
            EXPECT_EQ(100u, x.gain);
            EXPECT_NE(0u, x.check);
            GammaRequest g;
            std::memcpy(&g, app.queueSlot(MOX_CAM_CONTROL_GAMMA, now.gamma), sizeof g);
            EXPECT_EQ(f.fn % 2 ? 0.8f : 0.7f, g.gamma) << f.fn;
        }
        if (f.width != 640) {
            CropRegionRequest r;
            std::memcpy(&r, app.queueSlot(MOX_CAM_CONTROL_CROP, now.crop), sizeof r);
            const uint32_t expected416[8] = {0, 5, 200, 200, 0, 213, 200, 200};
            const uint32_t expected800[8] = {0, 0, 400, 400, 0, 400, 400, 400};
            EXPECT_EQ(0, std::memcmp(&r, f.width == 416 ? expected416 : expected800, 32)) << f.fn;
        }
        before = now;
    }
    EXPECT_EQ(1, log.countExactly("GetFrame succeeded. Asked for frame 122 and got frame 122"));
    EXPECT_EQ(1, log.countExactly("GetFrame for frame 122, gain=222"));

    // Started twice without a stop in between.
    EXPECT_EQ(-1, sampleCall(kSampleCameraStarted));
    EXPECT_EQ(1, log.countExactly("gazer_sample_cameraStarted failed: receiver thread did not exit"));
    // No new init while its threads run.
    EXPECT_EQ(-1, sampleInit({'5', 'e', 'e', 'd'}, 4, "eye"));

    // The camera stops: the receiver ends and the start is over.
    ASSERT_TRUE(notifier.sendState(MOXCAMERA_CAMERA_STOPPING));
    // The stop clears the thread's record before the start flag: wait for both.
    ASSERT_TRUE(eventually([] {
        return __atomic_load_n(&receiverCtx.created, __ATOMIC_SEQ_CST) == 0 &&
               __atomic_load_n(&receiverCtx.started, __ATOMIC_SEQ_CST) == 0;
    }));
    EXPECT_EQ(1,
              log.countExactly("GetFrame for frame 123 returned error code MOX_CAM_DEVICE_STOPPING - exiting receiver "
                               "thread"));
    EXPECT_EQ(1, log.countExactly("gazer_notification_processor: received STOP signal"));
    ASSERT_TRUE(notifier.sendState(MOXCAMERA_CAMERA_READY));

    // A restart brings only a new receiver. Back in READY the driver unmapped the
    // frame buffers: the producer hands over new ones.
    app.frames.clear();
    ASSERT_EQ(0, app.handOverFrames(18, 8));
    ASSERT_TRUE(notifier.sendState(MOXCAMERA_CAMERA_STARTED));
    ASSERT_TRUE(produce(notifier, 130));
    CameraClientBinding* client = cam_client;
    ASSERT_EQ(0, sampleCall(kSampleCameraStarted));
    EXPECT_EQ(client, cam_client);
    ASSERT_TRUE(eventually([&] { return resultIndex() == 2; }));
    EXPECT_EQ(130000007u, result(2).timestamp);

    // The application side deletes the camera for this client: the sample
    // detaches and destroys its client.
    ASSERT_TRUE(notifier.sendState(MOXCAMERA_CAMERA_STOPPING));
    ASSERT_TRUE(notifier.sendState(MOXCAMERA_CAMERA_READY));
    EXPECT_EQ(0, deleteCamera(18, 2));
    ASSERT_TRUE(eventually([] { return __atomic_load_n(&cam_client, __ATOMIC_SEQ_CST) == nullptr; }));
    EXPECT_EQ(nullptr, cam_device);
    EXPECT_EQ(1, log.countExactly("gazer_notification_processor: received DETACH signal"));
    ASSERT_TRUE(eventually([] { return __atomic_load_n(&notifCtx.running, __ATOMIC_SEQ_CST) == 0; }));
    // The thread ended on its own and is joined by deinit.
    EXPECT_EQ(1, notifCtx.created);
    EXPECT_TRUE(returnsWithin([this] { sampleCall(kSampleDeinit); }));
    EXPECT_EQ(0, notifCtx.created);
    // The camera lost its last user.
    EXPECT_EQ(1, log.countExactly("mox_cam_dsp_driver_cameraDevice_deinit for ring buffer id 18 Done!"));
}

TEST_F(GazerEndToEnd, DeinitTearsDownARunningSample) {
    ASSERT_EQ(0, app.describeStatic());
    ASSERT_EQ(0, createClient("0bad", 3));
    ASSERT_EQ(0, createCamera(19, "eye", 50, 3));
    ASSERT_EQ(0, app.describeCamera(19));
    ASSERT_EQ(0, app.handOverFrames(19, 8));
    NotifierProcess notifier(19, 50);
    ASSERT_TRUE(notifier.sendState(MOXCAMERA_CAMERA_STARTED));
    app.postFrame(4, 8, 4);
    ASSERT_TRUE(notifier.sendFrame(4));
    ASSERT_EQ(0, sampleInit({'0', 'b', 'a', 'd'}, 4, "eye"));
    ASSERT_EQ(0, sampleCall(kSampleCameraStarted));
    ASSERT_TRUE(
        eventually([&] { return log.count("gazer_sample_receiver: releaseFrame for frame 4 succeeded") == 1; }));
    // The receiver waits for frame 5; the camera stops while deinit waits for it.
    std::atomic<bool> done{false};
    std::thread deinit([&] {
        sampleCall(kSampleDeinit);
        done = true;
    });
    ASSERT_TRUE(eventually([&] { return log.count("gazer_sample_stop: camera stopping") >= 1; }));
    ASSERT_TRUE(notifier.sendState(MOXCAMERA_CAMERA_STOPPING));
    ASSERT_TRUE(eventually([&] { return done.load(); }));
    deinit.join();
    EXPECT_EQ(nullptr, cam_client);
    EXPECT_EQ(nullptr, cam_device);
    EXPECT_EQ(1, log.count("DetachCamera: association 0x"));
}

}  // namespace
