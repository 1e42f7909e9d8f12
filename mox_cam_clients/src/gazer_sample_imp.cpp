// The eye-tracking sample's module state, its three remote methods, the
// notification thread that reacts to teardown, detach and camera-stop events, and
// the receiver thread that fetches frames, adjusts the camera and writes one
// result element per frame.
//
// Each thread has a "created" flag, set when it is created and cleared only after
// it is joined, so a thread that ended on its own is still joined before its
// stack is freed.
#include "mox_cam_clients/gazer_sample.h"

#include "mox_dsp_driver/mox_dsp_atomic.h"
#include "mox_dsp_driver/mox_dsp_driver_log.h"

#include "dsp_dlfcn.h"
#include "kal.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const char* const kSource = "gazer_sample_imp";
const char* const kDriverLibrary = "libmox_cam_dsp_driver_skel.so";
const int kDlopenNow = 2;
const int kThreadRunningLevel = 2;
const int kLogLevel = 3;

const char* const kResultNames[12] = {
    "MOX_CAM_DEVICE_ERROR",          "MOX_CAM_DEVICE_DETACHING",    "MOX_CAM_DEVICE_STOPPING",
    "MOX_CAM_DEVICE_NOT_STARTED",    "MOX_CAM_DROPPED_FRAMENUMBER", "MOX_CAM_FUTURE_FRAMENUMBER",
    "MOX_CAM_EXPIRED_FRAMENUMBER",   "MOX_CAM_INVALID_PARAM",       "MOX_CAM_API_NOT_SUPPORTED",
    "MOX_CAM_CALLBACK_NOT_SUPPORTED", "MOX_CAM_ERROR",              "MOX_CAM_SUCCESS"};

char* auth_key = nullptr;
char* cam_name = nullptr;
bool signalReady = false;

const char* resultName(int result) {
    return result >= MOX_CAM_DEVICE_ERROR && result <= MOX_CAM_SUCCESS ? kResultNames[result - MOX_CAM_DEVICE_ERROR]
                                                                       : "unknown";
}

template <class T>
T load(const T& field) {
    return __atomic_load_n(&field, __ATOMIC_SEQ_CST);
}
template <class T, class V>
void store(T& field, V value) {
    __atomic_store_n(&field, static_cast<T>(value), __ATOMIC_SEQ_CST);
}

// The first length bytes (stopping early at a NUL), terminated at index length; an
// empty text for a length of 0.
char* copyText(const char* text, uint32_t length) {
    char* copy = static_cast<char*>(std::calloc(static_cast<size_t>(length) + 1, 1));
    if (!copy) return nullptr;
    for (uint32_t i = 0; i < length && text[i] != '\0'; ++i) copy[i] = text[i];
    return copy;
}

void resetSignal() {
    if (signalReady) zorb_signal_destroy(&notifCtx.signal);
    zorb_signal_init(&notifCtx.signal);
    signalReady = true;
}

// Joins a thread that ended on its own; false while it still runs.
template <class Ctx>
bool reapEnded(Ctx& ctx) {
    if (!load(ctx.created)) return true;
    if (load(ctx.running)) return false;
    zorb_thread_join(ctx.thread, nullptr);
    store(ctx.thread, 0);
    store(ctx.created, 0);
    return true;
}

CameraClientBinding* clientBinding() { return load(cam_client); }
CameraDeviceBinding* deviceBinding() { return load(cam_device); }

const camera_client_ops* clientOps() {
    CameraClientBinding* b = clientBinding();
    return b && b->clientInstance ? b->clientInstance->ops : nullptr;
}

const camera_device_ops* deviceOps() {
    CameraDeviceBinding* b = deviceBinding();
    return b && b->deviceInstance ? b->deviceInstance->ops : nullptr;
}

// Device operations through the table: MOX_CAM_INVALID_PARAM without a binding,
// MOX_CAM_API_NOT_SUPPORTED for a null slot.
template <class Slot, class... Args>
int deviceCall(Slot slot, Args... args) {
    const camera_device_ops* ops = deviceOps();
    if (!ops) return MOX_CAM_INVALID_PARAM;
    if (!(ops->*slot)) return MOX_CAM_API_NOT_SUPPORTED;
    return (ops->*slot)(deviceBinding()->device, args...);
}

