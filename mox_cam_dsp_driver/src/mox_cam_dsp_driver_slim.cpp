// The interface description of the camera driver's 18 methods, laid out to match
// the skeleton: buffer counts, primary sizes and alignments, parameter types and
// the names of methods and parameters.
#include "mox_cam_dsp_driver/mox_cam_dsp_driver.h"

namespace {

using namespace kelrpc_slim_build;
using A1 = Names<1>;
using A2 = Names<2>;
using A3 = Names<3>;

constexpr kelrpc_slim_type kU8 = primitive(1, 0);
constexpr kelrpc_slim_type kI32 = primitive(4, KELRPC_SLIM_SIGNED);
constexpr kelrpc_slim_type kU32 = primitive(4, 0);
constexpr kelrpc_slim_type kU64 = primitive(8, 0);
constexpr kelrpc_slim_type kFds = sequence(kI32);
constexpr kelrpc_slim_type kWords = sequence(kU32);

constexpr kelrpc_slim_parameter kInU32[] = {in(kU32)};
constexpr kelrpc_slim_parameter kInI32[] = {in(kI32)};
constexpr kelrpc_slim_parameter kOutU64[] = {out(kU64)};
constexpr kelrpc_slim_parameter kTwoI32[] = {in(kI32), in(kI32)};
constexpr kelrpc_slim_parameter kBexFrame[] = {in(kI32), out(kI32)};
constexpr kelrpc_slim_parameter kClient[] = {in(string()), in(kI32)};
constexpr kelrpc_slim_parameter kCamera[] = {in(kI32), in(string()), in(kI32), in(kI32),
                                             in(kU32), in(kU32),     in(kU8)};
constexpr kelrpc_slim_parameter kFrameBuffers[] = {in(kI32), in(kU32), in(kFds)};
constexpr kelrpc_slim_parameter kOutU8[] = {out(kU8)};
constexpr kelrpc_slim_parameter kLayout[] = {in(kI32), in(kWords)};
constexpr kelrpc_slim_parameter kVersion[] = {out(string())};

constexpr kelrpc_slim_method kNoParams = {0, 0, 0, 0, 0, nullptr, 1, 1};
constexpr kelrpc_slim_method kForwardBlock = {bufferCounts(1, 0), 4, 0, 1, 1, kInU32, 4, 1};
constexpr kelrpc_slim_method kOneI32 = {bufferCounts(1, 0), 4, 0, 1, 1, kInI32, 4, 1};
constexpr kelrpc_slim_method kTicks = {bufferCounts(0, 1), 0, 8, 1, 1, kOutU64, 1, 8};
constexpr kelrpc_slim_method kRingAndValue = {bufferCounts(1, 0), 8, 0, 1, 2, kTwoI32, 4, 1};
constexpr kelrpc_slim_method kGetBexFrame = {bufferCounts(1, 1), 4, 4, 2, 2, kBexFrame, 4, 4};
constexpr kelrpc_slim_method kCreateClient = {bufferCounts(2, 0), 8, 0, 2, 2, kClient, 4, 1};
constexpr kelrpc_slim_method kCreateCamera = {bufferCounts(2, 0), 25, 0, 2, 7, kCamera, 4, 1};
constexpr kelrpc_slim_method kFrameBufferFd = {bufferCounts(2, 0), 12, 0, 2, 3, kFrameBuffers, 4, 1};
constexpr kelrpc_slim_method kReady = {bufferCounts(0, 1), 0, 1, 1, 1, kOutU8, 1, 1};
constexpr kelrpc_slim_method kRingLayout = {bufferCounts(2, 0), 8, 0, 2, 2, kLayout, 4, 1};
constexpr kelrpc_slim_method kGetVersion = {bufferCounts(1, 1), 4, 0, 2, 1, kVersion, 4, 1};

constexpr const kelrpc_slim_method* kMethods[18] = {
    &kNoParams,     &kNoParams,     &kForwardBlock, &kOneI32,       &kTicks,  &kRingAndValue,
    &kRingAndValue, &kRingAndValue, &kRingAndValue, &kGetBexFrame,  &kCreateClient, &kOneI32,
    &kCreateCamera, &kRingAndValue, &kFrameBufferFd, &kReady,       &kRingLayout,   &kGetVersion,
};

constexpr auto kM0 = A1{"init"};
constexpr auto kM1 = A1{"deinit"};
constexpr auto kM2 = A2{"forward_block", "sleep_in_ms"};
constexpr auto kM3 = A2{"config_tracing", "level"};
constexpr auto kM4 = A2{"get_current_ptimer", "ticks"};
constexpr auto kM5 = A3{"notify_camera_frame", "camera_ring_buffer_id", "frame_number"};
constexpr auto kM6 = A3{"notify_camera_state", "camera_ring_buffer_id", "camera_state"};
constexpr auto kM7 = A3{"add_notified_dsp_client", "camera_ring_buffer_id", "apps_pid"};
constexpr auto kM8 = A3{"remove_notified_dsp_client", "camera_ring_buffer_id", "apps_pid"};
constexpr auto kM9 = A3{"get_bex_frame", "camera_ring_buffer_id", "frame_number"};
constexpr auto kM10 = A3{"create_camera_client", "key", "camera_client_id"};
constexpr auto kM11 = A2{"delete_camera_client", "camera_client_id"};
constexpr auto kM12 = Names<8>{"create_camera",    "camera_ring_buffer_id", "camera_name",
                               "apps_pid",         "camera_client_id",      "sensor_width",
                               "sensor_height",    "camera_client_control_protected"};
constexpr auto kM13 = A3{"delete_camera", "camera_ring_buffer_id", "camera_client_id"};
constexpr auto kM14 = Names<4>{"set_frame_buffer_fd", "camera_ring_buffer_id", "frame_buffer_size", "frame_buffer_fds"};
constexpr auto kM15 = A2{"check_static_ring_buffers", "ready"};
constexpr auto kM16 = A3{"set_ring_buffer_layout", "ring_buf_id", "layout"};
constexpr auto kM17 = A2{"get_version", "ver"};

constexpr auto kAllNames =
    join(kM0, kM1, kM2, kM3, kM4, kM5, kM6, kM7, kM8, kM9, kM10, kM11, kM12, kM13, kM14, kM15, kM16, kM17);
constexpr std::array<size_t, 18> kNameCounts = {kM0.size(),  kM1.size(),  kM2.size(),  kM3.size(),  kM4.size(),
                                                kM5.size(),  kM6.size(),  kM7.size(),  kM8.size(),  kM9.size(),
                                                kM10.size(), kM11.size(), kM12.size(), kM13.size(), kM14.size(),
                                                kM15.size(), kM16.size(), kM17.size()};
constexpr auto kPool = makePool<poolSize(kAllNames)>(kAllNames);
constexpr auto kFirstNames = firstIndices(kNameCounts);

}  // namespace

extern "C" __attribute__((visibility("default"))) const kelrpc_slim_interface mox_cam_dsp_driver_slim = {
    18, kMethods, 0, nullptr, kFirstNames.data(), kPool.offsets, kPool.text};
