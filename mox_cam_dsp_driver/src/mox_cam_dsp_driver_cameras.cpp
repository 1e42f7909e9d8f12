// Camera clients and cameras: the records the application side creates and
// deletes, the binding of a camera to its ring id, name and listener pid, its
// teardown once no user remains, and the table of out-of-process DSP clients that
// frames and states are sent to.
#include "mox_cam_dsp_driver_internal.h"

#include "mox_dsp_driver/mox_dsp_atomic.h"

#include "apps_mem.h"
#include "zorb_mailbox.h"

#include <cstdlib>
#include <cstring>

namespace {

const char* const kSource = MOX_CAM_IMP_SOURCE;

bool clientIdInRange(int32_t id) { return id >= 0 && id < MOX_MAX_CAMERA_CLIENTS; }

// Deletes a slot's frame and state mailboxes (a deletion failure is of no
// consequence: the id is forgotten either way).
void deleteSlotMailboxes(CameraRecord* cam, int slot) {
    if (cam->bcstFrameMailbox[slot] != 0) zorb_mailbox_delete(cam->bcstFrameMailbox[slot]);
    cam->bcstFrameMailbox[slot] = 0;
    if (cam->bcstStateMailbox[slot] != 0) zorb_mailbox_delete(cam->bcstStateMailbox[slot]);
    cam->bcstStateMailbox[slot] = 0;
}

// Writes the binding into the camera's health section.
void publishBinding(MoxCamDrvPls* pls, CameraRecord* cam, int32_t camera_client_id) {
    uint8_t* section = mox_cam_health_section(pls, cam->ringBufferId);
    if (!section) {
        mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_cameraDevice_init: health_ptr not valid");
        return;
    }
    std::memset(section + MOX_CAM_SECTION_NAME, 0, MOX_CAM_SECTION_NAME_SIZE);
    std::strncpy(reinterpret_cast<char*>(section + MOX_CAM_SECTION_NAME), cam->szCameraName,
                 MOX_CAM_SECTION_NAME_SIZE - 1);
    mox_cam_health_store32(section + MOX_CAM_SECTION_RING_ID, static_cast<uint32_t>(cam->ringBufferId));
    mox_cam_health_store32(section + MOX_CAM_SECTION_LISTENER_PID, static_cast<uint32_t>(cam->listenerPid));
    section[MOX_CAM_SECTION_NOTIFIER_IN_USE] = cam->notifierInUse;
    if (clientIdInRange(camera_client_id))
        section[MOX_CAM_SECTION_APPS_ACTIVE + camera_client_id] = cam->appsActive[camera_client_id];
    mox_cam_flush(section, MOX_CAM_HEALTH_SECTION_SIZE);
}

// The first user that keeps the camera bound, logged; false when none is left.
bool stillUsed(const CameraRecord* cam) {
    mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "mox_cam_dsp_driver_cameraDevice_deinit producerInUse: %d, notifierInUse: %d",
            cam->producerInUse, cam->notifierInUse);
    if (cam->producerInUse) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "mox_cam_dsp_driver_cameraDevice_deinit aborted producerInUse");
        return true;
    }
    if (cam->notifierInUse) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "mox_cam_dsp_driver_cameraDevice_deinit aborted notifierInUse");
        return true;
    }
    for (int id = 0; id < MOX_MAX_CAMERA_CLIENTS; ++id) {
        if (cam->appsActive[id]) {
            mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                    "mox_cam_dsp_driver_cameraDevice_deinit aborted appsActive for client %d", id);
            return true;
        }
        if (cam->dspClientInUse[id]) {
            mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                    "mox_cam_dsp_driver_cameraDevice_deinit aborted dspClientInUse for client %d", id);
            return true;
        }
    }
    return false;
}

// Stops a listener for good and frees its stack, also one left behind by a start
// that failed after allocating it.
void endListener(CameraRecord* cam, CameraListener* listener) {
    mox_cam_dsp_driver_cameraDevice_stopListener(cam, listener);
    zorb_mutex_lock(&cam->recordLock);
    std::free(listener->stack);
    listener->stack = nullptr;
    zorb_mutex_unlock(&cam->recordLock);
}

