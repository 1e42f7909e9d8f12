// Forward pose prediction: smoothed angular-rate derivatives (and, in 6-DoF mode,
// position and velocity) in every pose element, and the service of the
// predicted-pose ring (ring id 8), whose slots the application side requests with a
// target time.
#ifndef TRACKER_HELPER_PREDICTION_H
#define TRACKER_HELPER_PREDICTION_H

#include "mox_dsp_driver_common.h"
#include "mox_dsp_driver_internal.h"

#include <stddef.h>
#include <stdint.h>

/* One slot of the prediction ring. */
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

static_assert(sizeof(prediction_slot) == MOX_PREDICTION_SLOT_SIZE, "prediction slot is 192 bytes");
static_assert(offsetof(prediction_slot, target_time) == 8, "target time at 8");
static_assert(offsetof(prediction_slot, remaining_ms) == 24, "remaining at 24");
static_assert(offsetof(prediction_slot, status) == 28, "status at 28");
static_assert(offsetof(prediction_slot, first) == 32, "first prediction at 32");
static_assert(offsetof(prediction_slot, current) == 96, "current prediction at 96");
static_assert(offsetof(prediction_slot, sequence_tail) == 184, "tail sequence at 184");

extern "C" {

int tracker_helper_prediction_init(void);
int tracker_helper_prediction_deinit(void);
/* Zeroes the element and writes the filtered angular rate and its derivatives. */
int tracker_helper_prediction_on_sensor_data(const imu_sample_pair* sample, ring_pose_element* element);
/* Writes the filtered position and velocity of the element's translation. */
int tracker_helper_translation_prediction_on_sensor_data(ring_pose_element* element);
/* Serves every slot of the ring; called under the prediction mutex. */
int tracker_helper_prediction_compute_forward_predicted_pose(const ring_pose_element* element, const float* left,
                                                             const float* right, const ring_buffer_layout* layout,
                                                             mox_dsp_driver_common* me);
int update_predicted_pose_buffer(int index, prediction_slot* slot, const ring_pose_element* element,
                                 const float* left, const float* right);

}  // extern "C"

#endif
