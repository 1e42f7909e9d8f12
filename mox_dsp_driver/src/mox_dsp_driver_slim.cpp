// The interface description of the driver's 35 methods, laid out to match the
// skeleton: buffer counts, primary sizes and alignments, parameter types and the
// names of methods, parameters and record members.
#include "mox_dsp_driver/mox_dsp_driver.h"

#include "VIO/TrackerLib/velkor_slim_types.h"

namespace {

using namespace kelrpc_slim_build;
using namespace velkor_slim_types;
using A1 = Names<1>;
using A2 = Names<2>;
using A3 = Names<3>;

// A sequence does not sit inside the primary buffer. It travels as a buffer of its own, and the
// primary input carries a 4-byte length for it, as the sizes and counts of kStart and kLayout
// below show.
constexpr kelrpc_slim_type kBytes = sequence(kU8);
constexpr kelrpc_slim_type kChars = sequence(kChar);
constexpr kelrpc_slim_type kI32s = sequence(kI32);
constexpr kelrpc_slim_type kU32s = sequence(kU32);
constexpr kelrpc_slim_type kF32s = sequence(kF32);
constexpr kelrpc_slim_type kPoints = sequence(kMapPoint);
constexpr kelrpc_slim_type kCalibrations = sequence(kDeviceCalibration);

// These lists give only types and directions; the parameter names come from the kM tables. One
// list can therefore serve methods whose names differ: kOutU64 describes both "ticks" of method 9
// and "clock" of method 21.
constexpr kelrpc_slim_parameter kOpenParams[] = {in(string()), out(handle())};
constexpr kelrpc_slim_parameter kCloseParams[] = {in(handle())};
constexpr kelrpc_slim_parameter kStartParams[] = {in(kBytes), in(kBytes), in(kBytes), in(kU32)};
constexpr kelrpc_slim_parameter kOneI32[] = {in(kI32)};
constexpr kelrpc_slim_parameter kTwoI32[] = {in(kI32), in(kI32)};
constexpr kelrpc_slim_parameter kFrameParams[] = {in(kU32), in(kU32), in(kU64), in(kBytes)};
constexpr kelrpc_slim_parameter kOutU64[] = {out(kU64)};
constexpr kelrpc_slim_parameter kOutU32[] = {out(kU32)};
constexpr kelrpc_slim_parameter kI32AndF32s[] = {in(kI32), in(kF32s)};
constexpr kelrpc_slim_parameter kLayoutParams[] = {in(kI32), in(kU32s)};
constexpr kelrpc_slim_parameter kWsParams[] = {out(kBytes), out(kI32)};
constexpr kelrpc_slim_parameter kThreeF32[] = {in(kF32), in(kF32), in(kF32)};
constexpr kelrpc_slim_parameter kOrientationParams[] = {in(kI32s), in(kI32s)};
constexpr kelrpc_slim_parameter kPoseParams[] = {in(kF32), in(kF32), in(kF32), in(kF32), in(kF32), in(kF32), in(kF32)};
constexpr kelrpc_slim_parameter kOutChars[] = {out(kChars)};
constexpr kelrpc_slim_parameter kInU64[] = {in(kU64)};
constexpr kelrpc_slim_parameter kDebugDataParams[] = {in(kU64), inout(kBytes)};
constexpr kelrpc_slim_parameter kCameraBufferParams[] = {in(kI32s), in(kU32s)};
constexpr kelrpc_slim_parameter kF32sParam[] = {in(kF32s)};
constexpr kelrpc_slim_parameter kPointCloudParams[] = {out(kPoints), out(kI32)};
constexpr kelrpc_slim_parameter kCalibrationParams[] = {out(kCalibrations)};
constexpr kelrpc_slim_parameter kFormatParams[] = {in(kI32), in(kF32), in(kI32), in(kF32), in(kI32), in(kF32)};

// The fields are, in order: buffer counts, primary input and output sizes, total of buffers and
// handles, number of parameters, their list, and primary input and output alignments. open has two
// input buffers (the primary with the 4-byte length of uri, then the characters) and one output
// handle, hence a total of 3 for 2 parameters.
constexpr kelrpc_slim_method kOpen = {bufferCounts(2, 0, 0, 1), 4, 0, 3, 2, kOpenParams, 4, 1};
// A handle is counted on its own and takes no room in the primary buffer, so the primary size is 0
// while the total is 1. The third count is for input handles, the fourth for output handles.
constexpr kelrpc_slim_method kClose = {bufferCounts(0, 0, 1, 0), 0, 0, 1, 1, kCloseParams, 1, 1};
// Shared by methods 2, 4, 5 and 10. With nothing to pass, not even a primary buffer is counted,
// and a side without a primary buffer has alignment 1.
constexpr kelrpc_slim_method kNoParams = {0, 0, 0, 0, 0, nullptr, 1, 1};
// Three sequence lengths and the 32-bit mask make 4 * 4 = 16 primary bytes; the primary buffer and
// the three sequences make 4 inputs.
constexpr kelrpc_slim_method kStart = {bufferCounts(4, 0), 16, 0, 4, 4, kStartParams, 4, 1};
constexpr kelrpc_slim_method kOneI32In = {bufferCounts(1, 0), 4, 0, 1, 1, kOneI32, 4, 1};
// The primary input holds 4 + 4 + 8 bytes of scalars and the 4-byte length of buf, 20 in all,
// without padding at the end. The 64-bit timestamp raises the alignment to 8.
constexpr kelrpc_slim_method kFrame = {bufferCounts(2, 0), 20, 0, 2, 4, kFrameParams, 8, 1};
constexpr kelrpc_slim_method kTicks = {bufferCounts(0, 1), 0, 8, 1, 1, kOutU64, 1, 8};
constexpr kelrpc_slim_method kI32AndF32sIn = {bufferCounts(2, 0), 8, 0, 2, 2, kI32AndF32s, 4, 1};
constexpr kelrpc_slim_method kLayout = {bufferCounts(2, 0), 8, 0, 2, 2, kLayoutParams, 4, 1};
// An output sequence still needs input: the caller sends the capacity of ws as a 4-byte length.
// The outputs are the primary buffer with success and the bytes of ws, so 1 + 2 = 3 buffers serve
// 2 parameters.
constexpr kelrpc_slim_method kWs = {bufferCounts(1, 2), 4, 4, 3, 2, kWsParams, 4, 4};
constexpr kelrpc_slim_method kMagData = {bufferCounts(1, 0), 12, 0, 1, 3, kThreeF32, 4, 1};
constexpr kelrpc_slim_method kOrientation = {bufferCounts(3, 0), 8, 0, 3, 2, kOrientationParams, 4, 1};
constexpr kelrpc_slim_method kOperatingPoint = {bufferCounts(1, 0), 8, 0, 1, 2, kTwoI32, 4, 1};
constexpr kelrpc_slim_method kFixedPose = {bufferCounts(1, 0), 28, 0, 1, 7, kPoseParams, 4, 1};
constexpr kelrpc_slim_method kVersion = {bufferCounts(1, 1), 4, 0, 2, 1, kOutChars, 4, 1};
constexpr kelrpc_slim_method kMask = {bufferCounts(1, 0), 8, 0, 1, 1, kInU64, 8, 1};
// The inout sequence counts once as input and once as output, with a length for each direction.
// The primary input is thus 8 + 4 + 4 = 16 bytes, and the 3 buffers are the primary, the bytes in
// and the bytes out.
constexpr kelrpc_slim_method kDebugData = {bufferCounts(2, 1), 16, 0, 3, 2, kDebugDataParams, 8, 1};
constexpr kelrpc_slim_method kCameraBuffers = {bufferCounts(3, 0), 8, 0, 3, 2, kCameraBufferParams, 4, 1};
constexpr kelrpc_slim_method kMagBias = {bufferCounts(2, 0), 4, 0, 2, 1, kF32sParam, 4, 1};
constexpr kelrpc_slim_method kMaxPoints = {bufferCounts(0, 1), 0, 4, 1, 1, kOutU32, 1, 4};
constexpr kelrpc_slim_method kPointCloud = {bufferCounts(1, 2), 4, 4, 3, 2, kPointCloudParams, 4, 4};
constexpr kelrpc_slim_method kCalibration = {bufferCounts(1, 1), 8, 0, 2, 1, kCalibrationParams, 4, 1};
constexpr kelrpc_slim_method kFormat = {bufferCounts(1, 0), 28, 0, 1, 6, kFormatParams, 4, 1};
constexpr kelrpc_slim_method kExternalOrientation = {bufferCounts(3, 0), 12, 0, 3, 2, kOrientationParams, 4, 1};

// The index is the method number, so the order must match the skeleton as well as kAllNames and
// kNameCounts. A new method needs an entry at the same position in all three, and each 35 in this
// file must grow with it; an array length raised without an entry leaves a null pointer at the
// end.
constexpr const kelrpc_slim_method* kMethods[35] = {
    &kOpen,       &kClose,    &kNoParams,        &kStart,       &kNoParams,       &kNoParams,
    &kOneI32In,   &kFrame,    &kOneI32In,        &kTicks,       &kNoParams,       &kI32AndF32sIn,
    &kLayout,     &kWs,       &kMagData,         &kOrientation, &kOneI32In,       &kOperatingPoint,
    &kFixedPose,  &kVersion,  &kMask,            &kTicks,       &kVersion,        &kI32AndF32sIn,
    &kDebugData,  &kOneI32In, &kCameraBuffers,   &kOrientation, &kMagBias,        &kMaxPoints,
    &kPointCloud, &kCalibration, &kFormat,       &kExternalOrientation, &kExternalOrientation,
};

// Methods 15, 27, 33 and 34 take the same two parameters, so each joins this pair to its own
// method name.
constexpr A2 kOrientationNames = {"axis_idx", "axis_idx_sign"};

// A list starts with the method name, followed by the parameter names in order. start, with four
// parameters, therefore has five names.
constexpr auto kM0 = A3{"open", "uri", "h"};
constexpr auto kM1 = A2{"close", "h"};
constexpr auto kM2 = A1{"init"};
constexpr auto kM3 = Names<5>{"start", "vio_config", "calib_config", "warm_start", "feature_mask"};
constexpr auto kM4 = A1{"stop"};
constexpr auto kM5 = A1{"deinit"};
constexpr auto kM6 = A2{"forward_block", "sleep_in_ms"};
constexpr auto kM7 = Names<5>{"camera_frame_update", "width", "height", "timestamp", "buf"};
constexpr auto kM8 = A2{"enable_tracking_mode", "vr_tracking_mode"};
constexpr auto kM9 = A2{"get_current_ptimer", "ticks"};
constexpr auto kM10 = A1{"external_sensor_data_ready_notification"};
constexpr auto kM11 = A3{"set_sensor_bias_info", "sensor_type", "sensor_bias"};
constexpr auto kM12 = A3{"set_ring_buffer_layout", "ring_buf_id", "layout"};
constexpr auto kM13 = A3{"get_6dof_ws_info", "ws", "success"};
constexpr auto kM14 = Names<4>{"set_sensor_mag_data", "mag_data_x", "mag_data_y", "mag_data_z"};
constexpr auto kM15 = join(A1{"set_sensor_orientation"}, kOrientationNames);
constexpr auto kM16 = A2{"config_tracing", "level"};
constexpr auto kM17 = A3{"debug_set_operating_point", "cpuMipsPct", "busBwPct"};
constexpr auto kM18 = Names<8>{"debug_force_fixed_pose", "x", "y", "z", "qx", "qy", "qz", "qw"};
constexpr auto kM19 = A2{"get_6dof_version", "ver"};
constexpr auto kM20 = A2{"trigger_6dof_debug_data_dump", "debug_mask"};
constexpr auto kM21 = A2{"get_dsp_clock", "clock"};
constexpr auto kM22 = A2{"get_version", "ver"};
constexpr auto kM23 = A3{"set_transformation_matrix", "matType", "mat44F"};
constexpr auto kM24 = A3{"set_debug_data", "debug_mask", "debug_data"};
constexpr auto kM25 = A2{"debug_set_6dof_disabled", "disabled"};
constexpr auto kM26 = A3{"set_camera_buffers", "fds", "sizes"};
constexpr auto kM27 = join(A1{"set_magnetometer_orientation"}, kOrientationNames);
constexpr auto kM28 = A2{"set_mag_bias_info", "bias"};
constexpr auto kM29 = A2{"get_point_cloud_max_points", "max_points"};
// Because points is a sequence of records, the member names of the record follow the parameter
// names. The count for this method includes them.
constexpr auto kM30 = join(A3{"get_point_cloud", "points", "num_points"}, kMapPointNames);
constexpr auto kM31 = join(A2{"get_device_calibration", "calibration"}, kDeviceCalibrationNames);
constexpr auto kM32 = Names<7>{"set_external_sensor_data_format", "accelMeasRange",
                                                 "accelMeasBitRange",               "gyroMeasRange",
                                                 "gyroMeasBitRange",                "magMeasRange",
                                                 "magMeasBitRange"};
constexpr auto kM33 = join(A1{"set_external_sensor_orientation"}, kOrientationNames);
constexpr auto kM34 = join(A1{"set_external_magnetometer_orientation"}, kOrientationNames);

constexpr auto kAllNames = join(kM0, kM1, kM2, kM3, kM4, kM5, kM6, kM7, kM8, kM9, kM10, kM11, kM12, kM13, kM14, kM15,
                                kM16, kM17, kM18, kM19, kM20, kM21, kM22, kM23, kM24, kM25, kM26, kM27, kM28, kM29,
                                kM30, kM31, kM32, kM33, kM34);
// The counts mark where each method's names start in kAllNames. The first four are 3, 2, 1 and 5,
// so methods 0 to 3 start at names 0, 3, 5 and 6; a wrong count would shift the names of every
// later method.
constexpr std::array<size_t, 35> kNameCounts = {
    kM0.size(),  kM1.size(),  kM2.size(),  kM3.size(),  kM4.size(),  kM5.size(),  kM6.size(),
    kM7.size(),  kM8.size(),  kM9.size(),  kM10.size(), kM11.size(), kM12.size(), kM13.size(),
    kM14.size(), kM15.size(), kM16.size(), kM17.size(), kM18.size(), kM19.size(), kM20.size(),
    kM21.size(), kM22.size(), kM23.size(), kM24.size(), kM25.size(), kM26.size(), kM27.size(),
    kM28.size(), kM29.size(), kM30.size(), kM31.size(), kM32.size(), kM33.size(), kM34.size()};
// The pool size is a template argument, so it has to be computed at compile time from the same
// name list before the pool is filled.
constexpr auto kPool = makePool<poolSize(kAllNames)>(kAllNames);
constexpr auto kFirstNames = firstIndices(kNameCounts);

}  // namespace

// The symbol is exported under its plain C name even when the library is built with hidden
// visibility. It only points to the tables above, which stay valid because they have static
// storage.
extern "C" __attribute__((visibility("default"))) const kelrpc_slim_interface mox_dsp_driver_slim = {
    35, kMethods, 0, nullptr, kFirstNames.data(), kPool.offsets, kPool.text};
