// The 3-DoF tracker: orientation from paired IMU samples into the pose element.
// Mode 0 runs the 6-axis filter on one quaternion; mode 2 keeps a 6-axis and a
// 9-axis (magnetometer) quaternion and slowly pulls the 6-axis yaw towards the
// magnetometer-referenced one once the magnetometer is steady and the head still.
#ifndef TRACKER_HELPER_3DOF_H
#define TRACKER_HELPER_3DOF_H

#include "mox_dsp_driver/internal/mox_dsp_driver_internal.h"

extern "C" {

int tracker_helper_3dof_init(void);
int tracker_helper_3dof_deinit(void);
/* Mode 0: the filter's result (0, or -1 while it starts up), -1 for a stale sample. */
int tracker_helper_3dof_update(mox_debug_record* debug, imu_sample_pair* sample, ring_pose_element* element);
/* Mode 2; mag is the newest magnetometer sample (x, y, z) or null. */
int tracker_helper_3dof_mag_update(mox_debug_record* debug, imu_sample_pair* sample, ring_pose_element* element,
                                   const float* mag);
/* 1 after 20 consecutive calls with |angular rate x| below 0.3 rad/s. */
int is_head_stabilized(const ring_pose_element* element);
/* The magnetometer weight for the element's angular rate. */
float getWeight(const ring_pose_element* element);

}  // extern "C"

#endif
