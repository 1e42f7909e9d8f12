/*
 * The sensor and tracking driver libmox_dsp_driver_skel: the 35 remote methods,
 * the transport's entry into them and the interface description. Every method
 * takes the open handle first (only open and close use it) and returns 0 on
 * success, -1 (get_version also -2) on failure. A sequence parameter is its
 * address and its element count.
 */
#ifndef MOX_DSP_DRIVER_H
#define MOX_DSP_DRIVER_H

#include <stdint.h>

#include "kelrpc.h"
#include "kelrpc_slim.h"
#include "VIO/TrackerLib/velkor.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The transport's entry: decodes the method, checks the argument entries against
 * its signature, calls it and packs its outputs. */
int mox_dsp_driver_skel_handle_invoke(uint64_t handle, uint32_t scalars, kelrpc_arg* args);

/* The interface description of the 35 methods. */
extern const kelrpc_slim_interface mox_dsp_driver_slim;

int mox_dsp_driver_open(const char* uri, uint64_t* h);
int mox_dsp_driver_close(uint64_t h);
int mox_dsp_driver_init(uint64_t h);
int mox_dsp_driver_start(uint64_t h, const uint8_t* vio_config, int vio_configLen, const uint8_t* calib_config,
                         int calib_configLen, const uint8_t* warm_start, int warm_startLen, uint32_t feature_mask);
int mox_dsp_driver_stop(uint64_t h);
int mox_dsp_driver_deinit(uint64_t h);
int mox_dsp_driver_forward_block(uint64_t h, int32_t sleep_in_ms);
int mox_dsp_driver_camera_frame_update(uint64_t h, uint32_t width, uint32_t height, uint64_t timestamp,
                                       const uint8_t* buf, int bufLen);
int mox_dsp_driver_enable_tracking_mode(uint64_t h, int32_t vr_tracking_mode);
int mox_dsp_driver_get_current_ptimer(uint64_t h, uint64_t* ticks);
int mox_dsp_driver_external_sensor_data_ready_notification(uint64_t h);
int mox_dsp_driver_set_sensor_bias_info(uint64_t h, int32_t sensor_type, const float* sensor_bias,
                                        int sensor_biasLen);
int mox_dsp_driver_set_ring_buffer_layout(uint64_t h, int32_t ring_buf_id, const uint32_t* layout, int layoutLen);
int mox_dsp_driver_get_6dof_ws_info(uint64_t h, uint8_t* ws, int wsLen, int32_t* success);
int mox_dsp_driver_set_sensor_mag_data(uint64_t h, float mag_data_x, float mag_data_y, float mag_data_z);
int mox_dsp_driver_set_sensor_orientation(uint64_t h, const int32_t* axis_idx, int axis_idxLen,
                                          const int32_t* axis_idx_sign, int axis_idx_signLen);
int mox_dsp_driver_config_tracing(uint64_t h, int32_t level);
int mox_dsp_driver_debug_set_operating_point(uint64_t h, int32_t cpuMipsPct, int32_t busBwPct);
int mox_dsp_driver_debug_force_fixed_pose(uint64_t h, float x, float y, float z, float qx, float qy, float qz,
                                          float qw);
int mox_dsp_driver_get_6dof_version(uint64_t h, char* ver, int verLen);
int mox_dsp_driver_trigger_6dof_debug_data_dump(uint64_t h, uint64_t debug_mask);
int mox_dsp_driver_get_dsp_clock(uint64_t h, uint64_t* clock);
int mox_dsp_driver_get_version(uint64_t h, char* ver, int verLen);
int mox_dsp_driver_set_transformation_matrix(uint64_t h, int32_t matType, const float* mat44F, int mat44FLen);
int mox_dsp_driver_set_debug_data(uint64_t h, uint64_t debug_mask, uint8_t* debug_data, int debug_dataLen);
int mox_dsp_driver_debug_set_6dof_disabled(uint64_t h, int32_t disabled);
int mox_dsp_driver_set_camera_buffers(uint64_t h, const int32_t* fds, int fdsLen, const uint32_t* sizes,
                                      int sizesLen);
int mox_dsp_driver_set_magnetometer_orientation(uint64_t h, const int32_t* axis_idx, int axis_idxLen,
                                                const int32_t* axis_idx_sign, int axis_idx_signLen);
int mox_dsp_driver_set_mag_bias_info(uint64_t h, const float* bias, int biasLen);
int mox_dsp_driver_get_point_cloud_max_points(uint64_t h, uint32_t* max_points);
int mox_dsp_driver_get_point_cloud(uint64_t h, velkor_mappoint* points, int pointsLen, int32_t* num_points);
int mox_dsp_driver_get_device_calibration(uint64_t h, DeviceCalibrationZNV* calibration, int calibrationLen);
int mox_dsp_driver_set_external_sensor_data_format(uint64_t h, int32_t accelMeasRange, float accelMeasBitRange,
                                                   int32_t gyroMeasRange, float gyroMeasBitRange,
                                                   int32_t magMeasRange, float magMeasBitRange);
int mox_dsp_driver_set_external_sensor_orientation(uint64_t h, const int32_t* axis_idx, int axis_idxLen,
                                                   const int32_t* axis_idx_sign, int axis_idx_signLen);
int mox_dsp_driver_set_external_magnetometer_orientation(uint64_t h, const int32_t* axis_idx, int axis_idxLen,
                                                         const int32_t* axis_idx_sign, int axis_idx_signLen);

#ifdef __cplusplus
}
#endif

#endif