template <class Slot, class... Args>
int clientCall(Slot slot, Args... args) {
    const camera_client_ops* ops = clientOps();
    if (!ops) return MOX_CAM_INVALID_PARAM;
    if (!(ops->*slot)) return MOX_CAM_API_NOT_SUPPORTED;
    return (ops->*slot)(clientBinding()->client, args...);
}

void buildElement(const CameraFrameInfo& frame, GazerResultElement* element) {
    std::memset(element, 0, sizeof *element);
    element->timestamp = frame.timestamp;
    const float base[3] = {0.1f, 0.2f, 0.3f};
    const float number = static_cast<float>(static_cast<uint32_t>(frame.frameNumber));
    // No pixels to read from a buffer this process has not mapped, or a frame
    // shorter than three bytes: they count as 0.
    const bool pixels = frame.data != nullptr && frame.length >= 3;
    for (int i = 0; i < 3; ++i) {
        element->frame.first[i] = base[i];
        element->frame.second[i] = number * base[i];
        element->pixels.first[i] = base[i];
        element->pixels.second[i] = pixels ? static_cast<float>(frame.data[i]) : 0.0f;
    }
    element->frame.tag = element->pixels.tag = 11;
    element->frame.last = element->pixels.last = 0.5f;
}

int fail(const char* text) {
    mox_log(kLogLevel, kSource, __LINE__, "%s", text);
    return -1;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) CameraClientBinding* cam_client = nullptr;
__attribute__((visibility("default"))) CameraDeviceBinding* cam_device = nullptr;
__attribute__((visibility("default"))) gazer_notification_ctx notifCtx = {};
__attribute__((visibility("default"))) gazer_receiver_ctx receiverCtx = {};

void gazer_sample_stop(void);
void gazer_notification_processor(void* ctx);
void gazer_sample_receiver(void* ctx);

static int pls_ctor(void* /*context*/, void* /*record*/) { return 0; }

static void pls_dtor(void* /*record*/) {
    mox_log(kLogLevel, kSource, __LINE__, "pls_dtor: Enter");
    gazer_sample_deinit();
    mox_log(kLogLevel, kSource, __LINE__, "pls_dtor: Exit");
}

int gazer_sample_thread_create(zorb_thread_t* thread, void* stack, const char* name, void (*entry)(void*), void* arg) {
    mox_log(kLogLevel, kSource, __LINE__, "Creating thread %s", name);
    zorb_thread_attr_t attr;
    zorb_thread_attr_init(&attr);
    std::strncpy(attr.name, name, ZORB_THREAD_NAME_LEN - 1);
    attr.stack_addr = stack;
    attr.stack_size = GAZER_THREAD_STACK_SIZE;
    attr.priority = GAZER_THREAD_PRIORITY;
    if (zorb_thread_create(thread, &attr, entry, arg) == ZORB_EOK) return 0;
    mox_log(kLogLevel, kSource, __LINE__, "gazer_sample_thread_create failed");
    return -1;
}

int gazer_sample_init(const char* key, uint32_t key_length, const char* cam, uint32_t cam_length) {
    mox_log(kLogLevel, kSource, __LINE__, "gazer_sample_init() called");
    // A thread of an earlier start would run on the state reset here.
    if (!reapEnded(notifCtx) || !reapEnded(receiverCtx))
        return fail("gazer_sample_init refused: call gazer_sample_deinit first, a thread of an earlier start still runs");
    char* newKey = copyText(key, key_length);
    char* newCam = copyText(cam, cam_length);
    if (!newKey || !newCam) {
        std::free(newKey);
        std::free(newCam);
        return fail("gazer_sample_init failed: out of memory");
    }
    std::free(auth_key);
    std::free(cam_name);
    store(notifCtx.thread, 0);
    std::free(notifCtx.stack);
    notifCtx.stack = nullptr;
    resetSignal();
    void* record = nullptr;
    KAL_pls_add_lookup(reinterpret_cast<uintptr_t>(&pls_ctor), 0, 4, pls_ctor, nullptr, pls_dtor, &record);
    auth_key = newKey;
    cam_name = newCam;
    return 0;
}

