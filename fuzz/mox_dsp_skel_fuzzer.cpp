// The sensor driver's remote-call skeleton and the rings it shares with the
// application side: a sequence of calls with the scalars word and the argument
// buffers taken from the input, the application side's writes into the shared
// buffers, and iterations of the sample road that read the sample rings.
//
// Input: per step one byte choosing what happens (modulo 4):
//   0, 1: a call of mox_dsp_driver_skel_handle_invoke: a little-endian u32 scalars
//         word, then for each input and output buffer a u16 length followed (input
//         buffers only) by that many content bytes, then a u32 per handle. Every
//         buffer is a separate allocation of exactly its length.
//   2:    a write into a shared buffer: a u8 memfd number, a u16 offset, a u16
//         length and that many bytes (cut at the buffer's end).
//   3:    one iteration of the sample road, as the IMU thread runs it after a
//         wake-up (only while the driver is started).
//
// The driver's lifecycle runs once per process, as on the device: open and init
// here at start-up, with the tests' tracking library. The application side
// describes each ring once; the rings whose element index the driver keeps
// between calls (pose 1, prediction 8, camera pose 17) and ring 7 (whose
// statistics place is fixed for good) are described at start-up. The sample rings
// 0 and 5 and the debug-dump ring 4 are described by each input: their
// descriptors name one of the target's memfds (the input's number modulo their
// count) and their sizes are taken modulo the memfd size plus one, since the
// application side maps its own buffers. deinit (which ends the lifecycle) and
// forward_block (which waits for deinit) are not called. Each input ends with
// stop, tracing off, tracking mode 0 and the 6-DoF tracker enabled, and the
// input's rings are unmapped and forgotten; the other settings (remaps, biases,
// matrices, fixed pose) only change values and stay as the input left them.
#include "FuzzSupport.h"
#include "RemoteCallBuffers.h"

#include "apps_mem.h"
#include "mox_dsp_driver/mox_dsp_driver.h"
#include "mox_dsp_driver/mox_dsp_driver_common.h"
#include "mox_dsp_driver/internal/mox_dsp_driver_internal.h"
#include "zorb_driver.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using VkFuzz::setWord;
using VkFuzz::word;

const int kMaxSteps = 24;
const uint32_t kMaxEntries = 8;
const uint32_t kMaxBufferLength = 4096;
const uint32_t kMaxWrite = 512;
const uint32_t kMemfdSize = 16384;
const uint32_t kForwardBlock = 6;
const uint32_t kDeinit = 5;
const uint32_t kSetRingBufferLayout = 12;

// Memfds the inputs' layouts name, then those of the rings described at start-up.
const int kInputMemfds = 4;
const int kFixedMemfds = 4;
const int kMemfds = kInputMemfds + kFixedMemfds;
int g_memfds[kMemfds];
uint8_t* g_views[kMemfds];  // the application side's mapping of each memfd

// Rings described by each input: ring id and slot.
const int kInputRings[][2] = {
    {MOX_RING_GYRO, MOX_SENSOR_GYRO_IDX},
    {MOX_RING_ACCEL, MOX_SENSOR_ACCEL_IDX},
    {MOX_RING_DEBUG_DUMP, MOX_DEBUG_DUMP_IDX},
};

void (*g_resetTracker)() = nullptr;

// The layout's descriptor and size as the application side's own buffer gives them.
void useOwnBuffer(uint32_t method, uint32_t nIn, std::vector<kelrpc_arg>& args) {
    if (method != kSetRingBufferLayout || nIn < 2) return;
    kelrpc_buf& layout = args[1].buf;
    if (layout.nLen >= 4) setWord(layout, 0, static_cast<uint32_t>(g_memfds[word(layout, 0) % kInputMemfds]));
    if (layout.nLen >= 8) setWord(layout, 1, word(layout, 1) % (kMemfdSize + 1));
}

void invoke(VkFuzz::Reader& input) {
    const uint32_t scalars = input.u32();
    const uint32_t method = KELRPC_METHOD(scalars);
    const uint32_t nIn = KELRPC_INBUFS(scalars);
    const uint32_t nOut = KELRPC_OUTBUFS(scalars);
    const uint32_t nHandles = KELRPC_INHANDLES(scalars) + KELRPC_OUTHANDLES(scalars);
    if (nIn + nOut + nHandles > kMaxEntries || method == kDeinit || method == kForwardBlock) return;
    VkFuzz::RemoteCallBuffers bufs(input, nIn, nOut, kMaxBufferLength);
    std::vector<kelrpc_arg> args(nIn + nOut + nHandles);
    for (uint32_t i = 0; i < nIn + nOut; ++i) args[i].buf = bufs[i];
    for (uint32_t i = nIn + nOut; i < args.size(); ++i) {
        std::memset(&args[i], 0, sizeof args[i]);
        args[i].h = input.u32();
    }
    useOwnBuffer(method, nIn, args);
    mox_dsp_driver_skel_handle_invoke(0, scalars, args.empty() ? nullptr : args.data());
}

