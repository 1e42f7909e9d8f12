// Frame and state notification: what the producer announces is stored in the
// camera record, published in the health record, wakes the waiting readers and the
// registered callbacks of this process, and travels by mailbox to the DSP
// processes of registered clients, where two listener threads per camera apply
// it to the camera record there in the same way.
//
// frameLock is never taken while recordLock is held: GetFrame takes recordLock
// under frameLock.
#include "mox_cam_dsp_driver_internal.h"

#include "mox_dsp_driver/mox_dsp_atomic.h"

#include "zorb_mailbox.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* const kSource = MOX_CAM_IMP_SOURCE;
const uint64_t kListenerPollMicroseconds = 5000;
const uint64_t kStopPollMicroseconds = 1000;
const char kListenSuffix[] = "_listen";

bool stopRequested(const CameraListener* listener) { return mox_cam_load(listener->stop) != 0; }

void healthFrame(MoxCamDrvPls* pls, CameraRecord* cam, int32_t frame_number, const char* missing, const char* label) {
    uint8_t* health = mox_cam_health(pls);
    if (!health) {
        if (label) mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, missing, label);
        else mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "%s", missing);
        return;
    }
    mox_cam_health_count(health, MOX_CAM_HEALTH_FRAME_COUNTER, MOX_CAM_HEALTH_FRAME_COUNTER_FLUSH);
    if (uint8_t* section = mox_cam_health_section(pls, mox_cam_load(cam->ringBufferId))) {
        mox_cam_health_store32(section + MOX_CAM_SECTION_FRAME_NUMBER, static_cast<uint32_t>(frame_number));
        mox_cam_flush(section + MOX_CAM_SECTION_FRAME_NUMBER, sizeof(uint32_t));
    }
}

// Writes the state into the camera's health section; false without a record.
bool healthState(MoxCamDrvPls* pls, CameraRecord* cam, uint8_t state) {
    if (!mox_cam_health(pls)) return false;
    if (uint8_t* section = mox_cam_health_section(pls, mox_cam_load(cam->ringBufferId))) {
        mox_cam_health_store32(section + MOX_CAM_SECTION_STATE, state);
        mox_cam_flush(section + MOX_CAM_SECTION_STATE, sizeof(uint32_t));
    }
    return true;
}

// What a listener knows of its camera when it starts: its log label and the name
// of the mailbox it looks up.
struct ListenerContext {
    char label[128];
    char mailboxName[8];
};

ListenerContext listenerContext(CameraRecord* cam, const char* kind, uint32_t mailboxKind) {
    ListenerContext c;
    zorb_mutex_lock(&cam->recordLock);
    std::snprintf(c.label, sizeof c.label, "%s for camera %s client-pid %d:", kind,
                  cam->szCameraName ? cam->szCameraName : "", cam->listenerPid);
    mox_cam_mailbox_name(cam->ringBufferId, cam->listenerPid, mailboxKind, c.mailboxName);
    zorb_mutex_unlock(&cam->recordLock);
    return c;
}

struct LookupTexts {
    const char* inProcess;
    const char* notUp;
    const char* sleepBegin;
    const char* sleepEnd;
    const char* healthMissing;
    uint32_t healthField;
};

// Looks the listener's mailbox up until it exists or the listener is stopped, and
// publishes the name it found: the mailbox id, or 0 when the listener is to exit.
uint64_t findMailbox(CameraRecord* cam, CameraListener* self, const ListenerContext& c, const LookupTexts& t) {
    uint64_t id = 0;
    bool viaStop = true;
    while (!stopRequested(self)) {
        id = zorb_mailbox_get_id(c.mailboxName);
        mox_cam_store(self->mailbox, id);
        if (mox_cam_load(cam->notifierInUse)) {
            mox_cam_store(self->stop, 1);
            mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, t.inProcess, c.label);
        }
        if (id != 0) {
            mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "%s mailbox ready, ID=%llu", c.label,
                    static_cast<unsigned long long>(id));
            viaStop = false;
            break;
        }
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, t.notUp, c.label);
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "%s", t.sleepBegin);
        zorb_timer_sleep(kListenerPollMicroseconds);
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "%s", t.sleepEnd);
    }
    if (viaStop) mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "%s exiting right away!", c.label);
    MoxCamDrvPls* pls = mox_cam_state();
    uint8_t* section = pls ? mox_cam_health_section(pls, mox_cam_load(cam->ringBufferId)) : nullptr;
    if (id != 0 && section) {
        std::memcpy(section + t.healthField, c.mailboxName, sizeof c.mailboxName);
        mox_cam_flush(section + t.healthField, sizeof c.mailboxName);
    } else if (id != 0) {
        mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "%s", t.healthMissing);
    }
    return stopRequested(self) ? 0 : id;
}