void unmapLogged(uint64_t address, uint32_t size, const char* format, int what) {
    if (apps_mem_share_unmap(address, static_cast<int>(size)) != 0) mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, format, what);
}

}  // namespace

extern "C" {

int mox_cam_dsp_driver_create_camera_client(const char* key, uint32_t key_len, int32_t camera_client_id) {
    MoxCamDrvPls* pls = mox_cam_state();
    if (!mox_cam_step(kSource, __LINE__, kMoxCamStateCheck, [&] { return pls != nullptr; })) return -1;
    if (!mox_cam_step(kSource, __LINE__, kMoxCamClientCheck, [&] { return clientIdInRange(camera_client_id); }))
        return -1;
    char* copy = key ? mox_cam_copy_text(key, key_len) : nullptr;
    if (!mox_cam_step(kSource, __LINE__, "0 != szPrivilegeKey", [&] { return copy != nullptr; })) return -1;
    // A key that is empty or not entirely hexadecimal would give the key value 0,
    // whose check values anyone can compute.
    if (!mox_cam_is_hex_key(copy)) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                "mox_cam_dsp_driver_create_camera_client failed for client %d: the key is empty or not hexadecimal",
                camera_client_id);
        std::free(copy);
        return -1;
    }
    CameraClientRecord* client = &pls->clients[camera_client_id];
    int result = -1;
    zorb_mutex_lock(&pls->clientsLock);
    if (mox_cam_step(kSource, __LINE__, "camClient->szPrivilegeKey==NULL", [&] { return !client->szPrivilegeKey; }) &&
        mox_cam_step(kSource, __LINE__, "camClient->dsp_in_use==FALSE", [&] { return !client->dsp_in_use; }) &&
        mox_cam_step(kSource, __LINE__, "camClient->apps_active==FALSE", [&] { return !client->apps_active; }) &&
        mox_cam_step(kSource, __LINE__, "camClient->client_id==-1", [&] { return client->client_id == -1; })) {
        client->client_id = camera_client_id;
        client->szPrivilegeKey = copy;
        client->keyValue = std::strtoull(copy, nullptr, 16);
        client->dsp_in_use = 0;
        client->apps_active = 1;
        client->clientNotifyFn = nullptr;
        client->clientNotifyCtx = nullptr;
        copy = nullptr;
        result = 0;
    }
    zorb_mutex_unlock(&pls->clientsLock);
    std::free(copy);
    if (result == 0)
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "mox_cam_dsp_driver_create_camera_client created client %d",
                camera_client_id);
    return result;
}

int mox_cam_dsp_driver_delete_camera_client(int32_t camera_client_id) {
    MoxCamDrvPls* pls = mox_cam_state();
    if (!mox_cam_step(kSource, __LINE__, kMoxCamStateCheck, [&] { return pls != nullptr; })) return -1;
    if (!mox_cam_step(kSource, __LINE__, kMoxCamClientCheck, [&] { return clientIdInRange(camera_client_id); }))
        return -1;
    CameraClientRecord* client = &pls->clients[camera_client_id];
    zorb_mutex_lock(&pls->clientsLock);
    client->apps_active = 0;
    // A client still held by a DSP module keeps its record until it is deleted
    // again after Destroy.
    if (!client->dsp_in_use) {
        client->client_id = -1;
        std::free(client->szPrivilegeKey);
        client->szPrivilegeKey = nullptr;
        client->keyValue = 0;
        client->clientNotifyFn = nullptr;
        client->clientNotifyCtx = nullptr;
    }
    zorb_mutex_unlock(&pls->clientsLock);
    return 0;
}

