// The camera driver's own tests: the application side of CamAppSide.h calling
// the skeleton directly, and a fixture that runs each test on a freshly
// initialised driver with access to its state record.
#ifndef CAM_TEST_SUPPORT_H
#define CAM_TEST_SUPPORT_H

#include "CamAppSide.h"

#include "mox_cam_dsp_driver_internal.h"

namespace camtest {

// A driver initialised in this process for each test; deinit and the end of the
// process's state after it.
class CamDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        driverEntry() = mox_cam_dsp_driver_skel_invoke;
        ASSERT_EQ(0, invoke(kInit, {}));
    }
    void TearDown() override {
        mox_cam_dsp_driver_deinit();
        kal_host_pls_teardown();
    }

    MoxCamDrvPls* state() const { return moxCamDrvPls; }
    CameraRecord* camera(int32_t ring) const { return &moxCamDrvPls->cameras[ring - _RING_BUFFER_STATIC_MAX]; }

    VkTest::KalLogCapture log;
};

// Client 1 ("a5") attached to camera 18 ("left", control allowed unless
// protectedControl), whose notifier runs in this process; detached and destroyed
// after the test.
class CamAttachedTest : public CamDriverTest {
protected:
    const camera_client_ops* client = getMoxCameraClientInstance()->ops;
    const camera_device_ops* device = getMoxCameraDeviceInstance()->ops;
    CameraClientRecord* c = nullptr;
    CameraDeviceHandle* d = nullptr;
    AppMemory app;

    void attach(bool withBuffers, uint8_t protectedControl = 0, uint32_t width = 640, uint32_t height = 480) {
        ASSERT_EQ(0, app.describeStatic());
        ASSERT_EQ(0, createClient("a5", 1));
        ASSERT_EQ(0, createCamera(18, "left", 40, 1, width, height, protectedControl));
        ASSERT_EQ(0, createCamera(18, "left", 40, -1));
        ASSERT_EQ(0, app.describeCamera(18));
        if (withBuffers) {
            ASSERT_EQ(0, app.handOverFrames(18, 8));
        }
        c = client->CreateWithKey("a5");
        ASSERT_NE(nullptr, c);
        d = client->AttachCamera(c, "left");
        ASSERT_NE(nullptr, d);
    }

    void TearDown() override {
        if (d) device->DetachCamera(d);
        if (c) client->Destroy(c);
        CamDriverTest::TearDown();
    }
};

}  // namespace camtest

#endif
