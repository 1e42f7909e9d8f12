/*
 * Per-process common record of the sensor driver and the rings it shares with the
 * application processor: the 15 mapping slots, the ring-buffer layout record (also
 * read by the camera driver), the ring ids, the element formats (the prediction
 * slot included), the index-word protocol and the forward-block release.
 */
#ifndef MOX_DSP_DRIVER_COMMON_H
#define MOX_DSP_DRIVER_COMMON_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MOX_NUM_SHARED_MEM 15

/* Slots of the common record. */
#define MOX_SENSOR_GYRO_IDX 0
#define MOX_POSE_IDX 1
#define MOX_DEBUG_DUMP_IDX 2
#define MOX_SENSOR_ACCEL_IDX 3
#define MOX_DEBUG_IDX 4
#define MOX_PREDICTED_POSE_IDX 5
#define MOX_CAMERA_POSE_IDX 14

/* Ring ids of mox_dsp_driver_set_ring_buffer_layout. */
#define MOX_RING_GYRO 0
#define MOX_RING_POSE 1
#define MOX_RING_DEBUG_DUMP 4
#define MOX_RING_ACCEL 5
#define MOX_RING_DEBUG 7
#define MOX_RING_PREDICTED_POSE 8
#define MOX_RING_TRACKER_FD_FIRST 9
#define MOX_RING_TRACKER_FD_LAST 16
#define MOX_RING_CAMERA_POSE 17
#define MOX_NUM_RING_IDS 18

/* Element sizes the driver reads or writes. */
#define MOX_SENSOR_EVENT_SIZE 104
#define MOX_POSE_ELEMENT_SIZE 192
#define MOX_PREDICTION_SLOT_SIZE 192
#define MOX_CAMERA_POSE_ELEMENT_SIZE 52
#define MOX_EXTERNAL_SAMPLE_SIZE 64
#define MOX_STATS_SIZE 56
/* The statistics record lies this far behind the pose ring's ring_offset in ring 7. */
#define MOX_STATS_OFFSET 3176

typedef struct mox_dsp_driver_common {
    uint64_t vapps[MOX_NUM_SHARED_MEM];
    uint64_t vaxpu[MOX_NUM_SHARED_MEM]; /* 0: the slot is free */
    uint32_t map_sizes[MOX_NUM_SHARED_MEM];
    int32_t map_fds[MOX_NUM_SHARED_MEM];
} mox_dsp_driver_common;

/* As the application side sends it. */
typedef struct ring_buffer_layout {
    uint32_t fd; /* 0xFFFFFFFF: the ring has no layout */
    uint32_t size;
    uint32_t index_offset;
    uint32_t ring_offset;
    uint32_t element_size;
    uint32_t num_elements;
    uint32_t struct_id;
} ring_buffer_layout;

#define MOX_LAYOUT_WORDS 7
#define MOX_NO_LAYOUT 0xFFFFFFFFu

/* Rings 0 and 5, written by the application side. */
typedef struct sensor_event_element {
    uint8_t reserved[12];
    uint32_t sequence; /* 0: empty; then +1, 1 after 0xFFFFFFFF */
    uint64_t timestamp;
    float values[20];
} sensor_event_element;

/* External-sensor raw sample, in the second half of the gyroscope buffer. */
typedef struct external_raw_sample {
    uint64_t gyro_time;
    uint64_t accel_time;
    uint64_t mag_time; /* 0: no magnetometer sample */
    int32_t gyro[3];
    int32_t accel[3];
    int32_t mag[3];
    uint32_t reserved;
} external_raw_sample;

/* External-sensor combined sample, ring 0 at ring_offset + 64 x i. */
typedef struct external_combined_sample {
    uint64_t gyro_time;
    uint64_t accel_time;
    float gyro[3];
    float accel[3];
    uint64_t mag_time;
    float mag[3];
    uint32_t reserved;
} external_combined_sample;