int mox_cam_dsp_driver_create_camera(int32_t camera_ring_buffer_id, const char* camera_name, uint32_t name_len,
                                     int32_t apps_pid, int32_t camera_client_id, uint32_t sensor_width,
                                     uint32_t sensor_height, uint8_t camera_client_control_protected) {
    MoxCamDrvPls* pls = mox_cam_state();
    if (!mox_cam_check_camera_client_call(pls, camera_client_id, camera_ring_buffer_id)) return -1;
    char* name = camera_name ? mox_cam_copy_text(camera_name, name_len) : nullptr;
    if (!mox_cam_step(kSource, __LINE__, "0 != pszCameraName", [&] { return name != nullptr; })) return -1;
    CameraRecord* cam = mox_cam_camera(pls, camera_ring_buffer_id);
    if (mox_cam_dsp_driver_cameraDevice_init(cam, camera_ring_buffer_id, name, apps_pid, camera_client_id, sensor_width,
                                             sensor_height, camera_client_control_protected) != 0) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                "mox_cam_dsp_driver_create_camera Init Error for camera %s client-pid %d client-id %d", name, apps_pid,
                camera_client_id);
        std::free(name);
        return -1;
    }
    mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "mox_cam_dsp_driver_create_camera for camera %s client-pid %d client-id %d",
            name, apps_pid, camera_client_id);
    int result = 0;
    if (mox_cam_dsp_driver_cameraDevice_startListener(cam, &cam->stateListener, camera_state_listener) != 0) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                "mox_cam_dsp_driver_create_camera for camera %s client-pid %d: failed starting state listener", name,
                apps_pid);
        result = -1;
    }
    std::free(name);
    return result;
}

int mox_cam_dsp_driver_cameraDevice_init(CameraRecord* cam, int32_t ring_buffer_id, const char* name, int32_t apps_pid,
                                         int32_t camera_client_id, uint32_t width, uint32_t height,
                                         uint8_t control_protected) {
    MoxCamDrvPls* pls = mox_cam_state();
    if (!pls || mox_cam_load(pls->teardownFlag)) return -1;
    zorb_mutex_lock(&mox_cam_stateLock);
    zorb_mutex_lock(&cam->recordLock);
    int result = -1;
    [&] {
        if (camera_client_id == -1) {
            if (!mox_cam_step(kSource, __LINE__, "FALSE == cam->notifierInUse", [&] { return !cam->notifierInUse; }))
                return;
        } else if (!mox_cam_step(kSource, __LINE__, "FALSE == cam->appsActive[camera_client_id]",
                                 [&] { return !cam->appsActive[camera_client_id]; })) {
            return;
        }
        const bool bound = mox_cam_load(cam->ringBufferId) != -1;
        if (bound) {
            mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                    "mox_cam_dsp_driver_cameraDevice_init ring-id %d, camera %s, apps_pid %d, listener_pid %d",
                    ring_buffer_id, name, apps_pid, cam->listenerPid);
            if (!mox_cam_step(kSource, __LINE__, "cam->ringBufferId == ring_buffer_id",
                              [&] { return cam->ringBufferId == ring_buffer_id; }) ||
                !mox_cam_step(kSource, __LINE__, "0==strcmp(cam->szCameraName,pszCameraName)",
                              [&] { return std::strcmp(cam->szCameraName, name) == 0; }) ||
                !mox_cam_step(kSource, __LINE__, "apps_pid==cam->listenerPid",
                              [&] { return apps_pid == cam->listenerPid; }))
                return;
        }
        // The trace instance before the binding, so that a failure leaves the
        // record as it was.
        if (mox_cam_load(pls->tracingEnabled) && !cam->piTrace && mox_cam_dsp_driver_cameraDevice_trace(cam) != 0)
            return;
        if (!bound) {
            char* copy = mox_cam_copy_text(name, static_cast<uint32_t>(std::strlen(name)));
            if (!copy) return;
            mox_cam_store(cam->szCameraName, copy);
            mox_cam_store(cam->ringBufferId, ring_buffer_id);
            mox_cam_store(cam->listenerPid, apps_pid);
            cam->sensorWidth = width;
            cam->sensorHeight = height;
            if (camera_client_id >= 0) {
                cam->notifyFn[camera_client_id] = nullptr;
                cam->notifyCtx[camera_client_id] = nullptr;
            }
        }
        if (camera_client_id == -1) {
            mox_cam_store(cam->notifierInUse, 1);
        } else {
            cam->controlProtected[camera_client_id] = control_protected;
            cam->appsActive[camera_client_id] = 1;
        }
        publishBinding(pls, cam, camera_client_id);
        result = 0;
    }();
    zorb_mutex_unlock(&cam->recordLock);
    zorb_mutex_unlock(&mox_cam_stateLock);
    return result;
}

