// What the camera driver's sources share beyond the public headers: the
// per-process state record with its camera-client, camera and ring records, the
// module-wide flags and locks, and the steps one part of the driver calls in
// another.
#ifndef MOX_CAM_DSP_DRIVER_INTERNAL_H
#define MOX_CAM_DSP_DRIVER_INTERNAL_H

#include "mox_dsp_driver/DTrace.h"
#include "mox_cam_dsp_driver/mox_cam_dsp_client_iface.h"
#include "mox_cam_dsp_driver/mox_cam_dsp_driver.h"
#include "mox_dsp_driver/mox_dsp_driver_common.h"
#include "mox_dsp_driver/mox_dsp_driver_log.h"

#include "zorb.h"
#include "zorb_sync.h"

#include <stddef.h>
#include <stdint.h>

#define STACK_SIZE 16384
#define MOX_CAM_LISTENER_PRIORITY 90
#define MOX_CAM_LAYOUT_WORDS 7
#define MOX_CAM_TRACE_CAPACITY 2048
#define MOX_CAM_FRAME_ELEMENT_SIZE 512
#define MOX_CAM_MAILBOX_DEPTH 2

/* Log source names. */
#define MOX_CAM_IMP_SOURCE "mox_cam_dsp_driver_imp"
#define MOX_CAM_IFACE_SOURCE "mox_cam_dsp_client_iface"

/* Log levels: step checks, enter/exit traces, information and errors. */
#define MOX_CAM_LOG_STEP 0
#define MOX_CAM_LOG_TRACE 2
#define MOX_CAM_LOG_INFO 3

/* Mailbox names: 8 bytes, the little-endian words {ring id << 16 | kind, listener
 * pid}. Both ends know only the ring id and the listener pid, so the kind in the
 * low 16 bits of the first word tells a slot's frame mailbox (0) from its state
 * mailbox (1). */
#define MOX_CAM_MAILBOX_FRAME 0u
#define MOX_CAM_MAILBOX_STATE 1u

/* Sent into a listener's own mailbox to wake it when it is stopped: no 32-bit
 * frame number or state sign-extends to it, so a listener never takes it for one. */
#define MOX_CAM_LISTENER_WAKE 0x8000000000000000ull

struct CameraClientRecord {
    int32_t client_id; /* -1: free */
    char* szPrivilegeKey;
    uint64_t keyValue;
    uint8_t dsp_in_use;
    uint8_t apps_active;
    mox_cam_notify_callback clientNotifyFn;
    void* clientNotifyCtx;
};

/* One listener thread of a camera. stopping marks a stop in progress, so that a
 * second stop waits for the first instead of joining the thread twice. */
typedef struct CameraListener {
    void* stack;
    zorb_thread_t thread; /* 0: none */
    uint32_t stop;
    uint32_t stopping;
    uint64_t mailbox; /* the mailbox it receives on, 0 until found */
} CameraListener;

typedef struct CameraRecord {
    char* szCameraName; /* null: unbound */
    zorb_mutex_t recordLock;
    zorb_mutex_t frameLock;
    zorb_cond_t frameCond;
    zorb_mutex_t buffersLock;
    zorb_cond_t buffersCond;
    uint8_t framesAvailable;
    int32_t listenerPid;
    CameraListener frameListener;
    CameraListener stateListener;
    int64_t bcstPid[MOX_MAX_CAMERA_CLIENTS]; /* -1: free */
    uint64_t bcstStateMailbox[MOX_MAX_CAMERA_CLIENTS];
    uint64_t bcstFrameMailbox[MOX_MAX_CAMERA_CLIENTS];
    int32_t frameNumber;
    uint8_t* frameBufferAddr[MOX_CAM_MAX_FRAME_BUFFERS];
    uint32_t frameBufferSize;
    int32_t numFrameBuffers;
    int32_t ringBufferId; /* -1: unbound */
    uint8_t cameraState;
    mox_cam_notify_callback notifyFn[MOX_MAX_CAMERA_CLIENTS];
    void* notifyCtx[MOX_MAX_CAMERA_CLIENTS];
    uint32_t sensorWidth;
    uint32_t sensorHeight;
    uint8_t dspClientInUse[MOX_MAX_CAMERA_CLIENTS];
    uint8_t controlProtected[MOX_MAX_CAMERA_CLIENTS];
    uint8_t appsActive[MOX_MAX_CAMERA_CLIENTS];
    uint8_t notifierInUse;
    uint8_t producerInUse;
    IDTrace* piTrace;
} CameraRecord;

