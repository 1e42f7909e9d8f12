/*
 * The camera driver's in-process interface for DSP modules running in the same
 * DSP process (the eye-tracking sample is one): two operation tables reached
 * through the exported getters, the result codes, the state-change callbacks and
 * their payloads, and the frame record that GetFrame fills. A module claims the
 * camera client the application side created for it (CreateWithKey), attaches to
 * a camera by name (AttachCamera) and uses the device operations on the handle.
 */
#ifndef MOX_CAM_DSP_CLIENT_IFACE_H
#define MOX_CAM_DSP_CLIENT_IFACE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define MOX_CAM_SUCCESS 0
#define MOX_CAM_ERROR (-1)
#define MOX_CAM_CALLBACK_NOT_SUPPORTED (-2)
#define MOX_CAM_API_NOT_SUPPORTED (-3)
#define MOX_CAM_INVALID_PARAM (-4)
#define MOX_CAM_EXPIRED_FRAMENUMBER (-5)
#define MOX_CAM_FUTURE_FRAMENUMBER (-6)
#define MOX_CAM_DROPPED_FRAMENUMBER (-7)
#define MOX_CAM_DEVICE_NOT_STARTED (-8)
#define MOX_CAM_DEVICE_STOPPING (-9)
#define MOX_CAM_DEVICE_DETACHING (-10)
#define MOX_CAM_DEVICE_ERROR (-11)

/* Camera states. */
#define MOXCAMERA_CAMERA_CLIENT_DISCONNECTED 0
#define MOXCAMERA_CAMERA_INITIALISING 1
#define MOXCAMERA_CAMERA_READY 2
#define MOXCAMERA_CAMERA_STARTING 3
#define MOXCAMERA_CAMERA_STARTED 4
#define MOXCAMERA_CAMERA_STOPPING 5
#define MOXCAMERA_CAMERA_ERROR 6
#define MOXCAMERA_CAMERA_STATUS_MAX 255

/* Client states. */
#define MOXCAMERA_CLIENT_DISCONNECTED 0
#define MOXCAMERA_CLIENT_CONNECTED 1

/* The one notification kind: a state change. */
#define MOX_CAM_NOTIFY_STATE_CHANGE 0

/* GetFrame modes. */
#define MOX_CAM_BLOCKING 0
#define MOX_CAM_NON_BLOCKING 1
#define MOX_CAM_NUMBER_NEWEST 0
#define MOX_CAM_NUMBER_EXACT 1

/* The interface version the instance records carry. */
#define MOX_CAM_INTERFACE_VERSION 4

typedef struct moxservice_camera_client_state_change_notify_payload_t {
    uint8_t new_state;
    uint8_t previous_state;
} moxservice_camera_client_state_change_notify_payload_t;

typedef struct moxservice_camera_device_state_change_notify_payload_t {
    uint8_t new_state;
    uint8_t previous_state;
} moxservice_camera_device_state_change_notify_payload_t;

/* Called on the driver's threads; the result is ignored. */
typedef int (*mox_cam_notify_callback)(void* context, int notification, const void* payload,
                                       uint32_t payload_length);

/* Handles: a client handle is the driver's record of the client (its first field
 * the client id); a device handle is made by AttachCamera and ended by
 * DetachCamera. */
typedef struct CameraClientRecord CameraClientRecord;
typedef struct CameraDeviceHandle CameraDeviceHandle;

/* What GetFrame fills. The frame data address is a DSP address; on the DSP it is
 * 32 bits at offset 20, here it is pointer-sized. */
typedef struct CameraFrameInfo {
    int32_t frameNumber;
    uint32_t reserved0;
    uint64_t timestamp;
    uint32_t exposure;
    uint32_t reserved1;
    const uint8_t* data; /* null when the buffer is not mapped in this process */
    uint32_t length;
    uint32_t width;
    uint32_t height;
    uint32_t secondaryWidth;
    uint32_t secondaryHeight;
    uint32_t gain;
} CameraFrameInfo;

#define MOX_CAM_CLIENT_OPS_SLOTS 68
#define MOX_CAM_DEVICE_OPS_SLOTS 77

/* The client table; slots not named are reserved (null) and must not be called. */
typedef struct camera_client_ops {
    void* reserved0;
    void (*Destroy)(CameraClientRecord* client);                                     /* slot 1 */
    void* reserved2;
    CameraDeviceHandle* (*AttachCamera)(CameraClientRecord* client, const char* camera_name); /* 3 */
    CameraClientRecord* (*CreateWithKey)(const char* key);                           /* slot 4 */
    int (*InitRingBufferData)(CameraClientRecord* client, int32_t ring_index);       /* slot 5 */
    int (*WriteRingBufferData)(CameraClientRecord* client, int32_t ring_index, const void* data,
                               uint32_t length);                                     /* slot 6 */
    void* reserved7;
    void* reserved8;
    int (*RegisterForClientNotification)(CameraClientRecord* client, int notification,
                                         mox_cam_notify_callback callback, void* context); /* slot 9 */
    void* reserved[MOX_CAM_CLIENT_OPS_SLOTS - 10];
} camera_client_ops;

