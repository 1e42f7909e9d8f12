#include "CamTestSupport.h"

#include "zorb_host.h"

#include <atomic>
#include <future>

namespace {

using namespace camtest;

// With a frame ring of 8 frame buffers.
class CamFrames : public CamAttachedTest {
protected:
    void SetUp() override {
        CamAttachedTest::SetUp();
        attach(true);
    }

    // The producer places frame fn (buffer fn mod 8) and announces it.
    void produce(int32_t fn, uint8_t unusable = 0) {
        app.postFrame(fn, 8, static_cast<uint32_t>(fn) % 8, 640, 480, unusable);
        ASSERT_EQ(0, notifyFrame(18, fn));
    }

    // GetFrame on another thread.
    std::future<std::pair<int, CameraFrameInfo>> getFrameAsync(int32_t wanted, int block, int numberMode) {
        CameraDeviceHandle* handle = d;
        const camera_device_ops* ops = device;
        return std::async(std::launch::async, [=] {
            int32_t n = wanted;
            CameraFrameInfo info{};
            const int rc = ops->GetFrame(handle, &n, block, numberMode, &info);
            return std::make_pair(rc, info);
        });
    }

    // Waits until a blocking GetFrame has waited for a frame notification n times.
    bool waitedTimes(int n) {
        return eventually(
            [&] { return log.countExactly("GetFrame: Waiting for frame notification to wake us up") >= n; });
    }
};

TEST_F(CamFrames, NonBlockingNewestReadsTheCurrentFrame) {
    ASSERT_EQ(0, notifyState(18, MOXCAMERA_CAMERA_STARTED));
    for (int32_t fn = 10; fn <= 12; ++fn) produce(fn);
    int32_t wanted = 10;
    CameraFrameInfo info{};
    ASSERT_EQ(MOX_CAM_SUCCESS, device->GetFrame(d, &wanted, MOX_CAM_NON_BLOCKING, MOX_CAM_NUMBER_NEWEST, &info));
    EXPECT_EQ(12, wanted);
    EXPECT_EQ(12, info.frameNumber);
    EXPECT_EQ(12000007u, info.timestamp);
    EXPECT_EQ(12u, info.exposure);
    EXPECT_EQ(camera(18)->frameBufferAddr[4], info.data);
    EXPECT_EQ(12, info.data[0]);
    EXPECT_EQ(4096u, info.length);
    EXPECT_EQ(640u, info.width);
    EXPECT_EQ(480u, info.height);
    EXPECT_EQ(320u, info.secondaryWidth);
    EXPECT_EQ(240u, info.secondaryHeight);
    EXPECT_EQ(112u, info.gain);
    EXPECT_EQ(MOX_CAM_FRAME_HANDED_OUT, app.element(4).clientUse[1]);
    EXPECT_EQ(0, app.element(4).clientUse[2]);
    EXPECT_EQ(1, log.count("GetFrame for camera 'left': returning frame data: fn=12, buffer number=4, exp=12, "
                           "ts=12000007, len=4096, buffer=0x"));
}

TEST_F(CamFrames, DecisionsWithoutWaiting) {
    struct Case {
        const char* what;
        uint8_t state;
        int32_t wanted;
        int block;
        int numberMode;
        int result;
    };
    const Case cases[] = {
        {"exact 13 while 12 is current", MOXCAMERA_CAMERA_STARTED, 13, MOX_CAM_NON_BLOCKING, MOX_CAM_NUMBER_EXACT,
         MOX_CAM_FUTURE_FRAMENUMBER},
        {"not started", MOXCAMERA_CAMERA_READY, 12, MOX_CAM_NON_BLOCKING, MOX_CAM_NUMBER_EXACT, MOX_CAM_DEVICE_NOT_STARTED},
        {"blocking while ready", MOXCAMERA_CAMERA_READY, 12, MOX_CAM_BLOCKING, MOX_CAM_NUMBER_EXACT,
         MOX_CAM_DEVICE_NOT_STARTED},
        {"camera in error", MOXCAMERA_CAMERA_ERROR, 12, MOX_CAM_NON_BLOCKING, MOX_CAM_NUMBER_EXACT, MOX_CAM_ERROR},
        {"unknown number mode", MOXCAMERA_CAMERA_STARTED, 12, MOX_CAM_NON_BLOCKING, 2, MOX_CAM_ERROR},
        {"read without assessment", MOXCAMERA_CAMERA_READY, 12, 2, 2, MOX_CAM_SUCCESS},
        {"exact 12", MOXCAMERA_CAMERA_STARTED, 12, MOX_CAM_BLOCKING, MOX_CAM_NUMBER_EXACT, MOX_CAM_SUCCESS},
    };
    for (const Case& k : cases) {
        ASSERT_EQ(0, notifyState(18, MOXCAMERA_CAMERA_STARTED));
        produce(12);
        ASSERT_EQ(0, notifyState(18, k.state));
        int32_t wanted = k.wanted;
        CameraFrameInfo info{};
        EXPECT_EQ(k.result, device->GetFrame(d, &wanted, k.block, k.numberMode, &info)) << k.what;
        EXPECT_EQ(k.wanted, wanted) << k.what;
        ASSERT_EQ(0, notifyState(18, MOXCAMERA_CAMERA_STARTED));
    }
}

TEST_F(CamFrames, BlockingExactWaitsForTheWantedFrame) {
    ASSERT_EQ(0, notifyState(18, MOXCAMERA_CAMERA_STARTED));
    produce(11);
    auto result = getFrameAsync(13, MOX_CAM_BLOCKING, MOX_CAM_NUMBER_EXACT);
    ASSERT_TRUE(waitedTimes(1));
    produce(12);
    // Woken by 12, it waits again.
    ASSERT_TRUE(waitedTimes(2));
    EXPECT_EQ(1, log.countExactly("GetFrame for camera 'left': after wake-up current frame number is now 12"));
    produce(13);
    const auto got = result.get();
    EXPECT_EQ(MOX_CAM_SUCCESS, got.first);
    EXPECT_EQ(13, got.second.frameNumber);
    EXPECT_EQ(13, got.second.data[0]);
}

TEST_F(CamFrames, BlockingWhileStartingEndsWhenTheCameraStops) {
    ASSERT_EQ(0, notifyState(18, MOXCAMERA_CAMERA_STARTING));
    auto result = getFrameAsync(0, MOX_CAM_BLOCKING, MOX_CAM_NUMBER_NEWEST);
    ASSERT_TRUE(waitedTimes(1));
    ASSERT_EQ(0, notifyState(18, MOXCAMERA_CAMERA_STOPPING));
    EXPECT_EQ(MOX_CAM_DEVICE_STOPPING, result.get().first);
    EXPECT_EQ(
        1, log.countExactly("GetFrame for camera 'left': aborting after wake-up because of MOX_CAM_DEVICE_STOPPING"));
}

TEST_F(CamFrames, FramesNoLongerInTheRingAreExpiredOrDropped) {
    ASSERT_EQ(0, notifyState(18, MOXCAMERA_CAMERA_STARTED));
    produce(20);
    produce(28);  // overwrites element 4
    int32_t wanted = 20;
    CameraFrameInfo info{};
    EXPECT_EQ(MOX_CAM_EXPIRED_FRAMENUMBER, device->GetFrame(d, &wanted, MOX_CAM_NON_BLOCKING, MOX_CAM_NUMBER_EXACT, &info));
    EXPECT_EQ(1, log.count("is way in the past, no way to get it- MOX_CAM_EXPIRED_FRAMENUMBER frame->fn=28"));
    produce(28, 1);
    wanted = 28;
    EXPECT_EQ(MOX_CAM_DROPPED_FRAMENUMBER, device->GetFrame(d, &wanted, MOX_CAM_NON_BLOCKING, MOX_CAM_NUMBER_EXACT, &info));
    EXPECT_EQ(
        1, log.countExactly("GetFrame: expecting meta is for frame 28 but it is either different (28) or flagged not "
                            "useable (1)"));
    EXPECT_EQ(0, app.element(4).clientUse[1]);
}

TEST_F(CamFrames, AnElementNamingABufferTheCameraDoesNotHaveIsRefused) {
    ASSERT_EQ(0, notifyState(18, MOXCAMERA_CAMERA_STARTED));
    app.postFrame(5, 8, 8);
    ASSERT_EQ(0, notifyFrame(18, 5));
    int32_t wanted = 5;
    CameraFrameInfo info{};
    EXPECT_EQ(MOX_CAM_ERROR, device->GetFrame(d, &wanted, MOX_CAM_NON_BLOCKING, MOX_CAM_NUMBER_EXACT, &info));
    EXPECT_EQ(1,
              log.countExactly("GetFrame for camera 'left': frame 5 names buffer number 8, but the camera has 8 frame "
                               "buffers"));
    EXPECT_EQ(nullptr, info.data);
    app.postFrame(5, 8, 0xFFFFFFFFu);
    EXPECT_EQ(MOX_CAM_ERROR, device->GetFrame(d, &wanted, MOX_CAM_NON_BLOCKING, MOX_CAM_NUMBER_EXACT, &info));
    EXPECT_EQ(0, app.element(5).clientUse[1]);
}

TEST_F(CamFrames, ElementsBeyondTheDescribedRingAreRefused) {
    // Camera 21's ring holds two elements behind its control area.
    ASSERT_EQ(0, createCamera(21, "short", 40, 1));
    ASSERT_EQ(0, createCamera(21, "short", 40, -1));
    AppsMemBuffer ring(1024 + 2 * 512);
    ASSERT_EQ(0, setLayout(21, ring.layout(0, 1024, 512, 2)));
    std::vector<std::unique_ptr<AppsMemBuffer>> buffers;
    std::vector<int32_t> fds;
    for (int i = 0; i < 4; ++i) {
        buffers.push_back(std::make_unique<AppsMemBuffer>(4096));
        fds.push_back(buffers.back()->fd());
    }
    ASSERT_EQ(0, setFrameBuffers(21, 4096, fds));
    CameraDeviceHandle* shortRing = client->AttachCamera(c, "short");
    ASSERT_NE(nullptr, shortRing);
    ASSERT_EQ(0, notifyState(21, MOXCAMERA_CAMERA_STARTED));
    ASSERT_EQ(0, notifyFrame(21, 3));
    int32_t wanted = 3;
    CameraFrameInfo info{};
    EXPECT_EQ(MOX_CAM_ERROR, device->GetFrame(shortRing, &wanted, MOX_CAM_NON_BLOCKING, MOX_CAM_NUMBER_EXACT, &info));
    EXPECT_EQ(1, log.countExactly("GetFrame for camera 'short': frame ring element 3 lies outside the ring"));
    EXPECT_EQ(MOX_CAM_ERROR, device->ReleaseFrame(shortRing, 3));
    device->DetachCamera(shortRing);
    EXPECT_EQ(0, deleteCamera(21, 1));
    EXPECT_EQ(0, deleteCamera(21, -1));
}

TEST_F(CamFrames, ReleasingFrames) {
    ASSERT_EQ(0, notifyState(18, MOXCAMERA_CAMERA_STARTED));
    produce(28);
    int32_t wanted = 28;
    CameraFrameInfo info{};
    ASSERT_EQ(MOX_CAM_SUCCESS, device->GetFrame(d, &wanted, MOX_CAM_NON_BLOCKING, MOX_CAM_NUMBER_EXACT, &info));
    log.clear();
    EXPECT_EQ(-1, device->ReleaseFrame(d, -1));
    EXPECT_EQ(-1, device->ReleaseFrame(d, -5));
    // Refused without a word (the listener thread may log its own lines meanwhile).
    EXPECT_EQ(0, log.count("ReleaseFrame"));
    EXPECT_EQ(0, log.count("Released"));
    // Frame 20 lived in element 4, which holds 28 now (handed out to this client).
    EXPECT_EQ(-1, device->ReleaseFrame(d, 20));
    EXPECT_EQ(1, log.countExactly("ReleaseFrame error: buffer 4 holds frame 28, not frame 20"));
    EXPECT_EQ(MOX_CAM_FRAME_HANDED_OUT, app.element(4).clientUse[1]);
    EXPECT_EQ(0, device->ReleaseFrame(d, 28));
    EXPECT_EQ(MOX_CAM_FRAME_RELEASED, app.element(4).clientUse[1]);
    EXPECT_EQ(1, log.countExactly("Released frame 28 (buffer 4), client=1"));
}

TEST_F(CamFrames, ReleasingNeedsTheFrameBuffers) {
    ASSERT_EQ(0, notifyState(18, MOXCAMERA_CAMERA_STARTED));
    produce(3);
    ASSERT_EQ(0, notifyState(18, MOXCAMERA_CAMERA_STOPPING));
    ASSERT_EQ(0, notifyState(18, MOXCAMERA_CAMERA_READY));
    EXPECT_EQ(0, camera(18)->numFrameBuffers);
    EXPECT_EQ(-1, device->ReleaseFrame(d, 3));
    EXPECT_EQ(1, log.countExactly("ReleaseFrame error: camera device ringBuffer or frame buffers not available"));
}

TEST_F(CamFrames, DetachWakesAWaitingGetFrameAndReleasesEverything) {
    ASSERT_EQ(0, notifyState(18, MOXCAMERA_CAMERA_STARTED));
    produce(1);
    produce(2);
    int32_t wanted = 1;
    CameraFrameInfo info{};
    ASSERT_EQ(MOX_CAM_SUCCESS, device->GetFrame(d, &wanted, MOX_CAM_NON_BLOCKING, MOX_CAM_NUMBER_EXACT, &info));
    auto result = getFrameAsync(100, MOX_CAM_BLOCKING, MOX_CAM_NUMBER_EXACT);
    ASSERT_TRUE(waitedTimes(1));
    CameraDeviceHandle* detached = d;
    d = nullptr;
    EXPECT_TRUE(returnsWithin([&] { device->DetachCamera(detached); }));
    EXPECT_EQ(MOX_CAM_DEVICE_DETACHING, result.get().first);
    EXPECT_EQ(
        1, log.countExactly("GetFrame for camera 'left': aborting after wake-up because of MOX_CAM_DEVICE_DETACHING"));
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(MOX_CAM_FRAME_RELEASED, app.element(i).clientUse[1]) << i;
    EXPECT_EQ(0, camera(18)->dspClientInUse[1]);
    // The notifier and the application client still use the camera.
    EXPECT_EQ(18, camera(18)->ringBufferId);
    // Attached again later.
    d = client->AttachCamera(c, "left");
    EXPECT_NE(nullptr, d);
}

TEST_F(CamFrames, DetachOfTheLastUserTearsTheCameraDown) {
    ASSERT_EQ(0, deleteCamera(18, -1));
    ASSERT_EQ(0, deleteCamera(18, 1));
    EXPECT_EQ(18, camera(18)->ringBufferId);
    device->DetachCamera(d);
    d = nullptr;
    EXPECT_EQ(-1, camera(18)->ringBufferId);
    EXPECT_EQ(1, log.countExactly("mox_cam_dsp_driver_cameraDevice_deinit for ring buffer id 18 Done!"));
}

TEST_F(CamFrames, GetFrameWaitingForFrameBuffersEndsWithDetach) {
    ASSERT_EQ(0, notifyState(18, MOXCAMERA_CAMERA_STARTED));
    ASSERT_EQ(0, notifyState(18, MOXCAMERA_CAMERA_STOPPING));
    ASSERT_EQ(0, notifyState(18, MOXCAMERA_CAMERA_READY));
    // Buffers gone: a read without assessment waits for them.
    const uint32_t waiting = zorb_host_waiting_threads();
    auto result = getFrameAsync(0, 2, 2);
    EXPECT_TRUE(eventually([&] { return zorb_host_waiting_threads() > waiting; }));
    CameraDeviceHandle* detached = d;
    d = nullptr;
    EXPECT_TRUE(returnsWithin([&] { device->DetachCamera(detached); }));
    EXPECT_EQ(MOX_CAM_ERROR, result.get().first);
}

}  // namespace
