// The tracking library's remote-call skeleton: a sequence of velkor_skel_invoke
// calls with the scalars word and the argument buffers taken from the input, as
// a client on the application side could send them. The library runs with the
// test tracker, so the calls that need a tracker reach one.
//
// Input: one byte of test-tracker answers, then per call a little-endian u32
// scalars word and, for each of its input and output buffers, a u16 length
// followed (input buffers only) by that many content bytes. Every buffer is a
// separate allocation of exactly its length, so a read or write past it is caught.
#include "FuzzSupport.h"
#include "RemoteCallBuffers.h"
#include "VelkorTestControl.h"
#include "kelrpc.h"
#include "VIO/TrackerLib/velkor.h"

#include <cstdint>
#include <cstring>

namespace {

const int kMaxCalls = 8;
const uint32_t kMaxBuffers = 12;
const uint32_t kMaxBufferLength = 16384;

void setTrackerAnswers(uint8_t bits) {
    VelkorTestControl* control = velkor_test_control();
    control->imuResult = bits & 1;
    control->cameraResult = (bits >> 1) & 1;
    control->warmStartResult = (bits >> 2) & 1;
    control->debugResult = (bits >> 3) & 1;
    control->pointCloudSupported = (bits >> 4) & 1;
    control->pointCount = (bits >> 5) & 1 ? 20000 : 3;
    control->anchorCount = (bits >> 6) & 1 ? VELKOR_TEST_MAX_ANCHORS : 2;
    control->nextAnchorId = (bits >> 7) & 1 ? 0 : 5;
}

void invoke(VkFuzz::Reader& input) {
    const uint32_t scalars = input.u32();
    const uint32_t nIn = KELRPC_INBUFS(scalars);
    const uint32_t nOut = KELRPC_OUTBUFS(scalars);
    if (nIn + nOut > kMaxBuffers) return;
    VkFuzz::RemoteCallBuffers bufs(input, nIn, nOut, kMaxBufferLength);
    velkor_skel_invoke(scalars, bufs.data());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    VkFuzz::quietVerboseLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VkFuzz::Reader input(data, size);
    velkor_test_reset();
    setTrackerAnswers(input.u8());
    for (int call = 0; call < kMaxCalls && !input.empty(); ++call) invoke(input);
    // Every input starts from an unloaded-like library: no tracker, no thread.
    int ok = 0;
    velkor_deinit(&ok);
    VkFuzz::quietVerboseLogger();
    return 0;
}
