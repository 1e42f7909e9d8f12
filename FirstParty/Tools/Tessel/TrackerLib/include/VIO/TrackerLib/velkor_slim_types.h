/*
 * The boundary records of velkor.h as interface-description types, with the
 * member names of each in the order of its type tree, for the interface
 * descriptions of the tracking library and of the sensor driver that passes the
 * records on.
 */
#ifndef VELKOR_SLIM_TYPES_H
#define VELKOR_SLIM_TYPES_H

#include "kelrpc_slim.h"
#include "VIO/TrackerLib/velkor.h"

#include <array>

namespace velkor_slim_types {

using kelrpc_slim_build::array;
using kelrpc_slim_build::join;
using kelrpc_slim_build::primitive;
using kelrpc_slim_build::sequence;
using kelrpc_slim_build::structure;
using kelrpc_slim_build::Names;

// Each primitive is a size in bytes plus flags: 0 marks an unsigned integer, and the
// floating-point types carry the signed flag along with the float flag.
inline constexpr kelrpc_slim_type kU8 = primitive(1, 0);
inline constexpr kelrpc_slim_type kChar = primitive(1, KELRPC_SLIM_SIGNED);
inline constexpr kelrpc_slim_type kI32 = primitive(4, KELRPC_SLIM_SIGNED);
inline constexpr kelrpc_slim_type kU32 = primitive(4, 0);
inline constexpr kelrpc_slim_type kI64 = primitive(8, KELRPC_SLIM_SIGNED);
inline constexpr kelrpc_slim_type kU64 = primitive(8, 0);
inline constexpr kelrpc_slim_type kF32 = primitive(4, KELRPC_SLIM_SIGNED | KELRPC_SLIM_FLOAT);
inline constexpr kelrpc_slim_type kF64 = primitive(8, KELRPC_SLIM_SIGNED | KELRPC_SLIM_FLOAT);
inline constexpr kelrpc_slim_type kF32x3 = array(kF32, 3);
inline constexpr kelrpc_slim_type kF32x9 = array(kF32, 9);

inline constexpr kelrpc_slim_type kErrorMembers[] = {kU32};
// A structure takes its native size, its alignment, its member list and the member count.
inline constexpr kelrpc_slim_type kError = structure(4, 4, kErrorMembers, 1);
inline constexpr kelrpc_slim_type kPoseMembers[] = {kF32x9, kF32x3, kF32, kF32, kF32, kError};
// The members add up to 36 + 12 + 3 * 4 + 4 = 64 bytes. The size comes from the C type, while the
// member list and the count of 6 are kept in step with it by hand.
inline constexpr kelrpc_slim_type kPose = structure(sizeof(velkor_pose), 4, kPoseMembers, 6);
// Names run depth first: a member's name, then at once the names inside its type. Six members plus
// the one inside kError make seven, so ERROR_MASK directly follows error_bitmask.
inline constexpr Names<7> kPoseNames = {
    "rotation", "translation", "pose_quality", "sensor_quality", "camera_quality", "error_bitmask", "ERROR_MASK"};

inline constexpr kelrpc_slim_type kSensorDataMembers[] = {kI64, kF32x3, kF32x9, kI32, kI32};
// 8 + 12 + 36 + 4 + 4 = 64 bytes; the last kI32 spells out the bytes that the alignment of 8 would
// otherwise add after 60.
inline constexpr kelrpc_slim_type kSensorData = structure(sizeof(velkor_sensor_data), 8, kSensorDataMembers, 5);
inline constexpr Names<5> kSensorDataNames = {"timestamp", "data", "meas_noise_cov", "type",
                                                                "padding"};

inline constexpr kelrpc_slim_type kPixels = sequence(kU8);
inline constexpr kelrpc_slim_type kGrayImageMembers[] = {kU32, kU32, kI64, kPixels, kU32};
// The pixels are a sequence, not a fixed array. This is the only structure here with such a
// member, and the only one that passes the extra true.
inline constexpr kelrpc_slim_type kGrayImage =
    structure(sizeof(velkor_gray_image), 8, kGrayImageMembers, 5, true);
inline constexpr Names<5> kGrayImageNames = {"width", "height", "timestamp", "buf", "stride"};

inline constexpr kelrpc_slim_type kWarmStartMembers[] = {kI32,   kF32x3, kF32x3, kF32x3, kF32x3,
                                                         kF32x3, kF32x3, kF32x3, kF32x3, array(kU8, 2048)};
// One integer, eight vectors and a plain byte block: 4 + 8 * 12 + 2048 = 2148 bytes.
inline constexpr kelrpc_slim_type kWarmStart = structure(sizeof(velkor_warm_start_params), 4, kWarmStartMembers, 10);
inline constexpr Names<10> kWarmStartNames = {
    "initialized", "aBiasWs",     "wBiasWs",    "ombcWs",    "tbcWs",
    "var0ABiasWs", "var0WBiasWs", "var0OmbcWs", "var0TbcWs", "internalParams"};

inline constexpr kelrpc_slim_type kAnchorMembers[] = {kI32, kI32, kF32x9, kF32x3};
inline constexpr kelrpc_slim_type kAnchor = structure(sizeof(velkor_anchor), 4, kAnchorMembers, 4);
inline constexpr kelrpc_slim_type kAnchorDataMembers[] = {kI32, kI32, array(kAnchor, VELKOR_MAX_ANCHORS)};
// An anchor takes 4 + 4 + 36 + 12 = 56 bytes, so the record takes 8 + 56 * VELKOR_MAX_ANCHORS,
// however many anchors are in use.
inline constexpr kelrpc_slim_type kAnchorData = structure(sizeof(velkor_anchordata), 4, kAnchorDataMembers, 3);
// An array of structures adds the names of its element once, not once per entry: three names for
// the record, then four for an anchor. The first revision belongs to the record, the second to the
// anchor.
inline constexpr Names<7> kAnchorDataNames = {"revision", "num_anchors", "anchors",    "id",
                                                                 "revision", "rotation",    "translation"};

/* The anchor pose of add_anchor: rotation then translation. */
inline constexpr kelrpc_slim_type kAnchorPoseMembers[] = {kF32x9, kF32x3};
// The size is written out instead of taken from a C type: 36 + 12 = 48.
inline constexpr kelrpc_slim_type kAnchorPose = structure(48, 4, kAnchorPoseMembers, 2);
inline constexpr Names<2> kAnchorPoseNames = {"rotation", "translation"};

inline constexpr kelrpc_slim_type kMapPointMembers[] = {kF32x3, kU32};
inline constexpr kelrpc_slim_type kMapPoint = structure(sizeof(velkor_mappoint), 4, kMapPointMembers, 2);
inline constexpr Names<2> kMapPointNames = {"translation", "id"};

inline constexpr kelrpc_slim_type kFdListMembers[] = {kI32, kI32, kI32, kI32, kI32, kI32, kI32, kI32,
                                                      kI32, kI32, kI32, kI32, kI32, kI32, kI32, kI32};
// Eight pairs of descriptor and size, 64 bytes. A further buffer needs two more members, a higher
// count here and two names at the same place in the name list.
inline constexpr kelrpc_slim_type kFdList = structure(sizeof(velkor_fd_list), 4, kFdListMembers, 16);
inline constexpr Names<16> kFdListNames = {
    "command_buf_fd",         "command_buf_size",      "config_buf_fd",        "config_buf_size",
    "postTrack_buf_fd",       "postTrack_buf_size",    "keyFrame_buf_fd",      "keyFrame_buf_size",
    "sliceFeatures_buf_fd",   "sliceFeatures_buf_size", "mapperState_buf_fd",  "mapperState_buf_size",
    "mapid_buf_fd",           "mapid_buf_size",        "updatepackage_buf_fd", "updatepackage_buf_size"};

inline constexpr kelrpc_slim_type kCameraBufMembers[] = {kI32, kU32};
inline constexpr kelrpc_slim_type kCameraBuf = structure(sizeof(velkor_camera_buf), 4, kCameraBufMembers, 2);
inline constexpr Names<2> kCameraBufNames = {"fd", "size"};

/* The device calibration record. */
inline constexpr kelrpc_slim_type kText64 = array(kChar, 64);
inline constexpr kelrpc_slim_type kVec2dMembers[] = {kF64, kF64};
// The inner sizes of the calibration record are written as numbers, 2 * 8 = 16 here. A change to
// one of these blocks has to be carried into the size of each structure that contains it.
inline constexpr kelrpc_slim_type kVec2d = structure(16, 8, kVec2dMembers, 2);
inline constexpr kelrpc_slim_type kVec3dMembers[] = {kF64, kF64, kF64};
inline constexpr kelrpc_slim_type kVec3d = structure(24, 8, kVec3dMembers, 3);
inline constexpr kelrpc_slim_type kQuatdMembers[] = {kF64, kF64, kF64, kF64};
inline constexpr kelrpc_slim_type kQuatd = structure(32, 8, kQuatdMembers, 4);
inline constexpr kelrpc_slim_type kSensorIntrinsicsMembers[] = {kVec3d, kVec3d};
inline constexpr kelrpc_slim_type kSensorIntrinsics = structure(48, 8, kSensorIntrinsicsMembers, 2);
inline constexpr kelrpc_slim_type kImuIntrinsicsMembers[] = {kSensorIntrinsics, kSensorIntrinsics, kSensorIntrinsics};
inline constexpr kelrpc_slim_type kImuIntrinsics = structure(144, 8, kImuIntrinsicsMembers, 3);
inline constexpr kelrpc_slim_type kExtrinsicMembers[] = {kQuatd, kVec3d};
inline constexpr kelrpc_slim_type kExtrinsic = structure(56, 8, kExtrinsicMembers, 2);
inline constexpr kelrpc_slim_type kImuMembers[] = {kText64, kImuIntrinsics, kExtrinsic};
inline constexpr kelrpc_slim_type kImu = structure(264, 8, kImuMembers, 3);
inline constexpr kelrpc_slim_type kSizeMembers[] = {kI32, kI32};
inline constexpr kelrpc_slim_type kSize = structure(8, 4, kSizeMembers, 2);
inline constexpr kelrpc_slim_type kCameraIntrinsicsMembers[] = {kSize,          kVec2d,         kVec2d,
                                                                array(kF64, 6), array(kF64, 2), kelrpc_slim_build::enumeration()};
// The members before the enumeration take 8 + 16 + 16 + 48 + 16 = 104 bytes; the alignment of 8
// then rounds the end up to 112.
inline constexpr kelrpc_slim_type kCameraIntrinsics = structure(112, 8, kCameraIntrinsicsMembers, 6);
inline constexpr kelrpc_slim_type kCameraCalibrationMembers[] = {kText64, kCameraIntrinsics, kExtrinsic, kI64, kI32};
// 64 + 112 + 56 + 8 + 4 = 244, rounded up to 248 by the alignment of 8.
inline constexpr kelrpc_slim_type kCameraCalibration = structure(248, 8, kCameraCalibrationMembers, 5);
inline constexpr kelrpc_slim_type kOffsetMembers[] = {kI32, kI32};
inline constexpr kelrpc_slim_type kOffset = structure(8, 4, kOffsetMembers, 2);
inline constexpr kelrpc_slim_type kCameraDeviceMembers[] = {kU64, kOffset};
inline constexpr kelrpc_slim_type kCameraDevice = structure(16, 8, kCameraDeviceMembers, 2);
inline constexpr kelrpc_slim_type kCameraMembers[] = {kCameraCalibration, kCameraDevice, kI64};
inline constexpr kelrpc_slim_type kCamera = structure(272, 8, kCameraMembers, 3);
inline constexpr kelrpc_slim_type kDeviceCalibrationMembers[] = {kText64, kU64, kI32, array(kImu, 2), kI32,
                                                                 array(kCamera, 6)};
// Both arrays start on a multiple of 8: the count before imus ends at 76, so imus starts at 80,
// and the count before cameras ends at 612, so cameras starts at 616. Adding 6 * 272 gives 2248
// bytes.
inline constexpr kelrpc_slim_type kDeviceCalibration =
    structure(sizeof(DeviceCalibrationZNV), 8, kDeviceCalibrationMembers, 6);

// These hold the written-out sizes to the C types, so a field that changes a size stops the build.
// Swapping two members of equal size leaves the sums alone, so their order has to be compared by
// eye.
static_assert(kImu.native_size == sizeof(ImuCalibrationZNV), "IMU entry");
static_assert(kCamera.native_size == sizeof(CameraCalibrationZNV), "camera entry");
static_assert(kCameraIntrinsics.native_size == sizeof(CameraCalibrationZNV{}.calibration.intrinsics), "intrinsics");

inline constexpr Names<3> kXyz = {"x", "y", "z"};
inline constexpr Names<4> kXyzw = {"x", "y", "z", "w"};
inline constexpr auto kSensorIntrinsicsNames = join(Names<1>{"scale"}, kXyz,
                                                    Names<1>{"bias"}, kXyz);
inline constexpr auto kExtrinsicNames =
    join(Names<1>{"orientation"}, kXyzw, Names<1>{"position"}, kXyz);
// 3 + 8 + 1 + 8 + 1 + 8 + 1 + 9 = 39 names; join works out the length, so no total is kept by
// hand.
inline constexpr auto kImuNames =
    join(Names<3>{"description", "intrinsics", "accelerometer"}, kSensorIntrinsicsNames,
         Names<1>{"gyroscope"}, kSensorIntrinsicsNames,
         Names<1>{"magnetometer"}, kSensorIntrinsicsNames,
         Names<1>{"extrinsic"}, kExtrinsicNames);
// 33 names. The pair x, y returns under principal_point, focal_length and offset, told apart only
// by its place after the parent's name, so no entry can be moved alone.
inline constexpr auto kCameraNames = join(
    Names<5>{"calibration", "description", "intrinsics", "size", "width"},
    Names<3>{"height", "principal_point", "x"}, Names<2>{"y", "focal_length"},
    Names<2>{"x", "y"},
    Names<3>{"radial_distortion", "tangential_distortion", "model"},
    Names<1>{"extrinsic"}, kExtrinsicNames,
    Names<5>{"line_time", "timestamp_row", "device", "camera_device_id", "offset"},
    Names<3>{"x", "y", "imu_camera_timestamp_offset"});
// 4 + 39 + 2 + 33 = 78 names, with one IMU and one camera standing for all entries of their
// arrays.
inline constexpr auto kDeviceCalibrationNames =
    join(Names<4>{"description", "serial_num", "num_imus", "imus"}, kImuNames,
         Names<2>{"num_cameras", "cameras"}, kCameraNames);

}  // namespace velkor_slim_types

#endif