void writeShared(VkFuzz::Reader& input) {
    uint8_t* view = g_views[input.u8() % kMemfds];
    const uint32_t offset = input.u16() % kMemfdSize;
    const uint32_t length = input.u16() % (kMaxWrite + 1);
    input.bytes(view + offset, length < kMemfdSize - offset ? length : kMemfdSize - offset);
}

void sampleRoad(mox_imu_locals* locals) {
    mox_thread_state* th = mox_dsp_driver_thread_state();
    mox_dsp_driver_common* me = get_mox_dsp_driver_buffer();
    uint32_t token;
    if (!th || !me || !mox_dsp_driver_step_enter(th, &token)) return;
    mox_dsp_driver_imu_iteration(th, me, locals);
    mox_dsp_driver_step_leave(token);
}

// Back to the state after start-up, except for the settings.
void endInput() {
    mox_dsp_driver_stop(0);
    mox_dsp_driver_config_tracing(0, 0);
    mox_dsp_driver_enable_tracking_mode(0, 0);
    mox_dsp_driver_debug_set_6dof_disabled(0, 0);
    mox_dsp_driver_common* me = get_mox_dsp_driver_buffer();
    for (const auto& ring : kInputRings) {
        const int slot = ring[1];
        if (me->vaxpu[slot] != 0) {
            if (apps_mem_share_unmap(me->vaxpu[slot], static_cast<int>(me->map_sizes[slot])) != 0) std::abort();
            me->vaxpu[slot] = 0;
        }
        ring_buffer_layout* layout = mox_dsp_driver_ring_layout(ring[0]);
        layout->fd = MOX_NO_LAYOUT;
        layout->size = 0;
    }
    zorb_host_tracer_clear();
}

void describe(int ringId, int memfd, std::vector<uint32_t> layout) {
    layout.insert(layout.begin(), {static_cast<uint32_t>(g_memfds[memfd]), kMemfdSize});
    if (mox_dsp_driver_set_ring_buffer_layout(0, ringId, layout.data(), static_cast<int>(layout.size())) != 0)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    VkFuzz::quietVerboseLogger();
    for (int i = 0; i < kMemfds; ++i) {
        g_memfds[i] = memfd_create("mox_dsp_fuzz", 0);
        if (g_memfds[i] < 0 || ftruncate(g_memfds[i], kMemfdSize) != 0) std::abort();
        void* view = mmap(nullptr, kMemfdSize, PROT_READ | PROT_WRITE, MAP_SHARED, g_memfds[i], 0);
        if (view == MAP_FAILED) std::abort();
        g_views[i] = static_cast<uint8_t*>(view);
    }
    // Loaded here by its path, the driver's open finds the library by its name.
    void* tracker = dlopen(MOX_FAKE_TRACKER, RTLD_NOW);
    if (!tracker) std::abort();
    g_resetTracker = reinterpret_cast<void (*)()>(dlsym(tracker, "fake_tracker_reset"));
    uint64_t h = 0;
    if (mox_dsp_driver_open("file:///libmox_dsp_driver_skel.so?_modver=1.0&tracker=libmox_fake_tracker.so", &h) != 0 ||
        mox_dsp_driver_init(h) != 0 || !g_resetTracker)
        std::abort();
    // index_offset, ring_offset, element_size, num_elements, struct_id; the pose
    // ring before ring 7, whose statistics place lies behind its ring offset.
    describe(MOX_RING_POSE, kInputMemfds, {0, 64, MOX_POSE_ELEMENT_SIZE, 16, 0});
    describe(MOX_RING_PREDICTED_POSE, kInputMemfds + 1, {0, 0, MOX_PREDICTION_SLOT_SIZE, 8, 0});
    describe(MOX_RING_CAMERA_POSE, kInputMemfds + 2, {0, 64, MOX_CAMERA_POSE_ELEMENT_SIZE, 16, 0});
    describe(MOX_RING_DEBUG, kInputMemfds + 3, {0, 0, 0, 0, 0});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (uint8_t* view : g_views) std::memset(view, 0, kMemfdSize);
    g_resetTracker();
    VkFuzz::Reader input(data, size);
    mox_imu_locals locals{-1, -1, 0};
    for (int step = 0; step < kMaxSteps && !input.empty(); ++step) {
        switch (input.u8() % 4) {
        case 0:
        case 1:
            invoke(input);
            break;
        case 2:
            writeShared(input);
            break;
        default:
            sampleRoad(&locals);
            break;
        }
    }
    endInput();
    return 0;
}