// One receive of a listener: true with the value, false when the loop is to end.
// A wake-up sent by a stop is no value: it is passed over unless the listener is
// stopped.
bool receiveValue(const CameraListener* self, uint64_t id, const char* label, uint64_t* value) {
    for (;;) {
        mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "%s wait on mailbox receive to return", label);
        const int rc = zorb_mailbox_receive(id, value);
        if (rc != ZORB_EOK) {
            mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "%s mailbox receive failed with error = %d, thread exits", label, rc);
            return false;
        }
        if (stopRequested(self)) {
            mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "%s thread exiting on user request", label);
            return false;
        }
        if (*value != MOX_CAM_LISTENER_WAKE) return true;
    }
}

// A listener whose producer went away stays until it is stopped, so that the stop
// always finds it.
void waitForStop(const CameraListener* self, const char* label, const char* begin, const char* end) {
    while (!stopRequested(self)) {
        if (label) mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "%s producer exited - wait for client to exit too", label);
        else mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "camera_frame_notification_listener: producer exited - wait for client to exit too");
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "%s", begin);
        zorb_timer_sleep(kListenerPollMicroseconds);
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "%s", end);
    }
}

int threadCreate(zorb_thread_t* tid, void* stack, const char* name, void (*start)(void*), void* arg) {
    mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "Creating thread %s", name);
    zorb_thread_attr_t attr;
    zorb_thread_attr_init(&attr);
    std::memcpy(attr.name, name, ZORB_THREAD_NAME_LEN);
    attr.stack_addr = stack;
    attr.stack_size = STACK_SIZE;
    attr.priority = MOX_CAM_LISTENER_PRIORITY;
    return mox_cam_step(kSource, __LINE__, "0 == zorb_thread_create(tid, &attr, (void *)start, arg)",
                        [&] { return zorb_thread_create(tid, &attr, start, arg) == ZORB_EOK; })
               ? 0
               : -1;
}

}  // namespace

extern "C" {

void mox_cam_mailbox_name(int32_t ring_buffer_id, int32_t listener_pid, uint32_t kind, char out[8]) {
    const uint32_t first = static_cast<uint32_t>(ring_buffer_id) << 16 | kind;
    const uint32_t second = static_cast<uint32_t>(listener_pid);
    const uint8_t bytes[8] = {static_cast<uint8_t>(first),        static_cast<uint8_t>(first >> 8),
                              static_cast<uint8_t>(first >> 16),  static_cast<uint8_t>(first >> 24),
                              static_cast<uint8_t>(second),       static_cast<uint8_t>(second >> 8),
                              static_cast<uint8_t>(second >> 16), static_cast<uint8_t>(second >> 24)};
    std::memcpy(out, bytes, sizeof bytes);
}

void mox_cam_listener_name(const char* camera_name, char out[ZORB_THREAD_NAME_LEN]) {
    const size_t limit = ZORB_THREAD_NAME_LEN - 1;
    size_t n = 0;
    for (; n < limit && camera_name[n] != '\0'; ++n) out[n] = camera_name[n];
    for (size_t k = 0; n < limit && kListenSuffix[k] != '\0'; ++k) out[n++] = kListenSuffix[k];
    out[n] = '\0';
}

void mox_cam_call_camera_callbacks(CameraRecord* cam, uint8_t new_state, uint8_t old_state) {
    const moxservice_camera_device_state_change_notify_payload_t payload = {new_state, old_state};
    for (int id = 0; id < MOX_MAX_CAMERA_CLIENTS; ++id)
        if (cam->notifyFn[id]) cam->notifyFn[id](cam->notifyCtx[id], MOX_CAM_NOTIFY_STATE_CHANGE, &payload, sizeof payload);
}

void mox_cam_broadcast_frame(CameraRecord* cam) {
    zorb_mutex_lock(&cam->frameLock);
    zorb_cond_broadcast(&cam->frameCond);
    zorb_mutex_unlock(&cam->frameLock);
}

int mox_cam_dsp_driver_notify_camera_frame(int32_t camera_ring_buffer_id, int32_t frame_number) {
    MoxCamDrvPls* pls = mox_cam_state();
    if (!mox_cam_check_camera_call(pls, camera_ring_buffer_id)) return -1;
    return mox_cam_dsp_driver_notify_camera_frame_priv(mox_cam_camera(pls, camera_ring_buffer_id), frame_number);
}

int mox_cam_dsp_driver_notify_camera_state(int32_t camera_ring_buffer_id, int32_t camera_state) {
    MoxCamDrvPls* pls = mox_cam_state();
    if (!mox_cam_check_camera_call(pls, camera_ring_buffer_id)) return -1;
    return mox_cam_dsp_driver_notify_camera_state_priv(mox_cam_camera(pls, camera_ring_buffer_id),
                                                       static_cast<uint8_t>(camera_state));
}

int mox_cam_dsp_driver_notify_camera_frame_priv(CameraRecord* cam, int32_t frame_number) {
    MoxCamDrvPls* pls = mox_cam_state();
    if (!pls) return -1;
    zorb_mutex_lock(&cam->recordLock);
    mox_cam_store(cam->frameNumber, frame_number);
    healthFrame(pls, cam, frame_number, "mox_cam_dsp_driver_notify_camera_frame_priv: health_ptr not valid", nullptr);
    zorb_mutex_unlock(&cam->recordLock);
    mox_cam_broadcast_frame(cam);
    int result = 0;
    zorb_mutex_lock(&cam->recordLock);
    for (int slot = 0; slot < MOX_MAX_CAMERA_CLIENTS; ++slot) {
        const uint64_t mailbox = cam->bcstFrameMailbox[slot];
        if (mailbox == 0) continue;
        if (zorb_mailbox_send(mailbox, ZORB_MAILBOX_SEND_NO_WAIT,
                              static_cast<uint64_t>(static_cast<int64_t>(frame_number))) != ZORB_EOK) {
            mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                    "mox_cam_dsp_driver_notify_camera_frame for camera %s - client-pid %d - frame_number %d: "
                    "zorb_mailbox_send failed",
                    cam->szCameraName ? cam->szCameraName : "", static_cast<int>(cam->bcstPid[slot]), frame_number);
            result = -1;
            break;
        }
    }
    zorb_mutex_unlock(&cam->recordLock);
    return result;
}

