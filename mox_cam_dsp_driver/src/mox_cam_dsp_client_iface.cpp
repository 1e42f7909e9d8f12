// The in-process interface: the client and device operation tables and their
// instances, the operations on camera clients, camera state and frame numbers,
// callbacks, result rings and the control requests (exposure and gain, crop
// region, gamma) written into a camera's control area.
#include "mox_cam_dsp_driver_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

const char* const kSource = MOX_CAM_IFACE_SOURCE;
// Added to the time when the pseudo-random generator is reseeded.
const unsigned kReseedOffset = 0x4D43u;
const uint32_t kCheckMultiplierLow = 0x9E3779B1u;
const uint32_t kCheckMultiplierHigh = 0x85EBCA77u;

const char* const kCameraStateNames[8] = {
    "MOXCAMERA_CAMERA_STATUS_MAX", "MOXCAMERA_CAMERA_CLIENT_DISCONNECTED", "MOXCAMERA_CAMERA_INITIALISING",
    "MOXCAMERA_CAMERA_READY",      "MOXCAMERA_CAMERA_STARTING",           "MOXCAMERA_CAMERA_STARTED",
    "MOXCAMERA_CAMERA_STOPPING",   "MOXCAMERA_CAMERA_ERROR"};

const char* const kResultNames[12] = {
    "MOX_CAM_DEVICE_ERROR",         "MOX_CAM_DEVICE_DETACHING",      "MOX_CAM_DEVICE_STOPPING",
    "MOX_CAM_DEVICE_NOT_STARTED",   "MOX_CAM_DROPPED_FRAMENUMBER",   "MOX_CAM_FUTURE_FRAMENUMBER",
    "MOX_CAM_EXPIRED_FRAMENUMBER",  "MOX_CAM_INVALID_PARAM",         "MOX_CAM_API_NOT_SUPPORTED",
    "MOX_CAM_CALLBACK_NOT_SUPPORTED", "MOX_CAM_ERROR",               "MOX_CAM_SUCCESS"};

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Two pseudo-random results: the first in the high half.
uint64_t nonce() {
    const uint64_t high = static_cast<uint32_t>(std::rand());
    const uint64_t low = static_cast<uint32_t>(std::rand());
    return high << 32 | low;
}

uint64_t keyValueOf(MoxCamDrvPls* pls, int32_t clientId) {
    zorb_mutex_lock(&pls->clientsLock);
    const uint64_t value = pls->clients[clientId].keyValue;
    zorb_mutex_unlock(&pls->clientsLock);
    return value;
}

// The checks every control request makes before it is written: MOX_CAM_SUCCESS
// or the refusal's code, after its log line.
struct ControlTexts {
    const char* unavailable;
    const char* noState;
    const char* unauthorized;
};

int controlAllowed(CameraDeviceHandle* device, MoxCamDrvPls* pls, const ControlTexts& t) {
    CameraRecord* cam = device->camera;
    if (mox_cam_load(cam->ringBufferId) == -1 || mox_cam_load(cam->numFrameBuffers) == 0) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "%s", t.unavailable);
        return MOX_CAM_ERROR;
    }
    if (!pls) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "%s", t.noState);
        return MOX_CAM_ERROR;
    }
    zorb_mutex_lock(&cam->recordLock);
    const bool protectedClient = cam->controlProtected[device->clientId] != 0;
    zorb_mutex_unlock(&cam->recordLock);
    if (protectedClient) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "%s", t.unauthorized);
        return MOX_CAM_ERROR;
    }
    return MOX_CAM_SUCCESS;
}

// Gives the request of the handle's client its nonce and check value (over the
// request's values as words) and writes it into the control queue at header: the
// slot index, or -1 after the log when the control area cannot hold the queue.
template <class Request>
int publishControl(CameraDeviceHandle* device, MoxCamDrvPls* pls, uint32_t header, Request& request,
                   const uint32_t* words, uint32_t count, int invalidateSlot, const char* operation) {
    request.nonce = nonce();
    request.check = mox_cam_control_check_value(keyValueOf(pls, device->clientId), request.nonce, words, count);
    const int index = mox_cam_control_publish(pls, device->camera, header, &request, sizeof request, invalidateSlot);
    if (index < 0)
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "%s error: the camera control area does not hold this queue",
                operation);
    return index;
}

}  // namespace

