#include "CamTestSupport.h"

#include <cstdlib>

namespace {

using namespace camtest;

// The check value as the application side computes it to accept a request.
uint64_t expectedCheck(uint64_t key, uint64_t nonce, const std::vector<uint32_t>& values) {
    if (key == 0) return 0;
    uint32_t low = static_cast<uint32_t>(key) ^ static_cast<uint32_t>(nonce);
    uint32_t high = static_cast<uint32_t>(key >> 32) ^ static_cast<uint32_t>(nonce >> 32);
    for (uint32_t v : values) {
        low = (low ^ v) * 0x9E3779B1u;
        high = (high ^ v) * 0x85EBCA77u;
    }
    return uint64_t{high} << 32 | low;
}

// The nonce the next request draws after srand(seed).
uint64_t nonceAfterSeed(unsigned seed) {
    std::srand(seed);
    const uint64_t high = static_cast<uint32_t>(std::rand());
    return high << 32 | static_cast<uint32_t>(std::rand());
}

class CamTables : public CamAttachedTest {};

TEST_F(CamTables, InstancesCarryVersion4AndOnlyTheListedSlots) {
    EXPECT_EQ(4u, getMoxCameraClientInstance()->version);
    EXPECT_EQ(4u, getMoxCameraDeviceInstance()->version);
    // The interface version is the record's first byte.
    EXPECT_EQ(4, *reinterpret_cast<const uint8_t*>(getMoxCameraDeviceInstance()));
    const void* const* clientSlots = reinterpret_cast<const void* const*>(client);
    for (int slot = 0; slot < MOX_CAM_CLIENT_OPS_SLOTS; ++slot) {
        const bool listed = slot == 1 || slot == 3 || slot == 4 || slot == 5 || slot == 6 || slot == 9;
        EXPECT_EQ(listed, clientSlots[slot] != nullptr) << slot;
    }
    const void* const* deviceSlots = reinterpret_cast<const void* const*>(device);
    for (int slot = 0; slot < MOX_CAM_DEVICE_OPS_SLOTS; ++slot) {
        const bool listed = slot <= 1 || (slot >= 9 && slot <= 15);
        EXPECT_EQ(listed, deviceSlots[slot] != nullptr) << slot;
    }
    EXPECT_STREQ("MOXCAMERA_CLIENT_DISCONNECTED", showClientState(0));
    EXPECT_STREQ("MOXCAMERA_CLIENT_CONNECTED", showClientState(1));
    EXPECT_STREQ("unknown", showClientState(2));
}

TEST_F(CamTables, ClaimingClientsByKey) {
    ASSERT_EQ(0, createClient("1aF", 3));
    EXPECT_EQ(nullptr, client->CreateWithKey(nullptr));
    EXPECT_EQ(nullptr, client->CreateWithKey("2bE"));
    EXPECT_EQ(1, log.countExactly("CreateWithKey error: key not found"));
    // Keys that no client can hold are refused before any comparison.
    EXPECT_EQ(nullptr, client->CreateWithKey("x1"));
    EXPECT_EQ(nullptr, client->CreateWithKey(""));
    EXPECT_EQ(2, log.countExactly("CreateWithKey error: the key is empty or not hexadecimal"));
    CameraClientRecord* first = client->CreateWithKey("1aF");
    ASSERT_EQ(&state()->clients[3], first);
    EXPECT_EQ(3, *reinterpret_cast<const int32_t*>(first));
    EXPECT_EQ(nullptr, client->CreateWithKey("1aF"));
    EXPECT_EQ(1, log.countExactly("CreateWithKey client_num 3 already in use"));
    client->Destroy(first);
    EXPECT_EQ(first, client->CreateWithKey("1aF"));
    client->Destroy(first);
    client->Destroy(nullptr);
    EXPECT_EQ(1, log.countExactly("Destroy: client is NULL"));
    EXPECT_EQ(0, log.count("1aF"));
}

TEST_F(CamTables, AttachingToCameras) {
    attach(false);
    EXPECT_EQ(1, log.countExactly("AttachCamera succeeded for camera \"left\" and client_id 1, isMaster=TRUE"));
    EXPECT_EQ(1, camera(18)->dspClientInUse[1]);
    EXPECT_EQ(nullptr, client->AttachCamera(c, "left"));
    EXPECT_EQ(1,
              log.countExactly("AttachCamera cannot attach to camera left from client_id 1: client_id already attached "
                               "to this camera!"));
    EXPECT_EQ(nullptr, client->AttachCamera(c, "right"));
    EXPECT_EQ(1,
              log.countExactly("AttachCamera failed for camera \"right\" and client_id 1 - this camera has no context "
                               "in this DSP process"));
    EXPECT_EQ(nullptr, client->AttachCamera(nullptr, "left"));
    EXPECT_EQ(1, log.countExactly("AttachCamera failed - cam_client is NULL"));
    EXPECT_EQ(nullptr, client->AttachCamera(&state()->clients[9], "left"));
    EXPECT_EQ(1, log.countExactly("AttachCamera failed - invalid client_id -1"));
}

TEST_F(CamTables, CameraStateNames) {
    attach(false);
    struct Case {
        int32_t state;
        const char* name;
    };
    const Case cases[] = {{0, "MOXCAMERA_CAMERA_CLIENT_DISCONNECTED"}, {2, "MOXCAMERA_CAMERA_READY"},
                          {6, "MOXCAMERA_CAMERA_ERROR"},               {7, "unknown"},
                          {255, "MOXCAMERA_CAMERA_STATUS_MAX"},        {4, "MOXCAMERA_CAMERA_STARTED"}};
    for (const Case& k : cases) {
        mox_cam_store(camera(18)->cameraState, static_cast<uint8_t>(k.state));
        log.clear();
        uint8_t s = 99;
        EXPECT_EQ(0, device->GetCameraState(d, &s));
        EXPECT_EQ(static_cast<uint8_t>(k.state), s);
        EXPECT_EQ(1, log.countExactly(std::string("GetCameraState camera left state ") + k.name)) << k.state;
    }
}

TEST_F(CamTables, CurrentFrameNumberOnlyWhileStartingOrStarted) {
    attach(false);
    int32_t n = 55;
    ASSERT_EQ(0, notifyState(18, MOXCAMERA_CAMERA_READY));
    EXPECT_EQ(MOX_CAM_DEVICE_NOT_STARTED, device->GetCurrentFrameNumber(d, &n));
    EXPECT_EQ(55, n);
    ASSERT_EQ(0, notifyState(18, MOXCAMERA_CAMERA_STARTED));
    EXPECT_EQ(MOX_CAM_DEVICE_NOT_STARTED, device->GetCurrentFrameNumber(d, &n));
    EXPECT_EQ(-1, n);
    ASSERT_EQ(0, notifyFrame(18, 12));
    EXPECT_EQ(MOX_CAM_SUCCESS, device->GetCurrentFrameNumber(d, &n));
    EXPECT_EQ(12, n);
    ASSERT_EQ(0, notifyState(18, MOXCAMERA_CAMERA_STARTING));
    EXPECT_EQ(MOX_CAM_SUCCESS, device->GetCurrentFrameNumber(d, &n));
}

TEST_F(CamTables, CropRegionsMustLieInTheSensor) {
    attach(true);
    app.setQueueSlots(MOX_CAM_CONTROL_CROP, 2);
    struct Case {
        uint32_t v[8];  // l_top, l_left, l_width, l_height, r_top, r_left, r_width, r_height
        int result;
    };
    const Case cases[] = {
        {{0, 0, 320, 480, 0, 320, 320, 480}, MOX_CAM_SUCCESS},  // the two halves: exactly 640 x 480
        {{0, 640, 1, 1, 0, 0, 1, 1}, MOX_CAM_INVALID_PARAM},
        {{0, 0, 1, 1, 480, 0, 1, 1}, MOX_CAM_INVALID_PARAM},
        {{0, 0, 641, 1, 0, 0, 1, 1}, MOX_CAM_INVALID_PARAM},
        {{0, 0, 320, 481, 0, 0, 1, 1}, MOX_CAM_INVALID_PARAM},
        {{0, 0, 640, 480, 0, 0, 1, 1}, MOX_CAM_INVALID_PARAM},  // more area than the sensor
        // Extents that wrap a 32-bit sum with their start.
        {{0, 600, 0xFFFFFF00u, 1, 0, 0, 1, 1}, MOX_CAM_INVALID_PARAM},
        {{0, 0, 1, 1, 400, 0, 1, 0xFFFFFF00u}, MOX_CAM_INVALID_PARAM},
    };
    for (const Case& k : cases) {
        const uint32_t* v = k.v;
        EXPECT_EQ(k.result, device->SetCropRegion(d, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]))
            << v[1] << " " << v[2];
    }
    EXPECT_EQ(1, log.countExactly("SetCropRegion l_top=0, l_left=0, l_width=320, l_height=480, l_top=0, l_left=320, "
                                  "l_width=320, l_height=480"));
    EXPECT_EQ(1,
              log.countExactly("SetCropRegion error: invalid parameters fw=640 fh=480 lt=0 ll=640 lw=1 lh=1 rt=0 rl=0 "
                               "rw=1 rh=1"));
}

