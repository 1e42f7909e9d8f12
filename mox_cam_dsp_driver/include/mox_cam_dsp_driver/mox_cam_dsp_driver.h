/*
 * The DSP camera driver's remote interface: 18 methods the application side calls
 * through the transport to create camera clients and cameras, describe the shared
 * rings, hand over frame buffers and announce frames and camera states, and the
 * formats of the memory it shares with the application side.
 */
#ifndef MOX_CAM_DSP_DRIVER_H
#define MOX_CAM_DSP_DRIVER_H

#include <stddef.h>
#include <stdint.h>

#include "kelrpc.h"
#include "kelrpc_slim.h"
#include "mox_cam_dsp_driver/mox_cam_dsp_client_iface.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MOX_MAX_CAMERA_CLIENTS 16
/* Camera k serves ring id 17 + k. */
#define _RING_BUFFER_STATIC_MAX 17
#define _RING_BUFFER_MAX 22
#define MOX_CAM_NUM_CAMERAS (_RING_BUFFER_MAX - _RING_BUFFER_STATIC_MAX)
#define MOX_CAM_MAX_FRAME_BUFFERS 32

/* Ring ids with a meaning of their own. */
#define MOX_CAM_RING_RESULT_1 0
#define MOX_CAM_RING_STATIC_1 1
#define MOX_CAM_RING_RESULT_2 6
#define MOX_CAM_RING_HEALTH 7

/* The health record (ring 7 from its ring_offset). */
#define MOX_CAM_HEALTH_FRAME_COUNTER 336
#define MOX_CAM_HEALTH_FRAME_COUNTER_FLUSH 332
#define MOX_CAM_HEALTH_BEX_COUNTER 384
#define MOX_CAM_HEALTH_BEX_COUNTER_FLUSH 380
#define MOX_CAM_HEALTH_COUNTER_FLUSH_SIZE 16
#define MOX_CAM_HEALTH_SECTIONS 416
#define MOX_CAM_HEALTH_SECTION_SIZE 552
#define MOX_CAM_HEALTH_SIZE (MOX_CAM_HEALTH_SECTIONS + MOX_CAM_NUM_CAMERAS * MOX_CAM_HEALTH_SECTION_SIZE)

/* A camera's section of the health record. */
#define MOX_CAM_SECTION_NAME 0
#define MOX_CAM_SECTION_NAME_SIZE 100
#define MOX_CAM_SECTION_LISTENER_PID 100
#define MOX_CAM_SECTION_FRAME_MAILBOX 104
#define MOX_CAM_SECTION_STATE_MAILBOX 112
#define MOX_CAM_SECTION_FRAME_NUMBER 504
#define MOX_CAM_SECTION_RING_ID 508
#define MOX_CAM_SECTION_STATE 512
#define MOX_CAM_SECTION_APPS_ACTIVE 532
#define MOX_CAM_SECTION_NOTIFIER_IN_USE 548

/* One element of a camera's frame ring: written by the producer on the
 * application side, except the client use bytes. */
typedef struct FrameRingElement {
    uint32_t bufferNumber; /* index into the camera's frame buffers */
    int32_t fn;
    uint32_t width;
    uint32_t height;
    uint64_t timestamp;
    uint32_t length;
    uint8_t dont_use_this_buffer;
    uint8_t reserved0[3];
    uint32_t secondaryWidth;
    uint32_t secondaryHeight;
    uint8_t reserved1[216];
    uint8_t clientUse[MOX_MAX_CAMERA_CLIENTS]; /* 2: handed out to that client, 0xFF: released */
    uint8_t reserved2[112];
    uint64_t exposure;
    uint32_t gain;
    uint8_t reserved3[116];
} FrameRingElement;

#define MOX_CAM_FRAME_HANDED_OUT 2
#define MOX_CAM_FRAME_RELEASED 0xFF

/* The camera control area (at a camera ring's index_offset): three queues of
 * requests from the DSP side, each a write index and a slot count (set by the
 * application side) at its header and 128-byte slots behind the header's line. */
#define MOX_CAM_CONTROL_SLOT_SIZE 128
#define MOX_CAM_CONTROL_EXPOSURE 128
#define MOX_CAM_CONTROL_CROP 512
#define MOX_CAM_CONTROL_GAMMA 896
#define MOX_CAM_CONTROL_SLOTS_BEHIND 128

typedef struct ExposureGainRequest {
    uint64_t exposure;
    uint32_t gain;
    uint32_t reserved;
    uint64_t nonce;
    uint64_t check;
} ExposureGainRequest;