/* The device table; slots not named are reserved (null) and must not be called. */
typedef struct camera_device_ops {
    void (*DetachCamera)(CameraDeviceHandle* device);                                /* slot 0 */
    int (*GetCameraState)(CameraDeviceHandle* device, uint8_t* state);               /* slot 1 */
    void* reserved2[7];
    int (*GetCurrentFrameNumber)(CameraDeviceHandle* device, int32_t* frame_number); /* slot 9 */
    int (*SetExposureAndGain)(CameraDeviceHandle* device, uint64_t exposure, uint32_t gain); /* 10 */
    int (*GetFrame)(CameraDeviceHandle* device, int32_t* frame_number, int block_mode, int number_mode,
                    CameraFrameInfo* frame);                                         /* slot 11 */
    int (*ReleaseFrame)(CameraDeviceHandle* device, int32_t frame_number);           /* slot 12 */
    int (*SetCropRegion)(CameraDeviceHandle* device, uint32_t l_top, uint32_t l_left, uint32_t l_width,
                         uint32_t l_height, uint32_t r_top, uint32_t r_left, uint32_t r_width,
                         uint32_t r_height);                                         /* slot 13 */
    int (*RegisterForCameraNotification)(CameraDeviceHandle* device, int notification,
                                         mox_cam_notify_callback callback, void* context); /* slot 14 */
    int (*SetGammaCorrectionValue)(CameraDeviceHandle* device, float gamma);         /* slot 15 */
    void* reserved[MOX_CAM_DEVICE_OPS_SLOTS - 16];
} camera_device_ops;

/* The instance records the getters return: the interface version, then the table.
 * On the DSP the table address is 32 bits at offset 4; here it is pointer-sized. */
typedef struct mox_camera_client_instance {
    uint32_t version;
    const camera_client_ops* ops;
} mox_camera_client_instance;

typedef struct mox_camera_device_instance {
    uint32_t version;
    const camera_device_ops* ops;
} mox_camera_device_instance;

const mox_camera_client_instance* getMoxCameraClientInstance(void);
const mox_camera_device_instance* getMoxCameraDeviceInstance(void);

/* "MOXCAMERA_CLIENT_DISCONNECTED", "MOXCAMERA_CLIENT_CONNECTED" or "unknown". */
const char* showClientState(int state);

#ifdef __cplusplus
}

static_assert(offsetof(camera_client_ops, Destroy) == 1 * sizeof(void*), "client slot 1");
static_assert(offsetof(camera_client_ops, AttachCamera) == 3 * sizeof(void*), "client slot 3");
static_assert(offsetof(camera_client_ops, CreateWithKey) == 4 * sizeof(void*), "client slot 4");
static_assert(offsetof(camera_client_ops, InitRingBufferData) == 5 * sizeof(void*), "client slot 5");
static_assert(offsetof(camera_client_ops, WriteRingBufferData) == 6 * sizeof(void*), "client slot 6");
static_assert(offsetof(camera_client_ops, RegisterForClientNotification) == 9 * sizeof(void*), "client slot 9");
static_assert(sizeof(camera_client_ops) == MOX_CAM_CLIENT_OPS_SLOTS * sizeof(void*), "68 client slots");
static_assert(offsetof(camera_device_ops, GetCameraState) == 1 * sizeof(void*), "device slot 1");
static_assert(offsetof(camera_device_ops, GetCurrentFrameNumber) == 9 * sizeof(void*), "device slot 9");
static_assert(offsetof(camera_device_ops, SetExposureAndGain) == 10 * sizeof(void*), "device slot 10");
static_assert(offsetof(camera_device_ops, GetFrame) == 11 * sizeof(void*), "device slot 11");
static_assert(offsetof(camera_device_ops, ReleaseFrame) == 12 * sizeof(void*), "device slot 12");
static_assert(offsetof(camera_device_ops, SetCropRegion) == 13 * sizeof(void*), "device slot 13");
static_assert(offsetof(camera_device_ops, RegisterForCameraNotification) == 14 * sizeof(void*), "device slot 14");
static_assert(offsetof(camera_device_ops, SetGammaCorrectionValue) == 15 * sizeof(void*), "device slot 15");
static_assert(sizeof(camera_device_ops) == MOX_CAM_DEVICE_OPS_SLOTS * sizeof(void*), "77 device slots");
static_assert(offsetof(CameraFrameInfo, timestamp) == 8 && offsetof(CameraFrameInfo, exposure) == 16 &&
                  offsetof(CameraFrameInfo, data) == 24 && offsetof(CameraFrameInfo, length) == 32 &&
                  offsetof(CameraFrameInfo, gain) == 52 && sizeof(CameraFrameInfo) == 56,
              "CameraFrameInfo with a pointer-sized data address");
static_assert(sizeof(moxservice_camera_device_state_change_notify_payload_t) == 2, "2-byte payload");
static_assert(sizeof(moxservice_camera_client_state_change_notify_payload_t) == 2, "2-byte payload");
static_assert(offsetof(mox_camera_client_instance, ops) == sizeof(void*), "pointer-sized table address");
#endif

#endif