int mox_cam_dsp_driver_notify_camera_state_priv(CameraRecord* cam, uint8_t state) {
    MoxCamDrvPls* pls = mox_cam_state();
    if (!pls) return -1;
    const uint8_t old = mox_cam_load(cam->cameraState);
    mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_notify_camera_state_priv:ENTER %d %d", old, state);
    if (old == state) {
        mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_notify_camera_state_priv:EXIT 1");
        return 0;
    }
    mox_cam_store(cam->cameraState, state);
    if (!healthState(pls, cam, state))
        mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_notify_camera_state_priv: health_ptr not valid");
    if (state == MOXCAMERA_CAMERA_STARTING) {
        if (mox_cam_dsp_driver_cameraDevice_startListener(cam, &cam->frameListener, camera_frame_listener) != 0)
            mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                    "mox_cam_dsp_driver_notify_camera_state_priv for camera %s client-pid %d: failed starting frame listener",
                    mox_cam_load(cam->szCameraName) ? cam->szCameraName : "", mox_cam_load(cam->listenerPid));
    } else if (state == MOXCAMERA_CAMERA_STOPPING || state == MOXCAMERA_CAMERA_ERROR) {
        mox_cam_dsp_driver_cameraDevice_stopListener(cam, &cam->frameListener);
    }
    if (old == MOXCAMERA_CAMERA_STOPPING && (state == MOXCAMERA_CAMERA_READY || state == MOXCAMERA_CAMERA_ERROR) &&
        mox_cam_dsp_driver_cameraDevice_unmapFrameBuffers(cam) != 0)
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                "mox_cam_dsp_driver_notify_camera_state_priv for camera %s client-pid %d: failed unmapping frame buffers",
                mox_cam_load(cam->szCameraName) ? cam->szCameraName : "", mox_cam_load(cam->listenerPid));
    zorb_mutex_lock(&cam->recordLock);
    mox_cam_call_camera_callbacks(cam, state, old);
    zorb_mutex_unlock(&cam->recordLock);
    mox_cam_broadcast_frame(cam);
    int result = 0;
    zorb_mutex_lock(&cam->recordLock);
    for (int slot = 0; slot < MOX_MAX_CAMERA_CLIENTS; ++slot) {
        const uint64_t mailbox = cam->bcstStateMailbox[slot];
        if (mailbox == 0) continue;
        if (zorb_mailbox_send(mailbox, ZORB_MAILBOX_SEND_NO_WAIT, state) != ZORB_EOK) {
            mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                    "mox_cam_dsp_driver_notify_camera_state for camera %s - client-pid %d - state %d: zorb_mailbox_send "
                    "failed",
                    cam->szCameraName ? cam->szCameraName : "", static_cast<int>(cam->bcstPid[slot]), state);
            mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_notify_camera_state_priv:EXIT 2");
            result = -1;
            break;
        }
    }
    zorb_mutex_unlock(&cam->recordLock);
    if (result == 0) mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_notify_camera_state_priv:EXIT");
    return result;
}

