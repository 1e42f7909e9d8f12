// The interface description of the library's 21 remote methods, laid out to
// match its skeleton. Nothing in the library reads it; the transport's tooling does.
#include "VIO/TrackerLib/velkor.h"
#include "VIO/TrackerLib/velkor_slim_types.h"

namespace {

using namespace kelrpc_slim_build;
using namespace velkor_slim_types;
using A1 = Names<1>;
using A2 = Names<2>;
using A3 = Names<3>;

constexpr kelrpc_slim_type kChars = sequence(kChar);
constexpr kelrpc_slim_type kBytes = sequence(kU8);
constexpr kelrpc_slim_type kImages = kelrpc_slim_type{sizeof(void*) + 4, &kGrayImage, 0, KELRPC_SLIM_COMPLEX_SEQUENCE,
                                                     alignof(void*)};
constexpr kelrpc_slim_type kSamples = sequence(kSensorData);
constexpr kelrpc_slim_type kCameraBufs = sequence(kCameraBuf);
constexpr kelrpc_slim_type kMapPoints = sequence(kMapPoint);

constexpr kelrpc_slim_parameter kFasttraceParams[] = {in(kU64)};
constexpr kelrpc_slim_parameter kInitParams[] = {out(kI32), in(kChars), in(kChars)};
constexpr kelrpc_slim_parameter kInitWarmParams[] = {out(kI32), in(kChars), in(kChars), in(kWarmStart)};
constexpr kelrpc_slim_parameter kSetFdsParams[] = {out(kI32), in(kFdList)};
constexpr kelrpc_slim_parameter kOneOutI32[] = {out(kI32)};
constexpr kelrpc_slim_parameter kCameraParams[] = {out(kI32), in(kI64), in(kGrayImage), inout(kPose)};
constexpr kelrpc_slim_parameter kMultiCameraParams[] = {out(kI32), in(kI64), in(kImages), inout(kPose)};
constexpr kelrpc_slim_parameter kImuParams[] = {out(kI32), in(kSamples), inout(kPose)};
constexpr kelrpc_slim_parameter kWarmParams[] = {out(kI32), inout(kWarmStart)};
constexpr kelrpc_slim_parameter kDebugParams[] = {out(kI32), in(kU64), inout(kChars)};
constexpr kelrpc_slim_parameter kVersionParams[] = {out(kI32), inout(kChars)};
constexpr kelrpc_slim_parameter kBexParams[] = {out(kChars)};
constexpr kelrpc_slim_parameter kFpParams[] = {in(kBytes), out(kChars), in(kI32), out(kI32)};
constexpr kelrpc_slim_parameter kKveParams[] = {out(kI32), in(kCameraBufs)};
constexpr kelrpc_slim_parameter kAddAnchorParams[] = {out(kI32), out(kI32), in(kAnchorPose)};
constexpr kelrpc_slim_parameter kRemoveAnchorParams[] = {out(kI32), in(kI32)};
constexpr kelrpc_slim_parameter kAnchorsParams[] = {out(kI32), inout(kAnchorData)};
constexpr kelrpc_slim_parameter kPointCloudParams[] = {out(kI32), inout(kI32), out(kI32), out(kMapPoints)};
constexpr kelrpc_slim_parameter kCalibrationParams[] = {out(kI32), inout(kDeviceCalibration)};

constexpr kelrpc_slim_method kFasttrace = {bufferCounts(1, 0), 8, 0, 1, 1, kFasttraceParams, 8, 1};
constexpr kelrpc_slim_method kInit = {bufferCounts(3, 1), 8, 4, 4, 3, kInitParams, 4, 4};
constexpr kelrpc_slim_method kInitWarm = {bufferCounts(3, 1), 2156, 4, 4, 4, kInitWarmParams, 4, 4};
constexpr kelrpc_slim_method kSetFds = {bufferCounts(1, 1), 64, 4, 2, 2, kSetFdsParams, 4, 4};
constexpr kelrpc_slim_method kOneOut = {bufferCounts(0, 1), 0, 4, 1, 1, kOneOutI32, 1, 4};
constexpr kelrpc_slim_method kCamera = {bufferCounts(2, 1), 96, 68, 2, 4, kCameraParams, 8, 4};
constexpr kelrpc_slim_method kMultiCamera = {0xffffff, 76, 68, 3, 4, kMultiCameraParams, 8, 4};
constexpr kelrpc_slim_method kImu = {bufferCounts(2, 1), 68, 68, 3, 3, kImuParams, 4, 4};
constexpr kelrpc_slim_method kWarm = {bufferCounts(1, 1), 2148, 2152, 2, 2, kWarmParams, 4, 4};
constexpr kelrpc_slim_method kDebug = {bufferCounts(2, 2), 16, 4, 4, 3, kDebugParams, 8, 4};
constexpr kelrpc_slim_method kVersion = {bufferCounts(2, 2), 8, 4, 4, 2, kVersionParams, 4, 4};
constexpr kelrpc_slim_method kBex = {bufferCounts(1, 1), 4, 0, 2, 1, kBexParams, 4, 1};
constexpr kelrpc_slim_method kFp = {bufferCounts(2, 2), 12, 4, 4, 4, kFpParams, 4, 4};
constexpr kelrpc_slim_method kKve = {bufferCounts(2, 1), 4, 4, 3, 2, kKveParams, 4, 4};
constexpr kelrpc_slim_method kAddAnchor = {bufferCounts(1, 1), 48, 8, 2, 3, kAddAnchorParams, 4, 4};
constexpr kelrpc_slim_method kRemoveAnchor = {bufferCounts(1, 1), 4, 4, 2, 2, kRemoveAnchorParams, 4, 4};
constexpr kelrpc_slim_method kAnchors = {bufferCounts(1, 1), 5608, 5612, 2, 2, kAnchorsParams, 4, 4};
constexpr kelrpc_slim_method kPointCloud = {bufferCounts(1, 2), 8, 12, 3, 4, kPointCloudParams, 4, 4};
constexpr kelrpc_slim_method kCalibration = {bufferCounts(1, 1), 2248, 2256, 2, 2, kCalibrationParams, 8, 8};

// Methods 4 and 18 share one record, as do 9 and 12.
constexpr const kelrpc_slim_method* kMethods[21] = {
    &kFasttrace, &kInit,       &kInitWarm, &kSetFds, &kOneOut,       &kCamera,  &kMultiCamera,
    &kImu,       &kWarm,       &kDebug,    &kVersion, &kBex,         &kDebug,   &kFp,
    &kKve,       &kAddAnchor,  &kRemoveAnchor, &kAnchors, &kOneOut,  &kPointCloud, &kCalibration,
};

constexpr auto kM0 = A2{"enable_fasttrace", "pif"};
constexpr auto kM1 = A3{"device_init", "successful", "vio_config"};
constexpr auto kM1All = join(kM1, A1{"device_config"});
constexpr auto kM2 = join(Names<5>{"device_init_with_warmstart", "successful", "xml_config",
                                                     "device_config", "warm_start"},
                          kWarmStartNames);
constexpr auto kM3 = join(A3{"set_fds", "successful", "fds"}, kFdListNames);
constexpr auto kM4 = A2{"deinit", "successful"};
constexpr auto kM5 = join(Names<5>{"cameraupdate", "successful", "timestamp", "img", "p"},
                          kGrayImageNames, kPoseNames);
constexpr auto kM6 = join(Names<5>{"multi_cameraupdate", "successful", "timestamp", "imgs", "p"},
                          kGrayImageNames, kPoseNames);
constexpr auto kM7 = join(Names<4>{"imuupdate", "successful", "sens", "p"}, kSensorDataNames,
                          kPoseNames);
constexpr auto kM8 = join(A3{"read_warm_start_params", "successful", "warm_start"}, kWarmStartNames);
constexpr auto kM9 = Names<4>{"get_debug_data", "successful", "debug_mask", "debug_data"};
constexpr auto kM10 = A3{"get_version", "successful", "version_string"};
constexpr auto kM11 = A2{"dumpBex", "bexStats"};
constexpr auto kM12 = Names<4>{"set_debug_data", "successful", "debug_mask", "debug_data"};
constexpr auto kM13 =
    Names<5>{"interpretFPBuffer", "rawFPBuffer", "FPStringBuffer", "reason", "r"};
constexpr auto kM14 = join(A3{"set_kve_fds", "successful", "bufs"}, kCameraBufNames);
constexpr auto kM15 = join(Names<4>{"add_anchor", "successful", "anchor_id", "loc"},
                           kAnchorPoseNames);
constexpr auto kM16 = A3{"remove_anchor", "successful", "anchor_id"};
constexpr auto kM17 = join(A3{"get_anchors", "successful", "anchors"}, kAnchorDataNames);
constexpr auto kM18 = A2{"get_max_point_cloud_points", "num_points"};
constexpr auto kM19 = join(
    Names<5>{"get_point_cloud", "successful", "revision", "num_points", "points"}, kMapPointNames);
constexpr auto kM20 = join(A3{"get_device_calibration", "successful", "calibration"}, kDeviceCalibrationNames);

constexpr auto kAllNames = join(kM0, kM1All, kM2, kM3, kM4, kM5, kM6, kM7, kM8, kM9, kM10, kM11, kM12, kM13, kM14,
                                kM15, kM16, kM17, kM18, kM19, kM20);
constexpr std::array<size_t, 21> kNameCounts = {
    kM0.size(),  kM1All.size(), kM2.size(),  kM3.size(),  kM4.size(),  kM5.size(),  kM6.size(),
    kM7.size(),  kM8.size(),    kM9.size(),  kM10.size(), kM11.size(), kM12.size(), kM13.size(),
    kM14.size(), kM15.size(),   kM16.size(), kM17.size(), kM18.size(), kM19.size(), kM20.size()};
constexpr auto kPool = makePool<poolSize(kAllNames)>(kAllNames);
constexpr auto kFirstNames = firstIndices(kNameCounts);

}  // namespace

extern "C" __attribute__((visibility("default"))) const kelrpc_slim_interface velkor_slim = {
    21, kMethods, 0, nullptr, kFirstNames.data(), kPool.offsets, kPool.text};