typedef struct RingBufferEntry {
    uint64_t vapps;
    uint64_t vaxpu; /* 0: unmapped */
    ring_buffer_layout layout; /* the seven words as received; fd MOX_NO_LAYOUT when none */
} RingBufferEntry;

typedef struct MoxCamDrvPls {
    uint32_t teardownFlag;
    CameraClientRecord clients[MOX_MAX_CAMERA_CLIENTS];
    CameraRecord cameras[MOX_CAM_NUM_CAMERAS];
    RingBufferEntry rings[_RING_BUFFER_MAX];
    zorb_mutex_t clientsLock;
    uint8_t tracingEnabled;
    uint8_t* health_ptr;
    uint32_t constructedMarker;
} MoxCamDrvPls;

struct CameraDeviceHandle {
    int32_t clientId;
    CameraRecord* camera;
    uint32_t detaching;
    uint32_t reserved;
    zorb_sem_t getFrameSem; /* count 1: serialises GetFrame on the handle */
};

#ifdef __cplusplus
extern "C" {
#endif

/* The state of this process; null while there is none. */
extern MoxCamDrvPls* moxCamDrvPls;

/* Module-wide flags and locks. */
extern uint8_t mox_cam_initDone;
extern uint8_t mox_cam_deinitRunning;
extern uint8_t mox_cam_deinitDone;
extern uint32_t mox_cam_forwardBlockWord;
extern zorb_mutex_t mox_cam_stateLock;
extern zorb_mutex_t mox_cam_cameraTeardownLock;

int mox_cam_dsp_driver_pls_ctor(void* context, void* record);
void mox_cam_dsp_driver_pls_dtor(void* record);

/* The step checks methods on a camera start with: a state, (a client id -1 to
 * 15,) a camera ring id 17-21. True when all passed. */
int mox_cam_check_camera_call(MoxCamDrvPls* pls, int32_t ring_buffer_id);
int mox_cam_check_camera_client_call(MoxCamDrvPls* pls, int32_t camera_client_id, int32_t ring_buffer_id);

/* Cameras. */
int mox_cam_dsp_driver_cameraDevice_init(CameraRecord* cam, int32_t ring_buffer_id, const char* name,
                                         int32_t apps_pid, int32_t camera_client_id, uint32_t width,
                                         uint32_t height, uint8_t control_protected);
/* Unbinds the camera once no user remains (or unconditionally while the process
 * tears down). */
void mox_cam_dsp_driver_cameraDevice_deinit(CameraRecord* cam);
/* The same teardown, unconditional: the module's deinit runs it so that no
 * listener outlives the camera's locks. */
void mox_cam_dsp_driver_cameraDevice_teardown(CameraRecord* cam, int force);
/* The trace instance a camera gets while tracing is on; -1 when it cannot be made. */
int mox_cam_dsp_driver_cameraDevice_trace(CameraRecord* cam);
void mox_cam_dsp_driver_cameraDevice_release_trace(CameraRecord* cam);

/* Rings and frame buffers. */
int mox_cam_dsp_driver_cameraDevice_unmapFrameBuffers(CameraRecord* cam);
/* The same, given up (result -1, nothing unmapped) once *abandon is set while it
 * waits for the teardown lock: a listener being stopped leaves the unmapping to the
 * teardown that stops it. */
int mox_cam_dsp_driver_cameraDevice_unmapFrameBuffersUnless(CameraRecord* cam, const uint32_t* abandon);
/* Addresses 0, no descriptor (-1), size 0. */
void mox_cam_reset_ring(RingBufferEntry* ring);
/* The ring entry of a ring id 0-21, null for any other id. */
RingBufferEntry* mox_cam_ring(MoxCamDrvPls* pls, int32_t ring_buffer_id);
/* Element i of the camera's frame ring, null when its ring is unmapped or the
 * element lies beyond the mapping. */
FrameRingElement* mox_cam_frame_element(MoxCamDrvPls* pls, CameraRecord* cam, uint32_t index);
/* The address of count slots of a control queue (header at offset header of the
 * control area) and the number of slots to use, or null when the control area's
 * layout cannot hold the queue. */
uint8_t* mox_cam_control_queue(MoxCamDrvPls* pls, CameraRecord* cam, uint32_t header, uint32_t* slots);
/* Publishes one request of size bytes in the queue: its slot index, or -1. */
int mox_cam_control_publish(MoxCamDrvPls* pls, CameraRecord* cam, uint32_t header, const void* request,
                            uint32_t size, int invalidate_slot);
/* Client result rings (ring index 1: ring id 0, 2: ring id 6): MOX_CAM_SUCCESS or
 * MOX_CAM_INVALID_PARAM (after the log). */
int mox_cam_result_ring_init(MoxCamDrvPls* pls, int32_t ring_index);
int mox_cam_result_ring_write(MoxCamDrvPls* pls, int32_t ring_index, const void* data, uint32_t length);

/* Notification. */
int mox_cam_dsp_driver_notify_camera_frame_priv(CameraRecord* cam, int32_t frame_number);
int mox_cam_dsp_driver_notify_camera_state_priv(CameraRecord* cam, uint8_t state);
int mox_cam_dsp_driver_cameraDevice_startListener(CameraRecord* cam, CameraListener* listener,
                                                  void (*fn)(void*));
int mox_cam_dsp_driver_cameraDevice_stopListener(CameraRecord* cam, CameraListener* listener);
void camera_frame_listener(void* camera);
void camera_state_listener(void* camera);
/* The listener threads' name: the camera name cut to 15 characters and as much of
 * "_listen" as still fits in 15. */
void mox_cam_listener_name(const char* camera_name, char out[ZORB_THREAD_NAME_LEN]);
/* The 8-byte mailbox name of a camera's frame or state mailboxes. */
void mox_cam_mailbox_name(int32_t ring_buffer_id, int32_t listener_pid, uint32_t kind, char out[8]);
/* Calls every registered camera callback with {new, old}; recordLock held. */
void mox_cam_call_camera_callbacks(CameraRecord* cam, uint8_t new_state, uint8_t old_state);
void mox_cam_broadcast_frame(CameraRecord* cam);

/* The health record and its camera sections; null without a health record (and,
 * for a section, for a ring id outside 17-21). */
uint8_t* mox_cam_health(MoxCamDrvPls* pls);
uint8_t* mox_cam_health_section(MoxCamDrvPls* pls, int32_t ring_buffer_id);
void mox_cam_health_store32(uint8_t* at, uint32_t value);
void mox_cam_health_count(uint8_t* health, uint32_t counter, uint32_t flush_from);

/* Data-cache maintenance of shared memory: flush after writing, invalidate
 * before reading. */
void mox_cam_flush(const void* address, size_t size);
void mox_cam_invalidate(const void* address, size_t size);

/* Control-request check value (see mox_cam_dsp_client_iface.cpp). */
uint64_t mox_cam_control_check_value(uint64_t key_value, uint64_t nonce, const uint32_t* words, uint32_t count);

/* True (1) for a key of one or more hexadecimal digits and nothing else. */
int mox_cam_is_hex_key(const char* key);

/* Log names: of a result code (-11 to 0, else "unknown") and of a camera state. */
const char* mox_cam_result_name(int result);
const char* mox_cam_camera_state_name(uint8_t state);

/* The operations of the two tables. */
CameraClientRecord* CreateWithKey(const char* key);
void Destroy(CameraClientRecord* client);
CameraDeviceHandle* AttachCamera(CameraClientRecord* client, const char* camera_name);
int InitRingBufferData(CameraClientRecord* client, int32_t ring_index);
int WriteRingBufferData(CameraClientRecord* client, int32_t ring_index, const void* data, uint32_t length);
int RegisterForClientNotification(CameraClientRecord* client, int notification, mox_cam_notify_callback callback,
                                  void* context);
void DetachCamera(CameraDeviceHandle* device);
int GetCameraState(CameraDeviceHandle* device, uint8_t* state);
int GetCurrentFrameNumber(CameraDeviceHandle* device, int32_t* frame_number);
int SetExposureAndGain(CameraDeviceHandle* device, uint64_t exposure, uint32_t gain);
int GetFrame(CameraDeviceHandle* device, int32_t* frame_number, int block_mode, int number_mode,
             CameraFrameInfo* frame);
int ReleaseFrame(CameraDeviceHandle* device, int32_t frame_number);
int SetCropRegion(CameraDeviceHandle* device, uint32_t l_top, uint32_t l_left, uint32_t l_width, uint32_t l_height,
                  uint32_t r_top, uint32_t r_left, uint32_t r_width, uint32_t r_height);
int RegisterForCameraNotification(CameraDeviceHandle* device, int notification, mox_cam_notify_callback callback,
                                  void* context);
int SetGammaCorrectionValue(CameraDeviceHandle* device, float gamma);
/* The wait assessment of GetFrame: a result code, *wait and possibly a new wanted
 * number. */
int determine_shared_memory_status(CameraDeviceHandle* device, int32_t* frame_number, int number_mode, int* wait);

/* A copy of the first length bytes (stopping early at a NUL), terminated; null
 * when out of memory. */
char* mox_cam_copy_text(const char* text, uint32_t length);

#ifdef __cplusplus
}