int mox_cam_dsp_driver_cameraDevice_startListener(CameraRecord* cam, CameraListener* listener, void (*fn)(void*)) {
    int result = 0;
    zorb_mutex_lock(&cam->recordLock);
    [&] {
        if (mox_cam_load(cam->notifierInUse)) return;
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                "mox_cam_dsp_driver_cameraDevice_startListener producerInUse: %d, notifierInUse: %d", cam->producerInUse,
                cam->notifierInUse);
        if (listener->thread != 0) {
            mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                    "mox_cam_dsp_driver_cameraDevice_startListener error: listener already started");
            return;
        }
        result = -1;
        // A stack left by a start that failed later is used again.
        if (!mox_cam_step(kSource, __LINE__, "0 != (*ppStack = malloc(STACK_SIZE))", [&] {
                if (!listener->stack) listener->stack = std::malloc(STACK_SIZE);
                return listener->stack != nullptr;
            }))
            return;
        mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "Creating thread bex_listener");
        mox_cam_store(listener->stop, 0);
        if (!mox_cam_step(kSource, __LINE__, "0 != cam->szCameraName", [&] { return cam->szCameraName != nullptr; }))
            return;
        char threadName[ZORB_THREAD_NAME_LEN];
        mox_cam_listener_name(cam->szCameraName, threadName);
        zorb_thread_t tid = 0;
        if (!mox_cam_step(kSource, __LINE__, "0 == thread_create(pThread, *ppStack, threadName, fn, cam)",
                          [&] { return threadCreate(&tid, listener->stack, threadName, fn, cam) == 0; }))
            return;
        mox_cam_store(listener->thread, tid);
        result = 0;
    }();
    zorb_mutex_unlock(&cam->recordLock);
    return result;
}

int mox_cam_dsp_driver_cameraDevice_stopListener(CameraRecord* cam, CameraListener* listener) {
    mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "mox_cam_dsp_driver_cameraDevice_stopListener: pThread(%p)",
            static_cast<void*>(listener));
    zorb_mutex_lock(&cam->recordLock);
    if (listener->thread == 0) {
        zorb_mutex_unlock(&cam->recordLock);
        return 0;
    }
    mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "mox_cam_dsp_driver_cameraDevice_stopListener: pThread(%p) 2",
            static_cast<void*>(listener));
    if (listener->stopping) {
        // Another stop joins it: wait until it is gone.
        while (listener->thread != 0) {
            zorb_mutex_unlock(&cam->recordLock);
            zorb_timer_sleep(kStopPollMicroseconds);
            zorb_mutex_lock(&cam->recordLock);
        }
        zorb_mutex_unlock(&cam->recordLock);
        return 0;
    }
    listener->stopping = 1;
    // The listener may have set the flag itself (its notifier is in this process):
    // it is joined all the same.
    atomic_CompareAndExchange(&listener->stop, 1, 0);
    const zorb_thread_t thread = listener->thread;
    // Read after the flag is set: a listener that publishes its mailbox later
    // sees the flag before it receives.
    const uint64_t mailbox = mox_cam_load(listener->mailbox);
    zorb_mutex_unlock(&cam->recordLock);
    // The listener takes recordLock and may be blocked in a receive: wake it
    // through its mailbox and join it without the lock.
    if (mailbox != 0) zorb_mailbox_send(mailbox, ZORB_MAILBOX_SEND_NO_WAIT, MOX_CAM_LISTENER_WAKE);
    mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_cameraDevice_stopListener()...");
    zorb_thread_join(thread, nullptr);
    zorb_mutex_lock(&cam->recordLock);
    mox_cam_store(listener->thread, 0);
    mox_cam_store(listener->mailbox, 0);
    std::free(listener->stack);
    listener->stack = nullptr;
    listener->stopping = 0;
    zorb_mutex_unlock(&cam->recordLock);
    mox_cam_broadcast_frame(cam);
    mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_cameraDevice_stopListener done");
    return 0;
}