/* Ring 1: 192 bytes, zeroed before every write. */
typedef struct ring_pose_element {
    float quat[4]; /* x, y, z, w */
    float position[3];
    uint32_t reserved0;
    uint64_t timestamp;
    uint64_t reserved1;
    float rate[3];
    uint32_t reserved2;
    float rate_d1[3];
    uint32_t reserved3;
    float rate_d2[3];
    uint32_t reserved4;
    float rate_d3[3];
    uint16_t tracking_state;
    uint16_t warning_flags;
    uint8_t mag_flags;
    uint8_t reserved5[3];
    float pose_quality;
    float sensor_quality;
    float camera_quality;
    float filtered_position[3];
    uint32_t reserved6;
    float velocity[3];
    uint8_t reserved7[36];
} ring_pose_element;

/* Ring 17. */
typedef struct camera_pose_element {
    float quat[4];
    float position[3];
    uint16_t tracking_state;
    uint16_t warning_flags;
    uint64_t timestamp;
    float pose_quality;
    float sensor_quality;
    float camera_quality;
} __attribute__((packed, aligned(4))) camera_pose_element;

/* Ring 8: a slot of the predicted-pose ring (192 bytes each from ring_offset). The
 * application side sets the target time and status 1; the driver answers. A slot
 * is whole when its head and tail sequence numbers are equal. */
typedef struct prediction_slot {
    uint64_t sequence_head;
    uint64_t target_time; /* nanoseconds, IMU time base; set by the application side */
    uint64_t reference_time;
    uint32_t remaining_ms; /* 0: nothing left to predict */
    uint32_t status;       /* PREDICTION_SLOT_* */
    float first[16];       /* the prediction made at activation */
    float current[16];
    uint8_t reserved[24];
    uint64_t sequence_tail;
} prediction_slot;

#define PREDICTION_SLOT_IDLE 0u
#define PREDICTION_SLOT_REQUESTED 1u
#define PREDICTION_SLOT_ACTIVE 2u

/* The statistics record in ring 7 (fourteen 32-bit words). */
typedef struct mox_stats_record {
    uint32_t failed_camera_updates;
    float gyro_short_share;
    float accel_short_share;
    float gyro_interval_mean;
    float gyro_interval_std;
    float accel_interval_mean;
    float accel_interval_std;
    float accel_later_share;
    float accel_later_mean;
    float gyro_later_mean;
    uint32_t frames;
    float frame_later_share;
    float frame_later_mean;
    float frame_earlier_mean;
} mox_stats_record;

/* The common record, once created (null before the first common init). */
extern mox_dsp_driver_common* mox_common_pls;

/* The common record through the per-process lookup; null when there is none. */
mox_dsp_driver_common* get_mox_dsp_driver_buffer(void);

int mox_dsp_driver_common_init(void);
int mox_dsp_driver_common_deinit(void);
int mox_dsp_driver_common_forward_block(int32_t sleep_in_ms);
int mox_dsp_driver_common_stat(int which);
uint64_t get_sample_count(int which);
int mox_dsp_driver_common_start(void);
int mox_dsp_driver_common_stop(void);

/* Checks, maps the buffer into the slot and copies the layout. 0 or -1. */
int mox_dsp_driver_set_shared_mem_ring_buffer(ring_buffer_layout* layout_copy, const uint32_t* layout,
                                              int layout_count, int slot);

/* The driver's copy of a ring's layout (ids 0 to 17), null for other ids. */
ring_buffer_layout* mox_dsp_driver_ring_layout(int ring_buf_id);

/* Resets the layout copies of rings 0, 5, 1, 4, 8 and 7 to "no layout". */
void mox_dsp_driver_reset_ring_layouts(void);

/* The tracker file-descriptor list set by ring ids 9 to 16 (eight fd, size pairs). */
const uint32_t* mox_dsp_driver_tracker_fds(void);

/* The statistics place in ring 7, 0 until ring 7 is mapped. */
uintptr_t mox_dsp_driver_stats_address(void);

/* Publishes element index of a driver-written ring: flushes the element, stores
 * the index word and flushes it; returns the next index (0 at num_elements). */
uint32_t ring_buffer_write_index(mox_dsp_driver_common* me, int slot, uint32_t index,
                                 const ring_buffer_layout* layout);

/* Reads a ring's index word (after invalidating it): the index, or -1 ("no
 * sample") when the ring is unmapped or the word is not below num_elements. */
int32_t ring_buffer_read_index(mox_dsp_driver_common* me, int slot, const ring_buffer_layout* layout);