int gazer_sample_cameraStarted(void) {
    if (!auth_key) return fail("gazer_sample_cameraStarted: can't create camera client, don't have auth key");
    if (load(receiverCtx.created) || load(receiverCtx.started))
        return fail("gazer_sample_cameraStarted failed: receiver thread did not exit");
    store(receiverCtx.started, 1);

    if (!clientBinding()) {
        if (!reapEnded(notifCtx)) return fail("gazer_sample_cameraStarted failed: notification thread shall not exist yet");
        CameraClientBinding* binding = static_cast<CameraClientBinding*>(std::calloc(1, sizeof(CameraClientBinding)));
        bool made = false;
        if (binding) {
            using Getter = const mox_camera_client_instance* (*)(void);
            Getter getter = reinterpret_cast<Getter>(dsp_dlsym(DSP_RTLD_DEFAULT, "getMoxCameraClientInstance"));
            if (!getter) {
                binding->library = dlopen(kDriverLibrary, kDlopenNow);
                if (binding->library) {
                    getter = reinterpret_cast<Getter>(dlsym(binding->library, "getMoxCameraClientInstance"));
                    if (!getter) {
                        dlclose(binding->library);
                        binding->library = nullptr;
                    }
                }
            }
            if (getter) {
                binding->clientInstance = getter();
                const camera_client_ops* ops = binding->clientInstance ? binding->clientInstance->ops : nullptr;
                binding->client = ops && ops->CreateWithKey ? ops->CreateWithKey(auth_key) : nullptr;
                made = binding->client != nullptr;
                if (!made && binding->library) dlclose(binding->library);
            }
        }
        if (!made) {
            std::free(binding);
            store(cam_client, static_cast<CameraClientBinding*>(nullptr));
            return fail("gazer_sample_cameraStarted: CreateWithKey failed");
        }
        store(cam_client, binding);
        mox_log(kLogLevel, kSource, __LINE__, "CreateWithKey returned success, client instance is %p",
                static_cast<void*>(binding));
        if (!notifCtx.stack && !(notifCtx.stack = std::malloc(GAZER_THREAD_STACK_SIZE)))
            return fail("gazer_notification_processor failed - threadStack malloc error");
        mox_log(kLogLevel, kSource, __LINE__, "Creating thread eye-tracking-companion notification processor");
        resetSignal();
        store(notifCtx.running, 1);
        zorb_thread_t thread = 0;
        if (gazer_sample_thread_create(&thread, notifCtx.stack, "eye-track-notif", gazer_notification_processor,
                                       &notifCtx) != 0) {
            store(notifCtx.running, 0);
            return fail("gazer_sample_cameraStarted failed - thread create error");
        }
        store(notifCtx.thread, thread);
        store(notifCtx.created, 1);
        const int r = clientCall(&camera_client_ops::RegisterForClientNotification, MOX_CAM_NOTIFY_STATE_CHANGE,
                                 client_notify_callback, static_cast<void*>(nullptr));
        if (r != 0) {
            mox_log(kLogLevel, kSource, __LINE__, "failed to register camera client state callback for client %p ret=%d",
                    static_cast<void*>(clientBinding()), r);
            return r;
        }
    }

    if (!deviceBinding()) {
        CameraClientBinding* client = clientBinding();
        CameraDeviceBinding* binding = static_cast<CameraDeviceBinding*>(std::calloc(1, sizeof(CameraDeviceBinding)));
        bool made = false;
        if (binding) {
            binding->clientInstance = client->clientInstance;
            const camera_client_ops* ops = client->clientInstance->ops;
            binding->device = ops->AttachCamera ? ops->AttachCamera(client->client, cam_name) : nullptr;
            using Getter = const mox_camera_device_instance* (*)(void);
            Getter getter = reinterpret_cast<Getter>(dsp_dlsym(DSP_RTLD_DEFAULT, "getMoxCameraDeviceInstance"));
            if (!getter && client->library)
                getter = reinterpret_cast<Getter>(dlsym(client->library, "getMoxCameraDeviceInstance"));
            if (binding->device && getter) {
                binding->deviceInstance = getter();
                made = binding->deviceInstance != nullptr;
            }
        }
        if (!made) {
            std::free(binding);
            store(cam_device, static_cast<CameraDeviceBinding*>(nullptr));
            mox_log(kLogLevel, kSource, __LINE__, "Attach to \"%s\" camera failed", cam_name);
            return -1;
        }
        store(cam_device, binding);
        mox_log(kLogLevel, kSource, __LINE__, "AttachCamera returned success, camera instance is %p",
                static_cast<void*>(binding));
        const int r = deviceCall(&camera_device_ops::RegisterForCameraNotification, MOX_CAM_NOTIFY_STATE_CHANGE,
                                 camera_notify_callback, static_cast<void*>(nullptr));
        if (r != 0) {
            mox_log(kLogLevel, kSource, __LINE__, "failed to register camera state callback for device %p, error: %d",
                    static_cast<void*>(binding), r);
            return r;
        }
    }

    mox_log(kLogLevel, kSource, __LINE__, "eye tracking camera has started");
    if (!receiverCtx.stack && !(receiverCtx.stack = std::malloc(GAZER_THREAD_STACK_SIZE)))
        return fail("gazer_sample_cameraStarted failed - threadStack malloc error");
    mox_log(kLogLevel, kSource, __LINE__, "Creating thread eye-tracking-companion-listener");
    store(receiverCtx.running, 1);
    zorb_thread_t thread = 0;
    if (gazer_sample_thread_create(&thread, receiverCtx.stack, "eye-track-rcv", gazer_sample_receiver, &receiverCtx) != 0) {
        store(receiverCtx.running, 0);
        return fail("gazer_sample_cameraStarted failed - thread create error");
    }
    store(receiverCtx.thread, thread);
    store(receiverCtx.created, 1);
    return 0;
}