int mox_cam_dsp_driver_delete_camera(int32_t camera_ring_buffer_id, int32_t camera_client_id) {
    mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "mox_cam_dsp_driver_delete_camera client-id %d ring_buffer_id %d",
            camera_client_id, camera_ring_buffer_id);
    MoxCamDrvPls* pls = mox_cam_state();
    if (!mox_cam_check_camera_client_call(pls, camera_client_id, camera_ring_buffer_id)) return -1;
    CameraRecord* cam = mox_cam_camera(pls, camera_ring_buffer_id);
    mox_cam_dsp_driver_cameraDevice_stopListener(cam, &cam->stateListener);
    zorb_mutex_lock(&cam->recordLock);
    uint8_t* section = mox_cam_health_section(pls, cam->ringBufferId);
    uint8_t* healthByte = nullptr;
    if (camera_client_id >= 0) {
        cam->appsActive[camera_client_id] = 0;
        cam->controlProtected[camera_client_id] = 1;
        if (section) healthByte = section + MOX_CAM_SECTION_APPS_ACTIVE + camera_client_id;
        else mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_delete_camera: health_ptr not valid");
        if (cam->notifyFn[camera_client_id]) {
            const moxservice_camera_device_state_change_notify_payload_t payload = {0, mox_cam_load(cam->cameraState)};
            cam->notifyFn[camera_client_id](cam->notifyCtx[camera_client_id], MOX_CAM_NOTIFY_STATE_CHANGE, &payload,
                                            sizeof payload);
        }
        CameraClientRecord* client = &pls->clients[camera_client_id];
        zorb_mutex_lock(&pls->clientsLock);
        if (client->clientNotifyFn) {
            const moxservice_camera_client_state_change_notify_payload_t payload = {MOXCAMERA_CLIENT_DISCONNECTED,
                                                                                    MOXCAMERA_CLIENT_CONNECTED};
            client->clientNotifyFn(client->clientNotifyCtx, MOX_CAM_NOTIFY_STATE_CHANGE, &payload, sizeof payload);
        }
        zorb_mutex_unlock(&pls->clientsLock);
    } else {
        mox_cam_store(cam->notifierInUse, 0);
        if (section) healthByte = section + MOX_CAM_SECTION_NOTIFIER_IN_USE;
    }
    if (healthByte) {
        *healthByte = 0;
        mox_cam_flush(healthByte, 1);
    }
    zorb_mutex_unlock(&cam->recordLock);
    mox_cam_dsp_driver_cameraDevice_deinit(cam);
    return 0;
}

void mox_cam_dsp_driver_cameraDevice_deinit(CameraRecord* cam) { mox_cam_dsp_driver_cameraDevice_teardown(cam, 0); }

