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

    KalLogCapture log;
};

}  // namespace camtest

#endif