int gazer_sample_deinit(void) {
    mox_log(kLogLevel, kSource, __LINE__, "gazer_sample_deinit: Enter");
    std::free(auth_key);
    auth_key = nullptr;
    std::free(cam_name);
    cam_name = nullptr;
    atomic_Exchange(&receiverCtx.stop, 1);
    if (notifCtx.stack) {
        zorb_signal_set(&notifCtx.signal, GAZER_SIGNAL_DEINIT);
        if (load(notifCtx.created)) {
            zorb_thread_join(notifCtx.thread, nullptr);
            store(notifCtx.thread, 0);
            store(notifCtx.created, 0);
        }
        zorb_signal_destroy(&notifCtx.signal);
        signalReady = false;
        std::free(notifCtx.stack);
        notifCtx.stack = nullptr;
    }
    if (load(receiverCtx.created)) {
        zorb_thread_join(receiverCtx.thread, nullptr);
        store(receiverCtx.thread, 0);
        store(receiverCtx.created, 0);
    }
    atomic_Exchange(&receiverCtx.stop, 0);
    store(receiverCtx.started, 0);
    std::free(receiverCtx.stack);
    receiverCtx.stack = nullptr;
    mox_log(kLogLevel, kSource, __LINE__, "gazer_sample_deinit: Exit");
    return 0;
}

void gazer_sample_stop(void) {
    if (load(receiverCtx.created)) {
        mox_log(kLogLevel, kSource, __LINE__, "gazer_sample_stop: camera stopping - telling receiver thread to exit");
        atomic_Exchange(&receiverCtx.stop, 1);
        zorb_thread_join(receiverCtx.thread, nullptr);
        atomic_Exchange(&receiverCtx.stop, 0);
        store(receiverCtx.thread, 0);
        store(receiverCtx.created, 0);
        mox_log(kLogLevel, kSource, __LINE__, "gazer_sample_stop: camera stopping - telling receiver thread to exit");
    }
    store(receiverCtx.started, 0);
}