extern "C" {

uint64_t mox_cam_control_check_value(uint64_t key_value, uint64_t nonce_value, const uint32_t* words, uint32_t count) {
    if (key_value == 0) return 0;
    uint32_t low = static_cast<uint32_t>(key_value) ^ static_cast<uint32_t>(nonce_value);
    uint32_t high = static_cast<uint32_t>(key_value >> 32) ^ static_cast<uint32_t>(nonce_value >> 32);
    for (uint32_t i = 0; i < count; ++i) {
        low = (low ^ words[i]) * kCheckMultiplierLow;
        high = (high ^ words[i]) * kCheckMultiplierHigh;
    }
    return static_cast<uint64_t>(high) << 32 | low;
}

int mox_cam_is_hex_key(const char* key) {
    if (key[0] == '\0') return 0;
    for (const char* c = key; *c != '\0'; ++c)
        if (!isHexDigit(*c)) return 0;
    return 1;
}

const char* mox_cam_result_name(int result) {
    return result >= MOX_CAM_DEVICE_ERROR && result <= MOX_CAM_SUCCESS ? kResultNames[result - MOX_CAM_DEVICE_ERROR]
                                                                       : "unknown";
}

const char* mox_cam_camera_state_name(uint8_t state) {
    const unsigned index = (state + 1u) % 256u;
    return index < 8 ? kCameraStateNames[index] : "unknown";
}

const char* showClientState(int state) {
    if (state == MOXCAMERA_CLIENT_DISCONNECTED) return "MOXCAMERA_CLIENT_DISCONNECTED";
    if (state == MOXCAMERA_CLIENT_CONNECTED) return "MOXCAMERA_CLIENT_CONNECTED";
    return "unknown";
}

CameraClientRecord* CreateWithKey(const char* key) {
    mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "CreateWithKey called");
    if (!key) return nullptr;
    MoxCamDrvPls* pls = mox_cam_state();
    if (!pls) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                "CreateWithKey error: mox_cam_dsp_driver environment is not set, make sure CreateWithKey is invoked "
                "first on the APPS");
        return nullptr;
    }
    // No client holds such a key; refused before any comparison.
    if (!mox_cam_is_hex_key(key)) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "CreateWithKey error: the key is empty or not hexadecimal");
        return nullptr;
    }
    CameraClientRecord* found = nullptr;
    zorb_mutex_lock(&pls->clientsLock);
    CameraClientRecord* match = nullptr;
    for (CameraClientRecord& client : pls->clients) {
        if (client.szPrivilegeKey && std::strcmp(client.szPrivilegeKey, key) == 0) {
            match = &client;
            break;
        }
    }
    if (!match) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "CreateWithKey error: key not found");
    } else if (match->dsp_in_use) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "CreateWithKey client_num %d already in use", match->client_id);
    } else {
        match->dsp_in_use = 1;
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "CreateWithKey found client_num %d", match->client_id);
        found = match;
    }
    zorb_mutex_unlock(&pls->clientsLock);
    return found;
}

void Destroy(CameraClientRecord* client) {
    mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "Destroy called for client %p", static_cast<void*>(client));
    if (!client) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "Destroy: client is NULL");
        return;
    }
    MoxCamDrvPls* pls = mox_cam_state();
    if (!pls) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "Destroy: moxCamDrvPls is NULL");
        return;
    }
    zorb_mutex_lock(&pls->clientsLock);
    client->dsp_in_use = 0;
    zorb_mutex_unlock(&pls->clientsLock);
}

