// The camera driver's and the eye-tracking sample's remote-call skeletons: a
// sequence of calls with the scalars word and the argument buffers taken from the
// input, as the application side could send them, ring layouts and frame-buffer
// hand-overs included.
//
// Input: per call one byte choosing the module (even: the driver, odd: the
// sample), a little-endian u32 scalars word and, for each of its input and output
// buffers, a u16 length followed (input buffers only) by that many content bytes.
// Every buffer is a separate allocation of exactly its length.
//
// What only the application side's own memory can give is put in place: the
// descriptors of set_ring_buffer_layout and set_frame_buffer_fd name one of the
// target's memfds (the input's number modulo their count), and the sizes there are
// taken modulo the memfd size plus one, since the application side maps its own
// buffers. get_bex_frame (which waits for a frame) and the sample's cameraStarted
// (which binds the driver and starts threads) are not called. Each input ends with
// both modules' deinit.
#include "FuzzSupport.h"
#include "RemoteCallBuffers.h"

#include "mox_cam_clients/gazer_sample.h"
#include "mox_cam_dsp_driver/mox_cam_dsp_driver.h"
#include "zorb_host.h"

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

namespace {

using VkFuzz::setWord;
using VkFuzz::word;

const int kMaxCalls = 16;
const uint32_t kMaxBuffers = 8;
const uint32_t kMaxBufferLength = 4096;
const int kMemfds = 4;
const uint32_t kMemfdSize = 65536;
const uint32_t kGetBexFrame = 9;
const uint32_t kSetFrameBufferFd = 14;
const uint32_t kSetRingBufferLayout = 16;
const uint32_t kSampleCameraStarted = 2;

int g_memfds[kMemfds];

uint32_t ownFd(uint32_t n) { return static_cast<uint32_t>(g_memfds[n % kMemfds]); }

// The application side's own buffers in place of the input's descriptors and sizes.
void useOwnBuffers(uint32_t method, uint32_t nIn, VkFuzz::RemoteCallBuffers& bufs) {
    if (nIn < 2) return;
    kelrpc_buf& primary = bufs[0];
    kelrpc_buf& sequence = bufs[1];
    if (method == kSetRingBufferLayout) {
        if (sequence.nLen >= 4) setWord(sequence, 0, ownFd(word(sequence, 0)));
        if (sequence.nLen >= 8) setWord(sequence, 1, word(sequence, 1) % (kMemfdSize + 1));
    } else if (method == kSetFrameBufferFd) {
        if (primary.nLen >= 8) setWord(primary, 1, word(primary, 1) % (kMemfdSize + 1));
        for (uint32_t i = 0; i < sequence.nLen / 4; ++i) setWord(sequence, i, ownFd(word(sequence, i)));
    }
}

void invoke(VkFuzz::Reader& input) {
    const bool sample = (input.u8() & 1) != 0;
    const uint32_t scalars = input.u32();
    const uint32_t method = KELRPC_METHOD(scalars);
    const uint32_t nIn = KELRPC_INBUFS(scalars);
    const uint32_t nOut = KELRPC_OUTBUFS(scalars);
    if (nIn + nOut > kMaxBuffers) return;
    VkFuzz::RemoteCallBuffers bufs(input, nIn, nOut, kMaxBufferLength);
    kelrpc_buf* args = bufs.data();
    if (sample) {
        if (method != kSampleCameraStarted) gazer_sample_skel_invoke(scalars, args);
        return;
    }
    if (method == kGetBexFrame) return;
    useOwnBuffers(method, nIn, bufs);
    mox_cam_dsp_driver_skel_invoke(scalars, args);
}

// Listener threads poll for their mailboxes in 5 ms sleeps: shorter ones here, so
// the teardown at the end of an input joins them at once.
int shortSleep(void*, uint64_t microseconds) {
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds < 100 ? microseconds : 100));
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    VkFuzz::quietVerboseLogger();
    zorb_host_set_sleep(shortSleep, nullptr);
    for (int& fd : g_memfds) {
        fd = memfd_create("mox_cam_fuzz", 0);
        if (fd < 0 || ftruncate(fd, kMemfdSize) != 0) std::abort();
    }
    // A deinit releases forward_block for good: no call of it waits.
    mox_cam_dsp_driver_init();
    mox_cam_dsp_driver_deinit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VkFuzz::Reader input(data, size);
    for (int call = 0; call < kMaxCalls && !input.empty(); ++call) invoke(input);
    mox_cam_dsp_driver_deinit();
    gazer_sample_deinit();
    return 0;
}