void gazer_notification_processor(void* ctx) {
    gazer_notification_ctx* self = static_cast<gazer_notification_ctx*>(ctx);
    mox_log(kThreadRunningLevel, kSource, __LINE__, "gazer_notification_processor thread running");
    bool teardown = false;
    for (;;) {
        mox_log(kLogLevel, kSource, __LINE__, "gazer_notification_processor:waiting for signal to detach or tear down thread");
        zorb_signal_wait(&self->signal, GAZER_SIGNAL_MASK);
        const uint32_t bits = zorb_signal_get(&self->signal);
        if (bits & GAZER_SIGNAL_DEINIT)
            mox_log(kLogLevel, kSource, __LINE__, "gazer_notification_processor: received DEINIT signal");
        if (bits & GAZER_SIGNAL_DETACH)
            mox_log(kLogLevel, kSource, __LINE__, "gazer_notification_processor: received DETACH signal");
        if (bits & GAZER_SIGNAL_STOP)
            mox_log(kLogLevel, kSource, __LINE__, "gazer_notification_processor: received STOP signal");
        if (bits & (GAZER_SIGNAL_DEINIT | GAZER_SIGNAL_DETACH)) {
            teardown = true;
            break;
        }
        if (!(bits & GAZER_SIGNAL_STOP)) break;
        gazer_sample_stop();
        zorb_signal_clear(&self->signal, GAZER_SIGNAL_STOP);
    }
    if (teardown) {
        if (clientOps() && clientOps()->RegisterForClientNotification)
            clientCall(&camera_client_ops::RegisterForClientNotification, MOX_CAM_NOTIFY_STATE_CHANGE,
                       static_cast<mox_cam_notify_callback>(nullptr), static_cast<void*>(nullptr));
        if (deviceOps() && deviceOps()->RegisterForCameraNotification)
            deviceCall(&camera_device_ops::RegisterForCameraNotification, MOX_CAM_NOTIFY_STATE_CHANGE,
                       static_cast<mox_cam_notify_callback>(nullptr), static_cast<void*>(nullptr));
        gazer_sample_stop();
        if (CameraDeviceBinding* device = deviceBinding()) {
            mox_log(kLogLevel, kSource, __LINE__, "gazer_notification_processor:detaching camera device %p",
                    static_cast<void*>(device));
            if (device->deviceInstance->ops->DetachCamera) device->deviceInstance->ops->DetachCamera(device->device);
            store(cam_device, static_cast<CameraDeviceBinding*>(nullptr));
            std::free(device);
        }
        if (CameraClientBinding* client = clientBinding()) {
            mox_log(kLogLevel, kSource, __LINE__, "gazer_notification_processor:destroying client %p",
                    static_cast<void*>(client));
            if (client->clientInstance->ops->Destroy) client->clientInstance->ops->Destroy(client->client);
            if (client->library) dlclose(client->library);
            store(cam_client, static_cast<CameraClientBinding*>(nullptr));
            std::free(client);
        }
    }
    zorb_signal_clear(&self->signal, 0xFFFFFFFFu);
    mox_log(kLogLevel, kSource, __LINE__, "gazer_notification_processor:exiting thread");
    store(self->running, 0);
}