CameraDeviceHandle* AttachCamera(CameraClientRecord* client, const char* camera_name) {
    mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "AttachCamera Entry");
    if (!client) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "AttachCamera failed - cam_client is NULL");
        return nullptr;
    }
    const int32_t clientId = client->client_id;
    if (clientId < 0 || clientId >= MOX_MAX_CAMERA_CLIENTS) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "AttachCamera failed - invalid client_id %d", clientId);
        return nullptr;
    }
    MoxCamDrvPls* pls = mox_cam_state();
    if (!pls) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                "AttachCamera error: mox_cam_dsp_driver environment is not set, make sure CreateWithKey and AttachCamera "
                "are invoked first on the APPS");
        return nullptr;
    }
    CameraRecord* cam = nullptr;
    for (CameraRecord& candidate : pls->cameras) {
        zorb_mutex_lock(&candidate.recordLock);
        if (camera_name && candidate.szCameraName && std::strcmp(candidate.szCameraName, camera_name) == 0) {
            cam = &candidate;  // its lock stays held
            break;
        }
        zorb_mutex_unlock(&candidate.recordLock);
    }
    if (!cam) {
        std::srand(static_cast<unsigned>(std::time(nullptr)) + kReseedOffset);
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                "AttachCamera failed for camera \"%s\" and client_id %d - this camera has no context in this DSP process",
                camera_name ? camera_name : "", clientId);
        return nullptr;
    }
    CameraDeviceHandle* device = nullptr;
    if (cam->dspClientInUse[clientId]) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                "AttachCamera cannot attach to camera %s from client_id %d: client_id already attached to this camera!",
                cam->szCameraName, clientId);
    } else if (!(device = static_cast<CameraDeviceHandle*>(std::calloc(1, sizeof(CameraDeviceHandle))))) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "AttachCamera out of memory!");
    } else {
        cam->dspClientInUse[clientId] = 1;
        device->clientId = clientId;
        device->camera = cam;
        zorb_sem_init(&device->getFrameSem, 1);
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "AttachCamera succeeded for camera \"%s\" and client_id %d, isMaster=%s",
                cam->szCameraName, clientId, cam->controlProtected[clientId] == 0 ? "TRUE" : "FALSE");
    }
    zorb_mutex_unlock(&cam->recordLock);
    return device;
}

int InitRingBufferData(CameraClientRecord* /*client*/, int32_t ring_index) {
    MoxCamDrvPls* pls = mox_cam_state();
    if (!pls) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "WriteRingBufferData: moxCamDrvPls is NULL");
        return MOX_CAM_INVALID_PARAM;
    }
    return mox_cam_result_ring_init(pls, ring_index);
}

int WriteRingBufferData(CameraClientRecord* /*client*/, int32_t ring_index, const void* data, uint32_t length) {
    if (!data) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "WriteRingBufferData:invalid buffer");
        return MOX_CAM_INVALID_PARAM;
    }
    MoxCamDrvPls* pls = mox_cam_state();
    if (!pls) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "WriteRingBufferData: moxCamDrvPls is NULL");
        return MOX_CAM_INVALID_PARAM;
    }
    return mox_cam_result_ring_write(pls, ring_index, data, length);
}

int RegisterForClientNotification(CameraClientRecord* client, int notification, mox_cam_notify_callback callback,
                                  void* context) {
    if (notification != MOX_CAM_NOTIFY_STATE_CHANGE) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "RegisterForClientNotification: invalid notification");
        return MOX_CAM_INVALID_PARAM;
    }
    MoxCamDrvPls* pls = mox_cam_state();
    if (!pls) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "RegisterForClientNotification: moxCamDrvPls is NULL");
        return MOX_CAM_INVALID_PARAM;
    }
    if (!client) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "RegisterForClientNotification: client is NULL");
        return MOX_CAM_INVALID_PARAM;
    }
    zorb_mutex_lock(&pls->clientsLock);
    client->clientNotifyFn = callback;
    client->clientNotifyCtx = context;
    zorb_mutex_unlock(&pls->clientsLock);
    return MOX_CAM_SUCCESS;
}

int GetCameraState(CameraDeviceHandle* device, uint8_t* state) {
    if (!device || !state) return MOX_CAM_INVALID_PARAM;
    CameraRecord* cam = device->camera;
    *state = mox_cam_load(cam->cameraState);
    const char* name = mox_cam_load(cam->szCameraName);
    mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "GetCameraState camera %s state %s", name ? name : "",
            mox_cam_camera_state_name(*state));
    return MOX_CAM_SUCCESS;
}