/* The newest element of sample ring slot (0 or 3) from start; -1 when element
 * start is empty. */
int32_t find_latest_sample_index(mox_dsp_driver_common* me, int slot, int32_t start);

/* True when ring 0's layout can carry the external-sensor road: the combined
 * samples and their index word in the buffer, the raw samples and theirs in its
 * second half. */
int ring_layout_fits_external(const ring_buffer_layout* layout);

#ifdef __cplusplus
}

static_assert(sizeof(mox_dsp_driver_common) == 360, "common record is 360 bytes");
static_assert(sizeof(ring_buffer_layout) == 28, "layout is seven words");
static_assert(sizeof(sensor_event_element) == MOX_SENSOR_EVENT_SIZE, "sensor event is 104 bytes");
static_assert(offsetof(sensor_event_element, sequence) == 12, "sequence at 12");
static_assert(offsetof(sensor_event_element, timestamp) == 16, "time stamp at 16");
static_assert(offsetof(sensor_event_element, values) == 24, "values at 24");
static_assert(sizeof(external_raw_sample) == 64, "raw sample is 64 bytes");
static_assert(offsetof(external_raw_sample, mag) == 48, "raw magnetometer at 48");
static_assert(sizeof(external_combined_sample) == 64, "combined sample is 64 bytes");
static_assert(offsetof(external_combined_sample, accel) == 28, "combined accelerometer at 28");
static_assert(offsetof(external_combined_sample, mag_time) == 40, "combined magnetometer time at 40");
static_assert(offsetof(external_combined_sample, mag) == 48, "combined magnetometer at 48");
static_assert(sizeof(ring_pose_element) == MOX_POSE_ELEMENT_SIZE, "pose element is 192 bytes");
static_assert(offsetof(ring_pose_element, position) == 16, "position at 16");
static_assert(offsetof(ring_pose_element, timestamp) == 32, "time stamp at 32");
static_assert(offsetof(ring_pose_element, rate) == 48, "rate at 48");
static_assert(offsetof(ring_pose_element, rate_d1) == 64, "first derivative at 64");
static_assert(offsetof(ring_pose_element, rate_d2) == 80, "second derivative at 80");
static_assert(offsetof(ring_pose_element, rate_d3) == 96, "third derivative at 96");
static_assert(offsetof(ring_pose_element, tracking_state) == 108, "tracking state at 108");
static_assert(offsetof(ring_pose_element, warning_flags) == 110, "warning flags at 110");
static_assert(offsetof(ring_pose_element, mag_flags) == 112, "magnetometer flags at 112");
static_assert(offsetof(ring_pose_element, pose_quality) == 116, "pose quality at 116");
static_assert(offsetof(ring_pose_element, camera_quality) == 124, "camera quality at 124");
static_assert(offsetof(ring_pose_element, filtered_position) == 128, "filtered position at 128");
static_assert(offsetof(ring_pose_element, velocity) == 144, "velocity at 144");
static_assert(sizeof(camera_pose_element) == MOX_CAMERA_POSE_ELEMENT_SIZE, "camera pose element is 52 bytes");
static_assert(offsetof(camera_pose_element, tracking_state) == 28, "camera tracking state at 28");
static_assert(offsetof(camera_pose_element, timestamp) == 32, "camera time stamp at 32");
static_assert(offsetof(camera_pose_element, camera_quality) == 48, "camera quality at 48");
static_assert(sizeof(prediction_slot) == MOX_PREDICTION_SLOT_SIZE, "prediction slot is 192 bytes");
static_assert(offsetof(prediction_slot, target_time) == 8, "target time at 8");
static_assert(offsetof(prediction_slot, remaining_ms) == 24, "remaining at 24");
static_assert(offsetof(prediction_slot, status) == 28, "status at 28");
static_assert(offsetof(prediction_slot, first) == 32, "first prediction at 32");
static_assert(offsetof(prediction_slot, current) == 96, "current prediction at 96");
static_assert(offsetof(prediction_slot, sequence_tail) == 184, "tail sequence at 184");
static_assert(sizeof(mox_stats_record) == MOX_STATS_SIZE, "statistics record is 56 bytes");
#endif

#endif
