#include "CamTestSupport.h"

namespace {

using namespace camtest;

class CamClients : public CamDriverTest {};

TEST_F(CamClients, ClientIdsAndKeys) {
    struct Case {
        std::string key;
        int32_t id;
        int result;
        uint64_t keyValue;
    };
    const Case cases[] = {
        {"1aF", 3, 0, 0x1AF},
        {"ffffffffffffffff", 4, 0, 0xFFFFFFFFFFFFFFFFull},
        {"0", 15, 0, 0},
        {"1aF", 16, -1, 0},
        {"1aF", -1, -1, 0},
        // Keys whose value would be 0 for anyone: refused.
        {"x1", 5, -1, 0},
        {"", 6, -1, 0},
        {"0x1f", 7, -1, 0},
        {" 12", 8, -1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, createClient(c.key, c.id)) << c.key << " " << c.id;
        if (c.result != 0) continue;
        EXPECT_EQ(c.id, state()->clients[c.id].client_id);
        EXPECT_EQ(c.key, state()->clients[c.id].szPrivilegeKey);
        EXPECT_EQ(c.keyValue, state()->clients[c.id].keyValue) << c.key;
        EXPECT_EQ(1, state()->clients[c.id].apps_active);
        EXPECT_EQ(0, state()->clients[c.id].dsp_in_use);
    }
    for (int id : {5, 6, 7, 8}) EXPECT_EQ(-1, state()->clients[id].client_id);
    // The key is never written to the log.
    EXPECT_EQ(0, log.count("ffffffffffffffff"));
    EXPECT_EQ(2,
              log.countExactly(":error: -1: (camera_client_id >= 0)&&(camera_client_id < MOX_MAX_CAMERA_CLIENTS)"));
}

TEST_F(CamClients, ASecondCreationOfAnIdFailsOnItsKey) {
    ASSERT_EQ(0, createClient("12", 2));
    log.clear();
    EXPECT_EQ(-1, createClient("34", 2));
    EXPECT_EQ(1, log.countExactly(":error: -1: camClient->szPrivilegeKey==NULL"));
    EXPECT_STREQ("12", state()->clients[2].szPrivilegeKey);
}

TEST_F(CamClients, DeletingAClaimedClientKeepsItsRecordUntilDestroy) {
    ASSERT_EQ(0, createClient("a1", 4));
    CameraClientRecord* claimed = getMoxCameraClientInstance()->ops->CreateWithKey("a1");
    ASSERT_EQ(&state()->clients[4], claimed);
    EXPECT_EQ(0, call(kDeleteCameraClient, {4}));
    EXPECT_EQ(4, claimed->client_id);
    EXPECT_EQ(0, claimed->apps_active);
    EXPECT_STREQ("a1", claimed->szPrivilegeKey);
    getMoxCameraClientInstance()->ops->Destroy(claimed);
    EXPECT_EQ(0, call(kDeleteCameraClient, {4}));
    EXPECT_EQ(-1, claimed->client_id);
    EXPECT_EQ(nullptr, claimed->szPrivilegeKey);
    EXPECT_EQ(0u, claimed->keyValue);
    EXPECT_EQ(-1, call(kDeleteCameraClient, {16}));
}

TEST_F(CamClients, CreateCameraRefusals) {
    ASSERT_EQ(0, createCamera(18, "left", 40, 1));
    struct Case {
        int32_t ring;
        std::string name;
        int32_t pid;
        int32_t client;
        const char* failedCheck;
    };
    const Case cases[] = {
        {22, "left", 40, 2, "(ring_buffer_id >= _RING_BUFFER_STATIC_MAX)&&(ring_buffer_id<_RING_BUFFER_MAX)"},
        {16, "left", 40, 2, "(ring_buffer_id >= _RING_BUFFER_STATIC_MAX)&&(ring_buffer_id<_RING_BUFFER_MAX)"},
        {18, "left", 40, -2, "(camera_client_id >= -1)&&(camera_client_id < MOX_MAX_CAMERA_CLIENTS)"},
        {18, "right", 40, 2, "0==strcmp(cam->szCameraName,pszCameraName)"},
        {18, "left", 41, 2, "apps_pid==cam->listenerPid"},
        {18, "left", 40, 1, "FALSE == cam->appsActive[camera_client_id]"},
    };
    for (const Case& c : cases) {
        log.clear();
        EXPECT_EQ(-1, createCamera(c.ring, c.name, c.pid, c.client)) << c.failedCheck;
        EXPECT_EQ(1, log.countExactly(std::string(":error: -1: ") + c.failedCheck + "")) << c.failedCheck;
    }
    EXPECT_EQ(0, createCamera(18, "left", 40, -1));
    log.clear();
    EXPECT_EQ(-1, createCamera(18, "left", 40, -1));
    EXPECT_EQ(1, log.countExactly(":error: -1: FALSE == cam->notifierInUse"));
    EXPECT_EQ(
        1, log.countExactly("mox_cam_dsp_driver_create_camera Init Error for camera left client-pid 40 client-id -1"));
    EXPECT_EQ(0, deleteCamera(18, -1));
    EXPECT_EQ(0, deleteCamera(18, 1));
}

TEST_F(CamClients, TheHealthSectionFollowsBindingAndTeardown) {
    AppMemory app;
    ASSERT_EQ(0, app.describeStatic());
    uint8_t* s = app.section(19);
    ASSERT_EQ(0, createCamera(19, "eye", 4242, 2));
    ASSERT_EQ(0, createCamera(19, "eye", 4242, 9));
    ASSERT_EQ(0, createCamera(19, "eye", 4242, -1));
    EXPECT_STREQ("eye", reinterpret_cast<const char*>(s + MOX_CAM_SECTION_NAME));
    EXPECT_EQ(4242u, read32(s + MOX_CAM_SECTION_LISTENER_PID));
    EXPECT_EQ(19u, read32(s + MOX_CAM_SECTION_RING_ID));
    EXPECT_EQ(1, s[MOX_CAM_SECTION_APPS_ACTIVE + 2]);
    EXPECT_EQ(1, s[MOX_CAM_SECTION_APPS_ACTIVE + 9]);
    EXPECT_EQ(0, s[MOX_CAM_SECTION_APPS_ACTIVE + 3]);
    EXPECT_EQ(1, s[MOX_CAM_SECTION_NOTIFIER_IN_USE]);

    // One of the clients leaves: the camera stays bound for the others.
    log.clear();
    EXPECT_EQ(0, deleteCamera(19, 2));
    EXPECT_EQ(0, s[MOX_CAM_SECTION_APPS_ACTIVE + 2]);
    EXPECT_EQ(1, log.countExactly("mox_cam_dsp_driver_cameraDevice_deinit aborted notifierInUse"));
    EXPECT_EQ(0, deleteCamera(19, -1));
    EXPECT_EQ(0, s[MOX_CAM_SECTION_NOTIFIER_IN_USE]);
    EXPECT_EQ(1, log.countExactly("mox_cam_dsp_driver_cameraDevice_deinit aborted appsActive for client 9"));
    EXPECT_EQ(19, camera(19)->ringBufferId);
    EXPECT_STREQ("eye", reinterpret_cast<const char*>(s + MOX_CAM_SECTION_NAME));

    // The last one: torn down, and the section says so.
    write32(s + MOX_CAM_SECTION_STATE, 4);
    EXPECT_EQ(0, deleteCamera(19, 9));
    EXPECT_EQ(-1, camera(19)->ringBufferId);
    EXPECT_EQ(nullptr, camera(19)->szCameraName);
    EXPECT_EQ(-1, camera(19)->listenerPid);
    EXPECT_EQ(0, s[MOX_CAM_SECTION_NAME]);
    EXPECT_EQ(0xFFFFFFFFu, read32(s + MOX_CAM_SECTION_RING_ID));
    EXPECT_EQ(0xFFFFFFFFu, read32(s + MOX_CAM_SECTION_LISTENER_PID));
    EXPECT_EQ(0u, read32(s + MOX_CAM_SECTION_STATE));
    for (int id = 0; id < 16; ++id) EXPECT_EQ(0, s[MOX_CAM_SECTION_APPS_ACTIVE + id]);
    EXPECT_EQ(1, log.countExactly("mox_cam_dsp_driver_cameraDevice_deinit for ring buffer id 19 Done!"));
    // Another name may bind the ring now.
    EXPECT_EQ(0, createCamera(19, "other", 5, 2));
    EXPECT_EQ(0, deleteCamera(19, 2));
}

TEST_F(CamClients, DeleteCameraTellsTheClientsCallbacks) {
    ASSERT_EQ(0, createClient("beef", 6));
    ASSERT_EQ(0, createCamera(20, "cam", 40, 6));
    ASSERT_EQ(0, notifyState(20, MOXCAMERA_CAMERA_READY));
    const camera_client_ops* client = getMoxCameraClientInstance()->ops;
    const camera_device_ops* device = getMoxCameraDeviceInstance()->ops;
    CameraClientRecord* c = client->CreateWithKey("beef");
    ASSERT_NE(nullptr, c);
    CameraDeviceHandle* d = client->AttachCamera(c, "cam");
    ASSERT_NE(nullptr, d);
    PayloadRecorder clientSeen;
    PayloadRecorder cameraSeen;
    ASSERT_EQ(0, client->RegisterForClientNotification(c, 0, PayloadRecorder::callback, &clientSeen));
    ASSERT_EQ(0, device->RegisterForCameraNotification(d, 0, PayloadRecorder::callback, &cameraSeen));
    EXPECT_EQ(0, deleteCamera(20, 6));
    EXPECT_EQ((Payloads{{0, 1}}), clientSeen.payloads());
    EXPECT_EQ((Payloads{{0, MOXCAMERA_CAMERA_READY}}), cameraSeen.payloads());
    EXPECT_EQ(1, camera(20)->controlProtected[6]);
    // Still attached: the camera stays until the client detaches.
    EXPECT_EQ(1, log.countExactly("mox_cam_dsp_driver_cameraDevice_deinit aborted dspClientInUse for client 6"));
    device->DetachCamera(d);
    EXPECT_EQ(-1, camera(20)->ringBufferId);
    client->Destroy(c);
}

TEST_F(CamClients, NotifiedClientSlots) {
    ASSERT_EQ(0, createCamera(17, "cam", 100, -1));
    CameraRecord* cam = camera(17);
    // The camera's own listener pid is served in process: nothing stored.
    EXPECT_EQ(0, addClient(17, 100));
    EXPECT_EQ(1, log.countExactly("mox_cam_dsp_driver_add_notified_dsp_client info for camera cam mailbox 100 - wont "
                                  "establish mailbox for in-process clients"));
    for (int slot = 0; slot < 16; ++slot) EXPECT_EQ(-1, cam->bcstPid[slot]);
    for (int pid = 1; pid <= 16; ++pid) ASSERT_EQ(0, addClient(17, pid));
    for (int slot = 0; slot < 16; ++slot) {
        EXPECT_EQ(slot + 1, cam->bcstPid[slot]);
        EXPECT_NE(0u, cam->bcstFrameMailbox[slot]);
        EXPECT_NE(0u, cam->bcstStateMailbox[slot]);
    }
    log.clear();
    EXPECT_EQ(-1, addClient(17, 17));
    EXPECT_EQ(1, log.countExactly("mox_cam_dsp_driver_add_notified_dsp_client failed: no available mailbox slot!"));
    // A pid already registered behind a free slot does not get a second slot.
    EXPECT_EQ(0, removeClient(17, 3));
    EXPECT_EQ(-1, cam->bcstPid[2]);
    EXPECT_EQ(0u, cam->bcstFrameMailbox[2]);
    log.clear();
    EXPECT_EQ(0, addClient(17, 9));
    EXPECT_EQ(1, log.countExactly("mox_cam_dsp_driver_add_notified_dsp_client: mailbox already created"));
    EXPECT_EQ(-1, cam->bcstPid[2]);
    EXPECT_EQ(0, addClient(17, 17));
    EXPECT_EQ(17, cam->bcstPid[2]);

    log.clear();
    EXPECT_EQ(-1, removeClient(17, 55));
    EXPECT_EQ(1, log.countExactly(
                     "mox_cam_dsp_driver_remove_notified_dsp_client failed: apps_pid 55 not found for camera cam!"));
    EXPECT_EQ(0, removeClient(17, 100));
    EXPECT_EQ(-1, removeClient(18, 55));
    EXPECT_EQ(1, log.countExactly(
                     "mox_cam_dsp_driver_remove_notified_dsp_client failed: apps_pid 55 not found for NULL camera!"));
    const int live = zorb_host_mailbox_count();
    EXPECT_EQ(0, deleteCamera(17, -1));
    EXPECT_EQ(live - 32, zorb_host_mailbox_count());
}

}  // namespace