TEST_F(CamTables, CropAreasAreComparedIn64Bits) {
    attach(true, 0, 65536, 65536);
    app.setQueueSlots(MOX_CAM_CONTROL_CROP, 2);
    // 65536 x 65536 wraps to 0 in 32 bits: a small crop is still inside...
    EXPECT_EQ(MOX_CAM_SUCCESS, device->SetCropRegion(d, 0, 0, 10, 10, 0, 0, 10, 10));
    // ...and two full frames are not.
    EXPECT_EQ(MOX_CAM_INVALID_PARAM, device->SetCropRegion(d, 0, 0, 65536, 65536, 0, 0, 65536, 65536));
}

TEST_F(CamTables, CropNeedsASensorSizeBuffersAndAuthority) {
    attach(false, 0, 0, 480);
    EXPECT_EQ(MOX_CAM_ERROR, device->SetCropRegion(d, 0, 0, 1, 1, 0, 0, 1, 1));
    EXPECT_EQ(1, log.countExactly("SetCropRegion error: camera device ringBuffer or frame buffers not available"));
    ASSERT_EQ(0, app.handOverFrames(18, 2));
    EXPECT_EQ(MOX_CAM_API_NOT_SUPPORTED, device->SetCropRegion(d, 0, 0, 1, 1, 0, 0, 1, 1));
    EXPECT_EQ(1, log.countExactly("SetCropRegion: not supported for this camera"));
}