typedef struct CropRegionRequest {
    uint32_t l_top;
    uint32_t l_left;
    uint32_t l_width;
    uint32_t l_height;
    uint32_t r_top;
    uint32_t r_left;
    uint32_t r_width;
    uint32_t r_height;
    uint64_t nonce;
    uint64_t check;
} CropRegionRequest;

typedef struct GammaRequest {
    float gamma;
    uint32_t reserved;
    uint64_t check;
    uint64_t nonce;
} GammaRequest;

/* Remote methods; 0 on success, -1 on failure unless stated. */
int mox_cam_dsp_driver_init(void);
int mox_cam_dsp_driver_deinit(void);
/* Blocks until deinit for 0xFFFFFFFF; returns at once otherwise. Always 0. */
int mox_cam_dsp_driver_forward_block(uint32_t sleep_in_ms);
int mox_cam_dsp_driver_config_tracing(int32_t level);
int mox_cam_dsp_driver_get_current_ptimer(uint64_t* ticks);
int mox_cam_dsp_driver_notify_camera_frame(int32_t camera_ring_buffer_id, int32_t frame_number);
int mox_cam_dsp_driver_notify_camera_state(int32_t camera_ring_buffer_id, int32_t camera_state);
int mox_cam_dsp_driver_add_notified_dsp_client(int32_t camera_ring_buffer_id, int32_t apps_pid);
int mox_cam_dsp_driver_remove_notified_dsp_client(int32_t camera_ring_buffer_id, int32_t apps_pid);
int mox_cam_dsp_driver_get_bex_frame(int32_t camera_ring_buffer_id, int32_t* frame_number);
/* The key is key_len bytes, not necessarily terminated. */
int mox_cam_dsp_driver_create_camera_client(const char* key, uint32_t key_len, int32_t camera_client_id);
int mox_cam_dsp_driver_delete_camera_client(int32_t camera_client_id);
/* The name is name_len bytes, not necessarily terminated. A client id of -1
 * stands for the notifier (the camera's producer). */
int mox_cam_dsp_driver_create_camera(int32_t camera_ring_buffer_id, const char* camera_name, uint32_t name_len,
                                     int32_t apps_pid, int32_t camera_client_id, uint32_t sensor_width,
                                     uint32_t sensor_height, uint8_t camera_client_control_protected);
int mox_cam_dsp_driver_delete_camera(int32_t camera_ring_buffer_id, int32_t camera_client_id);
int mox_cam_dsp_driver_set_frame_buffer_fd(int32_t camera_ring_buffer_id, uint32_t frame_buffer_size,
                                           const int32_t* frame_buffer_fds, int32_t frame_buffer_fds_len);
int mox_cam_dsp_driver_check_static_ring_buffers(uint8_t* ready);
int mox_cam_dsp_driver_set_ring_buffer_layout(int32_t ring_buf_id, const uint32_t* layout, int32_t layout_len);
/* 0, -1 for a null ver, -2 for a capacity of 0 or less. */
int mox_cam_dsp_driver_get_version(char* ver, int32_t ver_len);

/* The transport's entry: the method id in bits 24-28 of scalars, the buffers
 * (inputs, then outputs) in bufs. */
int mox_cam_dsp_driver_skel_invoke(uint32_t scalars, kelrpc_buf* bufs);

extern const kelrpc_slim_interface mox_cam_dsp_driver_slim;

#ifdef __cplusplus
}

static_assert(sizeof(FrameRingElement) == 512, "a frame ring element is 512 bytes");
static_assert(offsetof(FrameRingElement, length) == 24, "FrameRingElement layout");
static_assert(offsetof(FrameRingElement, dont_use_this_buffer) == 28, "FrameRingElement layout");
static_assert(offsetof(FrameRingElement, secondaryWidth) == 32, "FrameRingElement layout");
static_assert(offsetof(FrameRingElement, clientUse) == 256, "FrameRingElement layout");
static_assert(offsetof(FrameRingElement, exposure) == 384, "FrameRingElement layout");
static_assert(offsetof(FrameRingElement, gain) == 392, "FrameRingElement layout");
static_assert(sizeof(ExposureGainRequest) == 32 && offsetof(ExposureGainRequest, nonce) == 16 &&
                  offsetof(ExposureGainRequest, check) == 24,
              "ExposureGainRequest layout");
static_assert(sizeof(CropRegionRequest) == 48 && offsetof(CropRegionRequest, nonce) == 32 &&
                  offsetof(CropRegionRequest, check) == 40,
              "CropRegionRequest layout");
static_assert(sizeof(GammaRequest) == 24 && offsetof(GammaRequest, check) == 8 && offsetof(GammaRequest, nonce) == 16,
              "GammaRequest layout");
static_assert(MOX_CAM_HEALTH_SIZE == 3176, "the camera sections end at 3176");
#endif

#endif
