// The interface description of the eye-tracking sample's three methods.
#include "mox_cam_clients/gazer_sample.h"

namespace {

using namespace kelrpc_slim_build;

constexpr kelrpc_slim_parameter kInitParams[] = {in(string()), in(string())};

constexpr kelrpc_slim_method kInit = {bufferCounts(3, 0), 8, 0, 3, 2, kInitParams, 4, 1};
constexpr kelrpc_slim_method kNoParams = {0, 0, 0, 0, 0, nullptr, 1, 1};

constexpr const kelrpc_slim_method* kMethods[3] = {&kInit, &kNoParams, &kNoParams};

constexpr auto kM0 = Names<3>{"init", "key", "cam"};
constexpr auto kM1 = Names<1>{"deinit"};
constexpr auto kM2 = Names<1>{"cameraStarted"};
constexpr auto kAllNames = join(kM0, kM1, kM2);
constexpr std::array<size_t, 3> kNameCounts = {kM0.size(), kM1.size(), kM2.size()};
constexpr auto kPool = makePool<poolSize(kAllNames)>(kAllNames);
constexpr auto kFirstNames = firstIndices(kNameCounts);

}  // namespace

extern "C" __attribute__((visibility("default"))) const kelrpc_slim_interface gazer_sample_slim = {
    3, kMethods, 0, nullptr, kFirstNames.data(), kPool.offsets, kPool.text};