TEST_F(CamTables, ProtectedClientsMayNotChangeTheCamera) {
    attach(true, 1);
    EXPECT_EQ(1, log.count("isMaster=FALSE"));
    app.setQueueSlots(MOX_CAM_CONTROL_EXPOSURE, 2);
    EXPECT_EQ(MOX_CAM_ERROR, device->SetExposureAndGain(d, 1, 2));
    EXPECT_EQ(MOX_CAM_ERROR, device->SetCropRegion(d, 0, 0, 1, 1, 0, 0, 1, 1));
    EXPECT_EQ(MOX_CAM_ERROR, device->SetGammaCorrectionValue(d, 0.5f));
    EXPECT_EQ(1, log.countExactly("SetExposureAndGain: not authorized"));
    EXPECT_EQ(1, log.countExactly("SetCropRegion: not authorized"));
    EXPECT_EQ(1, log.countExactly("SetGammaCorrectionValue: not authorized"));
    EXPECT_EQ(0u, app.queueIndex(MOX_CAM_CONTROL_EXPOSURE));
}

TEST_F(CamTables, ExposureAndGammaWithoutFrameBuffersReportAnError) {
    attach(false);
    EXPECT_EQ(MOX_CAM_ERROR, device->SetExposureAndGain(d, 1, 2));
    EXPECT_EQ(MOX_CAM_ERROR, device->SetGammaCorrectionValue(d, 0.5f));
    EXPECT_EQ(1, log.countExactly("SetExposureAndGain error: camera device ringBuffer or frame buffers not available"));
    EXPECT_EQ(
        1, log.countExactly("SetGammaCorrectionValue error: camera device ringBuffer or frame buffers not available"));
}