void gazer_sample_receiver(void* ctx) {
    gazer_receiver_ctx* self = static_cast<gazer_receiver_ctx*>(ctx);
    mox_log(kThreadRunningLevel, kSource, __LINE__, "gazer_sample_receiver thread running");
    int32_t current = -1;
    int r = deviceCall(&camera_device_ops::GetCurrentFrameNumber, &current);
    mox_log(kLogLevel, kSource, __LINE__, "gazer_sample_receiver: current frame_number %d nErr %d", current, r);
    int32_t wanted = current == -1 ? 0 : current;
    bool first = true;
    while (load(self->stop) == 0) {
        const camera_device_ops* ops = deviceOps();
        if (!ops || !ops->GetFrame) {
            mox_log(kLogLevel, kSource, __LINE__, "GetFrame for frame %d returned error code %s - exiting receiver thread\n",
                    wanted, resultName(ops ? MOX_CAM_API_NOT_SUPPORTED : MOX_CAM_INVALID_PARAM));
            break;
        }
        const int32_t asked = wanted;
        CameraFrameInfo frame{};
        r = ops->GetFrame(deviceBinding()->device, &wanted, MOX_CAM_BLOCKING, MOX_CAM_NUMBER_NEWEST, &frame);
        if (r == MOX_CAM_EXPIRED_FRAMENUMBER) {
            if (ops->GetCurrentFrameNumber) ops->GetCurrentFrameNumber(deviceBinding()->device, &current);
            mox_log(kLogLevel, kSource, __LINE__, "GetFrame for frame %d returned error code %s - continuing at frame %d",
                    wanted, resultName(r), current + 1);
            wanted = current + 1;
            continue;
        }
        if (r == MOX_CAM_DROPPED_FRAMENUMBER) {
            mox_log(kLogLevel, kSource, __LINE__, "GetFrame for frame %d returned error code %s - skipping\n", asked,
                    resultName(r));
            ++wanted;
            continue;
        }
        if (r < 0) {
            mox_log(kLogLevel, kSource, __LINE__, "GetFrame for frame %d returned error code %s - exiting receiver thread\n",
                    asked, resultName(r));
            break;
        }
        mox_log(kLogLevel, kSource, __LINE__, "GetFrame succeeded. Asked for frame %d and got frame %d\n", asked, wanted);
        mox_log(kLogLevel, kSource, __LINE__, "GetFrame width=%d, height=%d, secondary width=%d, secondary height=%d, len=%d\n",
                static_cast<int>(frame.width), static_cast<int>(frame.height), static_cast<int>(frame.secondaryWidth),
                static_cast<int>(frame.secondaryHeight), static_cast<int>(frame.length));
        if (load(self->stop) == 0) zorb_timer_sleep(1000);
        const bool settingsTurn = first || wanted % 60 == 0 || wanted % 61 == 0;
        if (settingsTurn) {
            const uint64_t exposure = static_cast<uint64_t>(int64_t{20000000} + 3 * (wanted % 2));
            r = deviceCall(&camera_device_ops::SetExposureAndGain, exposure, 100u);
            if (r != 0) mox_log(kLogLevel, kSource, __LINE__, "Setting exposure and gain failed with error %d", r);
        }
        CameraDeviceBinding* device = deviceBinding();
        if (device && *reinterpret_cast<const uint8_t*>(device->deviceInstance) >= 4)
            mox_log(kLogLevel, kSource, __LINE__, "GetFrame for frame %d, gain=%u", frame.frameNumber, frame.gain);
        if (frame.width == 416 || frame.width == 800) {
            r = frame.width == 416 ? deviceCall(&camera_device_ops::SetCropRegion, 0u, 5u, 200u, 200u, 0u, 213u, 200u, 200u)
                                   : deviceCall(&camera_device_ops::SetCropRegion, 0u, 0u, 400u, 400u, 0u, 400u, 400u, 400u);
            if (r == MOX_CAM_API_NOT_SUPPORTED)
                mox_log(kLogLevel, kSource, __LINE__, "SetCropRegion() API is unsupported.");
            else if (r != 0)
                mox_log(kLogLevel, kSource, __LINE__, "Setting crop region failed with error %d", r);
        }
        if (settingsTurn) {
            const float gamma = static_cast<float>(static_cast<double>(0.7f) + 0.1 * (wanted % 2));
            r = deviceCall(&camera_device_ops::SetGammaCorrectionValue, gamma);
            if (r == MOX_CAM_API_NOT_SUPPORTED)
                mox_log(kLogLevel, kSource, __LINE__, "SetGammaValue() API is unsupported.");
            else if (r != 0)
                mox_log(kLogLevel, kSource, __LINE__, "Setting gamma failed with error %d", r);
        }
        GazerResultElement element;
        buildElement(frame, &element);
        r = deviceCall(&camera_device_ops::ReleaseFrame, wanted);
        if (r >= 0) mox_log(kLogLevel, kSource, __LINE__, "gazer_sample_receiver: releaseFrame for frame %d succeeded\n", wanted);
        else mox_log(kLogLevel, kSource, __LINE__, "gazer_sample_receiver: releaseFrame failed\n");
        ++wanted;
        r = clientCall(&camera_client_ops::WriteRingBufferData, 2, static_cast<const void*>(&element),
                       static_cast<uint32_t>(sizeof element));
        if (r != 0) mox_log(kLogLevel, kSource, __LINE__, "gazer_sample_receiver: error updating ring buffer: %d", r);
        first = false;
    }
    mox_log(kLogLevel, kSource, __LINE__, "gazer_sample_receiver: exiting thread");
    store(self->running, 0);
}

