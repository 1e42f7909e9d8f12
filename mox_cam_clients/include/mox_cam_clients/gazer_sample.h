/*
 * The eye-tracking sample: a DSP module that runs as a client of the camera driver
 * in a DSP process of its own. The application side hands it a camera-client key
 * and a camera name (init), tells it when the camera runs (cameraStarted) and
 * tears it down (deinit). In between it claims the client, attaches the camera,
 * fetches frames, adjusts the camera's settings and writes one result element per
 * frame into client result ring 2.
 */
#ifndef GAZER_SAMPLE_H
#define GAZER_SAMPLE_H

#include <stddef.h>
#include <stdint.h>

#include "kelrpc.h"
#include "kelrpc_slim.h"
#include "mox_cam_dsp_driver/mox_cam_dsp_client_iface.h"
#include "zorb.h"
#include "zorb_sync.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GAZER_THREAD_STACK_SIZE 16384
#define GAZER_THREAD_PRIORITY 90

/* Notification signal bits. */
#define GAZER_SIGNAL_DEINIT 1u
#define GAZER_SIGNAL_DETACH 2u
#define GAZER_SIGNAL_STOP 4u
#define GAZER_SIGNAL_MASK 7u

/* The notification thread. created is set from its creation until it is joined;
 * running from its creation until it ends. */
typedef struct gazer_notification_ctx {
    void* stack;
    zorb_thread_t thread;
    zorb_signal_t signal;
    uint8_t created;
    uint8_t running;
} gazer_notification_ctx;

/* The receiver thread, with the same two flags. */
typedef struct gazer_receiver_ctx {
    void* stack;
    zorb_thread_t thread;
    uint32_t stop;   /* non-zero: leave the loop */
    uint8_t started; /* a camera start is in effect */
    uint8_t created;
    uint8_t running;
} gazer_receiver_ctx;

typedef struct CameraClientBinding {
    void* library; /* null when the getter was found among the loaded modules */
    const mox_camera_client_instance* clientInstance;
    CameraClientRecord* client;
} CameraClientBinding;

typedef struct CameraDeviceBinding {
    const mox_camera_client_instance* clientInstance;
    const mox_camera_device_instance* deviceInstance;
    CameraDeviceHandle* device;
} CameraDeviceBinding;

/* One block of the result element. */
typedef struct GazerResultBlock {
    uint64_t tag;        /* 11 */
    uint64_t reserved0;
    float first[3];
    uint32_t reserved1;
    float second[3];
    uint8_t reserved2[52];
    float last;          /* 0.5 */
    uint8_t reserved3[156];
} GazerResultBlock;

/* The 640-byte element written into client result ring 2 once per frame. */
typedef struct GazerResultElement {
    uint64_t timestamp;
    uint64_t reserved0;
    GazerResultBlock frame; /* 0.1 0.2 0.3, then the frame number times each */
    GazerResultBlock pixels; /* 0.1 0.2 0.3, then the frame's first three bytes */
    uint8_t reserved1[112];
} GazerResultElement;

extern CameraClientBinding* cam_client;
extern CameraDeviceBinding* cam_device;
extern gazer_notification_ctx notifCtx;
extern gazer_receiver_ctx receiverCtx;

/* The remote methods. init returns 0, or -1 while a thread of an earlier start
 * still runs or when the copies cannot be made (nothing changed). */
int gazer_sample_init(const char* key, uint32_t key_length, const char* cam, uint32_t cam_length);
int gazer_sample_deinit(void);
int gazer_sample_cameraStarted(void);

/* Callbacks handed to the camera driver. */
int client_notify_callback(void* context, int notification, const void* payload, uint32_t payload_length);
int camera_notify_callback(void* context, int notification, const void* payload, uint32_t payload_length);

/* The transport's entry. */
int gazer_sample_skel_invoke(uint32_t scalars, kelrpc_buf* bufs);

extern const kelrpc_slim_interface gazer_sample_slim;

#ifdef __cplusplus
}

static_assert(sizeof(GazerResultBlock) == 256, "a result block is 256 bytes");
static_assert(offsetof(GazerResultBlock, first) == 16 && offsetof(GazerResultBlock, second) == 32 &&
                  offsetof(GazerResultBlock, last) == 96,
              "GazerResultBlock layout");
static_assert(sizeof(GazerResultElement) == 640, "the result element is 640 bytes");
static_assert(offsetof(GazerResultElement, frame) == 16 && offsetof(GazerResultElement, pixels) == 272,
              "GazerResultElement layout");
#endif

#endif