int GetCurrentFrameNumber(CameraDeviceHandle* device, int32_t* frame_number) {
    if (!device || !frame_number) return MOX_CAM_INVALID_PARAM;
    CameraRecord* cam = device->camera;
    int result = MOX_CAM_DEVICE_NOT_STARTED;
    zorb_mutex_lock(&cam->recordLock);
    const uint8_t state = mox_cam_load(cam->cameraState);
    if (state == MOXCAMERA_CAMERA_STARTING || state == MOXCAMERA_CAMERA_STARTED) {
        *frame_number = mox_cam_load(cam->frameNumber);
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "GetCurrentFrameNumber = %d, camera=%p, camDevice=%p", *frame_number,
                static_cast<void*>(cam), static_cast<void*>(device));
        if (*frame_number != -1) result = MOX_CAM_SUCCESS;
    }
    zorb_mutex_unlock(&cam->recordLock);
    return result;
}

int SetExposureAndGain(CameraDeviceHandle* device, uint64_t exposure, uint32_t gain) {
    if (!device) return MOX_CAM_INVALID_PARAM;
    MoxCamDrvPls* pls = mox_cam_state();
    static const ControlTexts kTexts = {
        "SetExposureAndGain error: camera device ringBuffer or frame buffers not available",
        "SetExposureAndGain: moxCamDrvPls is NULL", "SetExposureAndGain: not authorized"};
    const int allowed = controlAllowed(device, pls, kTexts);
    if (allowed != MOX_CAM_SUCCESS) return allowed;
    ExposureGainRequest request = {};
    request.exposure = exposure;
    request.gain = gain;
    const uint32_t words[3] = {static_cast<uint32_t>(exposure), static_cast<uint32_t>(exposure >> 32), gain};
    const int index =
        publishControl(device, pls, MOX_CAM_CONTROL_EXPOSURE, request, words, 3, 0, "SetExposureAndGain");
    if (index < 0) return MOX_CAM_ERROR;
    mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "Setting exposure %llu, gain %d at index %d",
            static_cast<unsigned long long>(exposure), static_cast<int>(gain), index);
    return MOX_CAM_SUCCESS;
}

int SetCropRegion(CameraDeviceHandle* device, uint32_t l_top, uint32_t l_left, uint32_t l_width, uint32_t l_height,
                  uint32_t r_top, uint32_t r_left, uint32_t r_width, uint32_t r_height) {
    if (!device) return MOX_CAM_INVALID_PARAM;
    MoxCamDrvPls* pls = mox_cam_state();
    static const ControlTexts kTexts = {"SetCropRegion error: camera device ringBuffer or frame buffers not available",
                                        "SetCropRegion: moxCamDrvPls is NULL", "SetCropRegion: not authorized"};
    const int allowed = controlAllowed(device, pls, kTexts);
    if (allowed != MOX_CAM_SUCCESS) return allowed;
    CameraRecord* cam = device->camera;
    const uint32_t w = cam->sensorWidth;
    const uint32_t h = cam->sensorHeight;
    if (w == 0 || h == 0) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "SetCropRegion: not supported for this camera");
        return MOX_CAM_API_NOT_SUPPORTED;
    }
    // Compared without overflow: each extent against the room its start leaves,
    // the areas in 64 bits.
    const bool invalid = l_left >= w || r_left >= w || l_top >= h || r_top >= h || l_width > w - l_left ||
                         r_width > w - r_left || l_height > h - l_top || r_height > h - r_top ||
                         uint64_t{l_width} * l_height + uint64_t{r_width} * r_height > uint64_t{w} * h;
    if (invalid) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                "SetCropRegion error: invalid parameters fw=%d fh=%d lt=%d ll=%d lw=%d lh=%d rt=%d rl=%d rw=%d rh=%d",
                static_cast<int>(w), static_cast<int>(h), static_cast<int>(l_top), static_cast<int>(l_left),
                static_cast<int>(l_width), static_cast<int>(l_height), static_cast<int>(r_top), static_cast<int>(r_left),
                static_cast<int>(r_width), static_cast<int>(r_height));
        return MOX_CAM_INVALID_PARAM;
    }
    CropRegionRequest request = {l_top, l_left, l_width, l_height, r_top, r_left, r_width, r_height, 0, 0};
    const uint32_t words[8] = {l_top, l_left, l_width, l_height, r_top, r_left, r_width, r_height};
    if (publishControl(device, pls, MOX_CAM_CONTROL_CROP, request, words, 8, 1, "SetCropRegion") < 0)
        return MOX_CAM_ERROR;
    mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
            "SetCropRegion l_top=%d, l_left=%d, l_width=%d, l_height=%d, l_top=%d, l_left=%d, l_width=%d, l_height=%d",
            static_cast<int>(l_top), static_cast<int>(l_left), static_cast<int>(l_width), static_cast<int>(l_height),
            static_cast<int>(r_top), static_cast<int>(r_left), static_cast<int>(r_width), static_cast<int>(r_height));
    return MOX_CAM_SUCCESS;
}

