// Forward pose prediction: smoothed angular-rate derivatives (and, in 6-DoF mode,
// position and velocity) in every pose element, and the service of the
// predicted-pose ring (ring id 8), whose slots the application side requests with a
// target time.
#ifndef TRACKER_HELPER_PREDICTION_H
#define TRACKER_HELPER_PREDICTION_H

#include "mox_dsp_driver/mox_dsp_driver_common.h"
#include "mox_dsp_driver/internal/mox_dsp_driver_internal.h"

#include <stddef.h>
#include <stdint.h>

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
