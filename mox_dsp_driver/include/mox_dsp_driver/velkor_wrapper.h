/*
 * Run-time binding of the tracking library: TrackerWrapperLoad opens it by name
 * and resolves its 21 velkor entry points in a fixed order; the forwarding
 * functions call through the table. While nothing is bound every entry is a stub
 * that returns -1 and touches nothing.
 */
#ifndef VELKOR_WRAPPER_H
#define VELKOR_WRAPPER_H

#include <stdint.h>

#include "VIO/TrackerLib/velkor.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when the library is open and all 21 entries resolved, -1 otherwise. */
int TrackerWrapperLoad(const char* name);
void TrackerWrapperUnload(void);

int TrackerWrapperEnableFasttrace(uint64_t pif);
int TrackerWrapperDeviceInit(int* successful, const char* vio_config, int vio_configLen, const char* device_config,
                             int device_configLen);
int TrackerWrapperDeviceInitWithWarmStart(int* successful, const char* xml_config, int xml_configLen,
                                          const char* device_config, int device_configLen,
                                          const velkor_warm_start_params* warm_start);
int TrackerWrapperSetFDs(int* successful, const velkor_fd_list* fds);
int TrackerWrapperDeinit(int* successful);
int TrackerWrapperCameraUpdate(int* successful, int64_t timestamp, const velkor_gray_image* img, velkor_pose* p);
int TrackerWrapperMultiCameraUpdate(int* successful, int64_t timestamp, const velkor_gray_image* imgs, int imgsLen,
                                    velkor_pose* p);
int TrackerWrapperIMUUpdate(int* successful, const velkor_sensor_data* sens, int sensLen, velkor_pose* p);
int TrackerWrapperReadWarmStartParams(int* successful, velkor_warm_start_params* warm_start);
int TrackerWrapperGetDebugData(int* successful, uint64_t debug_mask, char* debug_data, int debug_dataLen);
int TrackerWrapperGetVersion(int* successful, char* version_string, int version_stringLen);
int TrackerWrapperDumpBEX(char* bexStats, int bexStatsLen);
int TrackerWrapperSetDebugData(int* successful, uint64_t debug_mask, char* debug_data, int debug_dataLen);
int TrackerWrapperInterpretFPBuffer(const uint8_t* rawFPBuffer, int rawFPBufferLen, char* FPStringBuffer,
                                    int FPStringBufferLen, int reason, int* r);
int TrackerWrapperSetKveFds(int* successful, const velkor_camera_buf* bufs, int bufsLen);
int TrackerWrapperGetMaxPointCloudPoints(int* num_points);
int TrackerWrapperGetPointCloud(int* successful, int* revision, int* num_points, velkor_mappoint* points,
                                int pointsLen);
int TrackerWrapperAddAnchor(int* successful, int* anchor_id, const float* loc);
int TrackerWrapperRemoveAnchor(int* successful, int anchor_id);
int TrackerWrapperGetAnchors(int* successful, velkor_anchordata* anchors);
int TrackerWrapperGetDeviceCalibration(int* successful, DeviceCalibrationZNV* calibration);

#ifdef __cplusplus
}
#endif

#endif