int client_notify_callback(void* context, int notification, const void* payload, uint32_t payload_length) {
    mox_log(kLogLevel, kSource, __LINE__, "client notify callback: notify: %d ; context: %p\n", notification, context);
    if (notification != MOX_CAM_NOTIFY_STATE_CHANGE) {
        mox_log(kLogLevel, kSource, __LINE__, "received wrong status %d", notification);
        return 0;
    }
    if (payload_length != sizeof(moxservice_camera_client_state_change_notify_payload_t)) {
        mox_log(kLogLevel, kSource, __LINE__,
                "wrong payload size moxservice_camera_client_state_change_notify_payload_t=%d payload_length=%d\n",
                static_cast<int>(sizeof(moxservice_camera_client_state_change_notify_payload_t)),
                static_cast<int>(payload_length));
        return 0;
    }
    moxservice_camera_client_state_change_notify_payload_t notify;
    std::memcpy(&notify, payload, sizeof notify);
    mox_log(kLogLevel, kSource, __LINE__, "client notify.new_state %d, notify.previous_state %d\n", notify.new_state,
            notify.previous_state);
    if (notify.new_state == MOXCAMERA_CLIENT_DISCONNECTED) {
        mox_log(kLogLevel, kSource, __LINE__, "received client notification MOXCAMERA_CLIENT_DISCONNECTED, unlocking mutex\n");
        if (notify.previous_state != MOXCAMERA_CLIENT_DISCONNECTED) zorb_signal_set(&notifCtx.signal, GAZER_SIGNAL_DETACH);
    }
    return 0;
}

int camera_notify_callback(void* context, int notification, const void* payload, uint32_t payload_length) {
    mox_log(kLogLevel, kSource, __LINE__, "notify callback: notify: %d ; context: %p\n", notification, context);
    if (notification != MOX_CAM_NOTIFY_STATE_CHANGE) {
        mox_log(kLogLevel, kSource, __LINE__, "received wrong status %d", notification);
        return 0;
    }
    if (payload_length != sizeof(moxservice_camera_device_state_change_notify_payload_t)) {
        mox_log(kLogLevel, kSource, __LINE__,
                "wrong payload size moxservice_camera_device_state_change_notify_payload_t=%d payload_length=%d\n",
                static_cast<int>(sizeof(moxservice_camera_device_state_change_notify_payload_t)),
                static_cast<int>(payload_length));
        return 0;
    }
    moxservice_camera_device_state_change_notify_payload_t notify;
    std::memcpy(&notify, payload, sizeof notify);
    mox_log(kLogLevel, kSource, __LINE__, "camera notify.new_state %d, notify.previous_state %d\n", notify.new_state,
            notify.previous_state);
    if (notify.new_state == MOXCAMERA_CAMERA_STOPPING) {
        mox_log(kLogLevel, kSource, __LINE__, "received client notification MOXCAMERA_CAMERA_STOPPING- sending notification\n");
        if (notify.previous_state != MOXCAMERA_CAMERA_STOPPING) zorb_signal_set(&notifCtx.signal, GAZER_SIGNAL_STOP);
    }
    return 0;
}

}  // extern "C"