/* Fields read outside their lock are accessed as atomics. */
template <class T>
inline T mox_cam_load(const T& field) {
    return __atomic_load_n(&field, __ATOMIC_SEQ_CST);
}
template <class T, class V>
inline void mox_cam_store(T& field, V value) {
    __atomic_store_n(&field, static_cast<T>(value), __ATOMIC_SEQ_CST);
}

/* The state while it exists. */
inline MoxCamDrvPls* mox_cam_state() { return mox_cam_load(moxCamDrvPls); }

/* A step that must succeed: its text is logged before it, then "passed" or the
 * error, at the step-check level. */
template <class Step>
bool mox_cam_step(const char* source, int line, const char* expression, Step step) {
    mox_log(MOX_CAM_LOG_STEP, source, line, ":info: calling: %s\n", expression);
    if (step()) {
        mox_log(MOX_CAM_LOG_STEP, source, line, ":info: passed: %s\n", expression);
        return true;
    }
    mox_log(MOX_CAM_LOG_STEP, source, line, ":error: %d: %s\n", -1, expression);
    return false;
}

/* The camera of a camera ring id 17-21. */
inline CameraRecord* mox_cam_camera(MoxCamDrvPls* pls, int32_t ring_buffer_id) {
    return &pls->cameras[ring_buffer_id - _RING_BUFFER_STATIC_MAX];
}

inline bool mox_cam_is_camera_ring(int32_t ring_buffer_id) {
    return ring_buffer_id >= _RING_BUFFER_STATIC_MAX && ring_buffer_id < _RING_BUFFER_MAX;
}

/* The step checks most methods start with. */
extern const char* const kMoxCamStateCheck;
extern const char* const kMoxCamRingCheck;
extern const char* const kMoxCamClientCheck;
#endif

#endif