TEST_F(CamTables, RequestsLandInTheControlQueuesWithNonceAndCheckValue) {
    attach(true);
    const uint64_t key = 0xA5;
    app.setQueueSlots(MOX_CAM_CONTROL_EXPOSURE, 2);
    app.setQueueSlots(MOX_CAM_CONTROL_CROP, 2);
    app.setQueueSlots(MOX_CAM_CONTROL_GAMMA, 3);

    const uint64_t nonce1 = nonceAfterSeed(77);
    std::srand(77);
    EXPECT_EQ(MOX_CAM_SUCCESS, device->SetExposureAndGain(d, 0x0000000500000007ull, 100));
    EXPECT_EQ(1u, app.queueIndex(MOX_CAM_CONTROL_EXPOSURE));
    ExposureGainRequest e;
    std::memcpy(&e, app.queueSlot(MOX_CAM_CONTROL_EXPOSURE, 1), sizeof e);
    EXPECT_EQ(0x0000000500000007ull, e.exposure);
    EXPECT_EQ(100u, e.gain);
    EXPECT_EQ(nonce1, e.nonce);
    EXPECT_EQ(expectedCheck(key, nonce1, {7, 5, 100}), e.check);
    EXPECT_EQ(1, log.countExactly("Setting exposure 21474836487, gain 100 at index 1"));

    const uint64_t nonce2 = nonceAfterSeed(78);
    std::srand(78);
    EXPECT_EQ(MOX_CAM_SUCCESS, device->SetCropRegion(d, 0, 5, 200, 200, 0, 213, 200, 200));
    CropRegionRequest r;
    std::memcpy(&r, app.queueSlot(MOX_CAM_CONTROL_CROP, 1), sizeof r);
    EXPECT_EQ(5u, r.l_left);
    EXPECT_EQ(213u, r.r_left);
    EXPECT_EQ(200u, r.r_height);
    EXPECT_EQ(nonce2, r.nonce);
    EXPECT_EQ(expectedCheck(key, nonce2, {0, 5, 200, 200, 0, 213, 200, 200}), r.check);

    const uint64_t nonce3 = nonceAfterSeed(79);
    std::srand(79);
    EXPECT_EQ(MOX_CAM_SUCCESS, device->SetGammaCorrectionValue(d, 0.8f));
    GammaRequest g;
    std::memcpy(&g, app.queueSlot(MOX_CAM_CONTROL_GAMMA, 1), sizeof g);
    EXPECT_EQ(0.8f, g.gamma);
    uint32_t bits;
    const float gamma = 0.8f;
    std::memcpy(&bits, &gamma, 4);
    EXPECT_EQ(nonce3, g.nonce);
    EXPECT_EQ(expectedCheck(key, nonce3, {bits}), g.check);
    EXPECT_EQ(1, log.countExactly("Setting Gamma Correction Value: 0.800000 "));

    // The write index wraps at the slot count.
    EXPECT_EQ(MOX_CAM_SUCCESS, device->SetExposureAndGain(d, 1, 1));
    EXPECT_EQ(0u, app.queueIndex(MOX_CAM_CONTROL_EXPOSURE));
}

TEST_F(CamTables, QueueSlotCountsAreBoundedByTheLayout) {
    attach(true);
    struct Case {
        uint32_t header;
        uint32_t slots;
        uint32_t indexBefore;
        int result;
        uint32_t indexAfter;
    };
    // Two slots fit before the next queue's header; the gamma queue runs to the
    // end of the 24576-byte mapping: 184 slots.
    const Case cases[] = {
        {MOX_CAM_CONTROL_EXPOSURE, 5, 1, MOX_CAM_SUCCESS, 0},
        {MOX_CAM_CONTROL_CROP, 9, 1, MOX_CAM_SUCCESS, 0},
        {MOX_CAM_CONTROL_GAMMA, 1000, 183, MOX_CAM_SUCCESS, 0},
        {MOX_CAM_CONTROL_GAMMA, 1000, 182, MOX_CAM_SUCCESS, 183},
        {MOX_CAM_CONTROL_EXPOSURE, 0, 0, MOX_CAM_ERROR, 0},
        {MOX_CAM_CONTROL_GAMMA, 0, 0, MOX_CAM_ERROR, 0},
    };
    for (const Case& k : cases) {
        app.setQueueSlots(k.header, k.slots);
        write32(app.camera.view() + k.header, k.indexBefore);
        int rc = 0;
        if (k.header == MOX_CAM_CONTROL_EXPOSURE) rc = device->SetExposureAndGain(d, 3, 4);
        if (k.header == MOX_CAM_CONTROL_CROP) rc = device->SetCropRegion(d, 0, 0, 1, 1, 0, 0, 1, 1);
        if (k.header == MOX_CAM_CONTROL_GAMMA) rc = device->SetGammaCorrectionValue(d, 0.7f);
        EXPECT_EQ(k.result, rc) << k.header << " " << k.slots;
        EXPECT_EQ(k.indexAfter, app.queueIndex(k.header)) << k.header << " " << k.slots;
    }
    EXPECT_EQ(1, log.countExactly("SetExposureAndGain error: the camera control area does not hold this queue"));
}