void mox_cam_dsp_driver_cameraDevice_teardown(CameraRecord* cam, int force) {
    mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_cameraDevice_deinit: Enter");
    MoxCamDrvPls* pls = mox_cam_state();
    if (!pls) return;
    zorb_mutex_lock(&mox_cam_cameraTeardownLock);
    if (!force && !mox_cam_load(pls->teardownFlag)) {
        zorb_mutex_lock(&cam->recordLock);
        const bool used = stillUsed(cam);
        zorb_mutex_unlock(&cam->recordLock);
        if (used) {
            zorb_mutex_unlock(&mox_cam_cameraTeardownLock);
            return;
        }
    }
    zorb_mutex_lock(&cam->recordLock);
    for (int slot = 0; slot < MOX_MAX_CAMERA_CLIENTS; ++slot) {
        deleteSlotMailboxes(cam, slot);
        cam->bcstPid[slot] = -1;
        cam->notifyFn[slot] = nullptr;
        cam->notifyCtx[slot] = nullptr;
    }
    zorb_mutex_unlock(&cam->recordLock);
    // The state listener first: it is the one that starts frame listeners. Both
    // are joined without recordLock, which they take themselves.
    endListener(cam, &cam->stateListener);
    endListener(cam, &cam->frameListener);
    zorb_mutex_lock(&cam->recordLock);
    const int32_t oldRing = cam->ringBufferId;
    mox_cam_store(cam->listenerPid, -1);
    if (char* name = cam->szCameraName) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "mox_cam_dsp_driver_cameraDevice_deinit for ring buffer id %d and camera %s",
                oldRing, name);
        mox_cam_store(cam->szCameraName, static_cast<char*>(nullptr));
        std::free(name);
    }
    zorb_mutex_lock(&cam->buffersLock);
    mox_cam_store(cam->framesAvailable, 0);
    for (int i = 0; i < MOX_CAM_MAX_FRAME_BUFFERS; ++i) {
        uint8_t* address = mox_cam_load(cam->frameBufferAddr[i]);
        if (!address) continue;
        unmapLogged(reinterpret_cast<uintptr_t>(address), cam->frameBufferSize,
                    "mox_cam_dsp_driver_cameraDevice_deinit [error] failed unmapping frame %d", i);
        mox_cam_store(cam->frameBufferAddr[i], static_cast<uint8_t*>(nullptr));
    }
    mox_cam_store(cam->numFrameBuffers, 0);
    zorb_cond_broadcast(&cam->buffersCond);
    zorb_mutex_unlock(&cam->buffersLock);
    if (RingBufferEntry* ring = mox_cam_ring(pls, oldRing)) {
        if (ring->vaxpu != 0) {
            unmapLogged(ring->vaxpu, ring->layout.size, "mox_cam_dsp_driver_cameraDevice_deinit [error] failed unmapping ring buffer %d",
                        oldRing);
            mox_cam_reset_ring(ring);
        }
    }
    mox_cam_store(cam->frameNumber, -1);
    mox_cam_store(cam->cameraState, 0);
    mox_cam_store(cam->ringBufferId, -1);
    mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "mox_cam_dsp_driver_cameraDevice_deinit for ring buffer id %d Done!",
            oldRing);
    zorb_mutex_unlock(&cam->recordLock);
    zorb_mutex_unlock(&mox_cam_cameraTeardownLock);
    // Waiters re-check the camera and find it gone.
    mox_cam_broadcast_frame(cam);
    if (uint8_t* section = mox_cam_health_section(pls, oldRing)) {
        std::memset(section + MOX_CAM_SECTION_NAME, 0, MOX_CAM_SECTION_NAME_SIZE);
        mox_cam_health_store32(section + MOX_CAM_SECTION_RING_ID, static_cast<uint32_t>(-1));
        mox_cam_health_store32(section + MOX_CAM_SECTION_LISTENER_PID, static_cast<uint32_t>(-1));
        section[MOX_CAM_SECTION_NOTIFIER_IN_USE] = mox_cam_load(cam->notifierInUse);
        std::memset(section + MOX_CAM_SECTION_APPS_ACTIVE, 0, MOX_MAX_CAMERA_CLIENTS);
        mox_cam_health_store32(section + MOX_CAM_SECTION_STATE, 0);
        mox_cam_flush(section, MOX_CAM_HEALTH_SECTION_SIZE);
    } else if (mox_cam_is_camera_ring(oldRing)) {
        mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_cameraDevice_deinit: health_ptr not valid");
    }
    mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_cameraDevice_deinit: Exit");
}