void camera_frame_listener(void* camera) {
    CameraRecord* cam = static_cast<CameraRecord*>(camera);
    CameraListener* self = &cam->frameListener;
    const ListenerContext c = listenerContext(cam, "camera_frame_listener", MOX_CAM_MAILBOX_FRAME);
    mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "%s thread running", c.label);
    static const LookupTexts kTexts = {"%s exiting because frame notifier is in-process!",
                                       "%s frame mailbox is not up yet, sleeping 5 ms",
                                       "SLEEP 1 BEGIN",
                                       "SLEEP 1 END",
                                       "camera_frame_listener: health_ptr not valid",
                                       MOX_CAM_SECTION_FRAME_MAILBOX};
    const uint64_t id = findMailbox(cam, self, c, kTexts);
    if (id == 0) return;
    uint64_t value = 0;
    while (receiveValue(self, id, c.label, &value)) {
        if (static_cast<uint32_t>(value) == 0xFFFFFFFFu) {
            mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "%s frame_number == -1 / producer loop issue, thread exiting",
                    c.label);
            break;
        }
        const int32_t frame = static_cast<int32_t>(value);
        bool changed = false;
        zorb_mutex_lock(&cam->recordLock);
        if (frame != cam->frameNumber) {
            mox_cam_store(cam->frameNumber, frame);
            if (MoxCamDrvPls* pls = mox_cam_state()) healthFrame(pls, cam, frame, "%s health_ptr not valid", c.label);
            mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "%s received frame number %llu, kicking cond var now", c.label,
                    static_cast<unsigned long long>(value));
            changed = true;
        }
        zorb_mutex_unlock(&cam->recordLock);
        if (changed) mox_cam_broadcast_frame(cam);
        if (stopRequested(self)) return;
    }
    waitForStop(self, c.label, "SLEEP 2 BEGIN", "SLEEP 2 END");
}

void camera_state_listener(void* camera) {
    CameraRecord* cam = static_cast<CameraRecord*>(camera);
    CameraListener* self = &cam->stateListener;
    const ListenerContext c = listenerContext(cam, "camera_state_listener", MOX_CAM_MAILBOX_STATE);
    mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "%s thread running", c.label);
    static const LookupTexts kTexts = {"%s exiting because state notifier is in-process!",
                                       "%s state mailbox is not up yet, sleeping 5 ms",
                                       "SLEEP 3 BEGIN",
                                       "SLEEP 3 END",
                                       "camera_state_listener: health_ptr not valid",
                                       MOX_CAM_SECTION_STATE_MAILBOX};
    const uint64_t id = findMailbox(cam, self, c, kTexts);
    if (id == 0) return;
    uint64_t value = 0;
    while (receiveValue(self, id, c.label, &value)) {
        const uint8_t state = static_cast<uint8_t>(value);
        const uint8_t old = mox_cam_load(cam->cameraState);
        if (state == old) continue;
        zorb_mutex_lock(&cam->recordLock);
        mox_cam_store(cam->cameraState, state);
        zorb_mutex_unlock(&cam->recordLock);
        MoxCamDrvPls* pls = mox_cam_state();
        if (!pls || !healthState(pls, cam, state))
            mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "camera_state_listener: health_ptr not valid");
        if (state == MOXCAMERA_CAMERA_STARTED) {
            if (mox_cam_dsp_driver_cameraDevice_startListener(cam, &cam->frameListener, camera_frame_listener) != 0)
                mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                        "camera_state_listener for camera %s client-pid %d: failed starting frame listener",
                        mox_cam_load(cam->szCameraName) ? cam->szCameraName : "", mox_cam_load(cam->listenerPid));
        } else if (state == MOXCAMERA_CAMERA_STOPPING || state == MOXCAMERA_CAMERA_ERROR) {
            mox_cam_dsp_driver_cameraDevice_stopListener(cam, &cam->frameListener);
        }
        if (old == MOXCAMERA_CAMERA_STOPPING && (state == MOXCAMERA_CAMERA_READY || state == MOXCAMERA_CAMERA_ERROR) &&
            mox_cam_dsp_driver_cameraDevice_unmapFrameBuffersUnless(cam, &self->stop) != 0)
            mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                    "camera_state_listener for camera %s client-pid %d: failed unmapping frame buffers",
                    mox_cam_load(cam->szCameraName) ? cam->szCameraName : "", mox_cam_load(cam->listenerPid));
        mox_cam_broadcast_frame(cam);
        zorb_mutex_lock(&cam->recordLock);
        mox_cam_call_camera_callbacks(cam, state, old);
        zorb_mutex_unlock(&cam->recordLock);
        if (stopRequested(self)) return;
    }
    waitForStop(self, nullptr, "SLEEP 4 BEGIN", "SLEEP 4 END");
}

}  // extern "C"
