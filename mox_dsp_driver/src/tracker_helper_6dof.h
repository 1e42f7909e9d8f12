// The 6-DoF tracker binding. The adapter layer (tracker_helper_6dof_*) builds the
// tracking library's records, applies its result convention (a call is done only
// when it returns 0 with its success flag exactly 1), logs and traces, and turns
// the library's pose into the driver's pose element. The forwarding layer
// (velkor_shim_*) reaches the bound library, or, while 6-DoF is disabled, answers
// at once as if the call had succeeded.
#ifndef TRACKER_HELPER_6DOF_H
#define TRACKER_HELPER_6DOF_H

#include "mox_dsp_driver/internal/mox_dsp_driver_internal.h"
#include "VIO/TrackerLib/velkor.h"

#include <stdint.h>

/* The size of the warm-start block the library takes. */
#define MOX_WARM_START_SIZE 2148

extern "C" {

/* Forwarding layer. */
void velkor_shim_configure(uint32_t disabled);
int velkor_shim_enable_fasttrace(uint64_t pif);
int velkor_shim_device_init(int* successful, const char* vio_config, int vio_configLen, const char* device_config,
                            int device_configLen);
int velkor_shim_device_init_with_warmstart(int* successful, const char* xml_config, int xml_configLen,
                                           const char* device_config, int device_configLen,
                                           const velkor_warm_start_params* warm_start);
int velkor_shim_set_fds(int* successful, const velkor_fd_list* fds);
int velkor_shim_deinit(int* successful);
int velkor_shim_cameraupdate(int* successful, int64_t timestamp, const velkor_gray_image* img, velkor_pose* p);
int velkor_shim_multi_cameraupdate(int* successful, int64_t timestamp, const velkor_gray_image* imgs, int imgsLen,
                                   velkor_pose* p);
int velkor_shim_imuupdate(int* successful, const velkor_sensor_data* sens, int sensLen, velkor_pose* p);
int velkor_shim_read_warm_start_params(int* successful, velkor_warm_start_params* warm_start);
int velkor_shim_get_debug_data(int* successful, uint64_t debug_mask, char* debug_data, int debug_dataLen);
int velkor_shim_get_version(int* successful, char* version_string, int version_stringLen);
int velkor_shim_dumpBex(char* bexStats, int bexStatsLen);
int velkor_shim_set_debug_data(int* successful, uint64_t debug_mask, char* debug_data, int debug_dataLen);
int velkor_shim_interpretFPBuffer(const uint8_t* rawFPBuffer, int rawFPBufferLen, char* FPStringBuffer,
                                  int FPStringBufferLen, int reason, int* r);
int velkor_shim_set_kve_fds(int* successful, const velkor_camera_buf* bufs, int bufsLen);
int velkor_shim_get_max_point_cloud_points(int* num_points);
int velkor_shim_get_point_cloud(int* successful, int* revision, int* num_points, velkor_mappoint* points,
                                int pointsLen);
int velkor_shim_add_anchor(int* successful, int* anchor_id, const float* loc);
int velkor_shim_remove_anchor(int* successful, int anchor_id);
int velkor_shim_get_anchors(int* successful, velkor_anchordata* anchors);
int velkor_shim_get_device_calibration(int* successful, DeviceCalibrationZNV* calibration);

/* Adapter layer: 0 on success unless said otherwise. */
int tracker_helper_6dof_enable_fasttrace(IDTrace* trace);
/* Uses the warm-start block when it is exactly 2148 bytes. 0 when the library
 * initialised, -1 otherwise. */
int tracker_helper_6dof_init(const uint8_t* vio_config, int vio_len, const uint8_t* calib_config, int calib_len,
                             const uint8_t* warm_start, int warm_len);
int tracker_helper_6dof_deinit(void);
/* 0 with the pose written into the element; -1 when the update failed (the
 * element is left alone). */
int tracker_helper_6dof_imu_update(mox_debug_record* debug, const imu_sample_pair* sample, ring_pose_element* element);
/* 0 with the frame's pose in the element; -1 when the library did not take the
 * frame. The pixels stay the caller's. */
int tracker_helper_6dof_camera_update(mox_debug_record* debug, uint32_t width, uint32_t height, uint64_t timestamp,
                                      const uint8_t* pixels, int length, ring_pose_element* element);
/* Size 0: 2148 (the size query). Otherwise 0, -1 or -2. */
int tracker_helper_6dof_ws_info(uint8_t* buffer, int size, int* success);
int tracker_helper_6dof_get_version(char* buffer, int length);
int tracker_helper_6dof_trigger_6dof_debug_data_dump(uint64_t debug_mask, uint8_t* buffer, int length);
int tracker_helper_6dof_set_fds(const velkor_fd_list* fds);
void tracker_helper_6dof_set_6dof_disabled(uint32_t disabled);
int tracker_helper_6dof_set_kve_fds(const velkor_camera_buf* bufs, int count);
int tracker_helper_6dof_get_max_point_cloud_points(int* capacity);
int tracker_helper_6dof_get_point_cloud(int* revision, int* num_points, velkor_mappoint* points, int capacity);
int tracker_helper_6dof_add_anchor(int* anchor_id, const float* pose);
int tracker_helper_6dof_remove_anchor(int anchor_id);
int tracker_helper_6dof_get_anchors(velkor_anchordata* anchors);
int tracker_helper_6dof_get_device_calibration(DeviceCalibrationZNV* calibration);
void tracker_helper_6dof_convert_pose(const velkor_pose* pose, ring_pose_element* element,
                                      const mox_debug_record* debug, uint64_t stamp);

}  // extern "C"

#endif