int mox_cam_dsp_driver_add_notified_dsp_client(int32_t camera_ring_buffer_id, int32_t apps_pid) {
    mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_add_notified_dsp_client: Enter");
    mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_add_notified_dsp_client: ring_buffer_id %d, apps_pid %d",
            camera_ring_buffer_id, apps_pid);
    MoxCamDrvPls* pls = mox_cam_state();
    if (!mox_cam_check_camera_call(pls, camera_ring_buffer_id)) return -1;
    mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_add_notified_dsp_client: after VERIFY");
    CameraRecord* cam = mox_cam_camera(pls, camera_ring_buffer_id);
    zorb_mutex_lock(&cam->recordLock);
    mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_add_notified_dsp_client: after mutex lock");
    int result = 0;
    int freeSlot = -1;
    int known = -1;
    // The whole table first: a pid already registered behind a free slot must not
    // get a second slot.
    for (int slot = 0; slot < MOX_MAX_CAMERA_CLIENTS; ++slot) {
        if (cam->bcstPid[slot] == apps_pid && known < 0) known = slot;
        if (cam->bcstPid[slot] == -1 && freeSlot < 0) freeSlot = slot;
    }
    if (known >= 0) {
        mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_add_notified_dsp_client: mailbox already created");
    } else if (freeSlot < 0) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                "mox_cam_dsp_driver_add_notified_dsp_client failed: no available mailbox slot!");
        result = -1;
    } else {
        mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_add_notified_dsp_client: found available bcstPid slot %d",
                freeSlot);
        if (apps_pid == cam->listenerPid) {
            mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                    "mox_cam_dsp_driver_add_notified_dsp_client info for camera %s mailbox %d - wont establish mailbox for "
                    "in-process clients",
                    cam->szCameraName ? cam->szCameraName : "", cam->listenerPid);
        } else {
            cam->bcstPid[freeSlot] = apps_pid;
            mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                    "mox_cam_dsp_driver_add_notified_dsp_client: stored notified dsp client pid %d at slot %d", apps_pid,
                    freeSlot);
            if (cam->notifierInUse) {
                char name[8];
                mox_cam_mailbox_name(cam->ringBufferId, cam->listenerPid, MOX_CAM_MAILBOX_FRAME, name);
                mox_cam_store(cam->bcstFrameMailbox[freeSlot], zorb_mailbox_create(name, MOX_CAM_MAILBOX_DEPTH));
                mox_cam_mailbox_name(cam->ringBufferId, cam->listenerPid, MOX_CAM_MAILBOX_STATE, name);
                mox_cam_store(cam->bcstStateMailbox[freeSlot], zorb_mailbox_create(name, MOX_CAM_MAILBOX_DEPTH));
            }
        }
    }
    zorb_mutex_unlock(&cam->recordLock);
    mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_add_notified_dsp_client: Exit");
    return result;
}

int mox_cam_dsp_driver_remove_notified_dsp_client(int32_t camera_ring_buffer_id, int32_t apps_pid) {
    MoxCamDrvPls* pls = mox_cam_state();
    if (!mox_cam_check_camera_call(pls, camera_ring_buffer_id)) return -1;
    CameraRecord* cam = mox_cam_camera(pls, camera_ring_buffer_id);
    int result = -1;
    zorb_mutex_lock(&cam->recordLock);
    if (apps_pid == cam->listenerPid) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                "mox_cam_dsp_driver_remove_notified_dsp_client for in process client apps_pid %d for camera %s", apps_pid,
                cam->szCameraName ? cam->szCameraName : "");
        result = 0;
    } else {
        for (int slot = 0; slot < MOX_MAX_CAMERA_CLIENTS && result != 0; ++slot) {
            if (cam->bcstPid[slot] != apps_pid) continue;
            deleteSlotMailboxes(cam, slot);
            cam->bcstPid[slot] = -1;
            result = 0;
        }
        if (result != 0) {
            if (cam->szCameraName)
                mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                        "mox_cam_dsp_driver_remove_notified_dsp_client failed: apps_pid %d not found for camera %s!",
                        apps_pid, cam->szCameraName);
            else
                mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                        "mox_cam_dsp_driver_remove_notified_dsp_client failed: apps_pid %d not found for NULL camera!",
                        apps_pid);
        }
    }
    zorb_mutex_unlock(&cam->recordLock);
    return result;
}

}  // extern "C"