int RegisterForCameraNotification(CameraDeviceHandle* device, int notification, mox_cam_notify_callback callback,
                                  void* context) {
    if (notification != MOX_CAM_NOTIFY_STATE_CHANGE) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "RegisterForCameraNotification: invalid notification");
        return MOX_CAM_INVALID_PARAM;
    }
    if (!mox_cam_state()) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "RegisterForCameraNotification: moxCamDrvPls is NULL");
        return MOX_CAM_INVALID_PARAM;
    }
    if (!device) return MOX_CAM_INVALID_PARAM;
    CameraRecord* cam = device->camera;
    zorb_mutex_lock(&cam->recordLock);
    cam->notifyFn[device->clientId] = callback;
    cam->notifyCtx[device->clientId] = context;
    zorb_mutex_unlock(&cam->recordLock);
    return MOX_CAM_SUCCESS;
}

int SetGammaCorrectionValue(CameraDeviceHandle* device, float gamma) {
    if (!device) return MOX_CAM_INVALID_PARAM;
    MoxCamDrvPls* pls = mox_cam_state();
    static const ControlTexts kTexts = {
        "SetGammaCorrectionValue error: camera device ringBuffer or frame buffers not available",
        "SetGammaCorrectionValue: moxCamDrvPls is NULL", "SetGammaCorrectionValue: not authorized"};
    const int allowed = controlAllowed(device, pls, kTexts);
    if (allowed != MOX_CAM_SUCCESS) return allowed;
    GammaRequest request = {};
    request.gamma = gamma;
    uint32_t bits = 0;
    std::memcpy(&bits, &gamma, sizeof bits);
    if (publishControl(device, pls, MOX_CAM_CONTROL_GAMMA, request, &bits, 1, 0, "SetGammaCorrectionValue") < 0)
        return MOX_CAM_ERROR;
    mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "Setting Gamma Correction Value: %f ", static_cast<double>(gamma));
    return MOX_CAM_SUCCESS;
}

namespace {

const camera_client_ops kClientOps = [] {
    camera_client_ops ops = {};
    ops.Destroy = Destroy;
    ops.AttachCamera = AttachCamera;
    ops.CreateWithKey = CreateWithKey;
    ops.InitRingBufferData = InitRingBufferData;
    ops.WriteRingBufferData = WriteRingBufferData;
    ops.RegisterForClientNotification = RegisterForClientNotification;
    return ops;
}();

const camera_device_ops kDeviceOps = [] {
    camera_device_ops ops = {};
    ops.DetachCamera = DetachCamera;
    ops.GetCameraState = GetCameraState;
    ops.GetCurrentFrameNumber = GetCurrentFrameNumber;
    ops.SetExposureAndGain = SetExposureAndGain;
    ops.GetFrame = GetFrame;
    ops.ReleaseFrame = ReleaseFrame;
    ops.SetCropRegion = SetCropRegion;
    ops.RegisterForCameraNotification = RegisterForCameraNotification;
    ops.SetGammaCorrectionValue = SetGammaCorrectionValue;
    return ops;
}();

const mox_camera_client_instance mCameraClientInstance = {MOX_CAM_INTERFACE_VERSION, &kClientOps};
const mox_camera_device_instance mCameraDeviceInstance = {MOX_CAM_INTERFACE_VERSION, &kDeviceOps};

}  // namespace

const mox_camera_client_instance* getMoxCameraClientInstance(void) { return &mCameraClientInstance; }

const mox_camera_device_instance* getMoxCameraDeviceInstance(void) { return &mCameraDeviceInstance; }

}  // extern "C"