TEST_F(CamTables, ResultRings) {
    attach(false);
    std::vector<uint8_t> element(640);
    struct Case {
        int32_t ringIndex;
        uint32_t length;
        int result;
    };
    const Case cases[] = {{0, 640, MOX_CAM_INVALID_PARAM}, {3, 640, MOX_CAM_INVALID_PARAM}, {2, 639, MOX_CAM_INVALID_PARAM}};
    for (const Case& k : cases) {
        log.clear();
        EXPECT_EQ(k.result, client->WriteRingBufferData(c, k.ringIndex, element.data(), k.length));
        if (k.ringIndex != 1 && k.ringIndex != 2) {
            EXPECT_EQ(1,
                      log.countExactly("WriteRingBufferData: invalid ring buffer id: " + std::to_string(k.ringIndex)));
            EXPECT_EQ(1, log.countExactly("WriteRingBufferData: Shared mem info ptr is NULL"));
        }
    }
    EXPECT_EQ(1, log.countExactly("WriteRingBufferData: invalid data size len=639 != element_size=640"));
    EXPECT_EQ(MOX_CAM_INVALID_PARAM, client->WriteRingBufferData(c, 2, nullptr, 640));
    EXPECT_EQ(1, log.countExactly("WriteRingBufferData:invalid buffer"));

    std::memset(app.result2.view(), 0x77, 64);
    EXPECT_EQ(MOX_CAM_SUCCESS, client->InitRingBufferData(c, 2));
    EXPECT_EQ(0xFFFFFFFFu, read32(app.result2.view()));
    EXPECT_EQ(0, app.result2.view()[10]);
    for (uint32_t i = 0; i < 6; ++i) {
        element[0] = static_cast<uint8_t>(i + 1);
        EXPECT_EQ(MOX_CAM_SUCCESS, client->WriteRingBufferData(c, 2, element.data(), 640));
        EXPECT_EQ(i % 4, read32(app.result2.view()));
        EXPECT_EQ(i + 1, app.result2.view()[64 + 640 * (i % 4)]);
    }
}

TEST_F(CamTables, ResultRingWritesNeedADescribedRingThatFits) {
    ASSERT_EQ(0, createClient("a5", 1));
    c = client->CreateWithKey("a5");
    std::vector<uint8_t> element(640);
    // Ring 6 not described.
    EXPECT_EQ(MOX_CAM_INVALID_PARAM, client->WriteRingBufferData(c, 2, element.data(), 640));
    EXPECT_EQ(MOX_CAM_INVALID_PARAM, client->InitRingBufferData(c, 2));
    EXPECT_EQ(2, log.countExactly("WriteRingBufferData: ring buffer 6 is not described"));
    // Elements past the mapping, or none at all.
    AppsMemBuffer ring(4096);
    ASSERT_EQ(0, setLayout(6, ring.layout(0, 64, 640, 7)));
    EXPECT_EQ(MOX_CAM_INVALID_PARAM, client->WriteRingBufferData(c, 2, element.data(), 640));
    EXPECT_EQ(1,
              log.countExactly("WriteRingBufferData: layout of ring buffer 6 does not fit its mapping of 4096 bytes"));
    // No elements, and an index word that leaves the mapping.
    AppsMemBuffer none(4096);
    ASSERT_EQ(0, setLayout(0, none.layout(4093, 64, 640, 0)));
    log.clear();
    EXPECT_EQ(MOX_CAM_INVALID_PARAM, client->WriteRingBufferData(c, 1, element.data(), 640));
    EXPECT_EQ(MOX_CAM_INVALID_PARAM, client->InitRingBufferData(c, 1));
    EXPECT_EQ(2,
              log.countExactly("WriteRingBufferData: layout of ring buffer 0 does not fit its mapping of 4096 bytes"));
    ASSERT_EQ(0, invoke(kDeinit, {}));
    c = nullptr;
    EXPECT_EQ(MOX_CAM_INVALID_PARAM, client->WriteRingBufferData(nullptr, 2, element.data(), 640));
    EXPECT_EQ(1, log.countExactly("WriteRingBufferData: moxCamDrvPls is NULL"));
}

TEST_F(CamTables, NotificationsOtherThanStateChangesAreRefused) {
    attach(false);
    EXPECT_EQ(MOX_CAM_INVALID_PARAM, client->RegisterForClientNotification(c, 1, nullptr, nullptr));
    EXPECT_EQ(MOX_CAM_INVALID_PARAM, device->RegisterForCameraNotification(d, 1, nullptr, nullptr));
    EXPECT_EQ(1, log.countExactly("RegisterForClientNotification: invalid notification"));
    EXPECT_EQ(1, log.countExactly("RegisterForCameraNotification: invalid notification"));
}

}  // namespace
