// The transport's entry into the camera driver: checks each method's argument
// buffers before anything runs (lengths and counts as unsigned values, a count
// against its buffer's length divided by the element size), decodes the
// little-endian primary input byte by byte, calls the method and writes its
// scalar outputs only when it succeeded.
#include "mox_cam_dsp_driver/mox_cam_dsp_driver.h"

#include <cstring>
#include <vector>

namespace {

struct Sequence {
    bool present;
    bool output;          // in output 0 (else input 1)
    uint8_t countOffset;  // of its count in the primary input
    uint8_t elementSize;
};

struct Signature {
    uint8_t args;        // least total of buffers and handles; 0: any buffers
    uint8_t primaryIn;   // bytes of input 0 (0: none)
    uint8_t primaryOut;  // bytes of output 0 (0: none)
    Sequence sequence;
};

const uint32_t kMethods = 18;

const Signature kSignatures[kMethods] = {
    {0, 0, 0, {}},                   // 0 init
    {0, 0, 0, {}},                   // 1 deinit
    {1, 4, 0, {}},                   // 2 forward_block
    {1, 4, 0, {}},                   // 3 config_tracing
    {1, 0, 8, {}},                   // 4 get_current_ptimer
    {1, 8, 0, {}},                   // 5 notify_camera_frame
    {1, 8, 0, {}},                   // 6 notify_camera_state
    {1, 8, 0, {}},                   // 7 add_notified_dsp_client
    {1, 8, 0, {}},                   // 8 remove_notified_dsp_client
    {2, 4, 4, {}},                   // 9 get_bex_frame
    {2, 8, 0, {true, false, 0, 1}},  // 10 create_camera_client: the key
    {1, 4, 0, {}},                   // 11 delete_camera_client
    {2, 25, 0, {true, false, 4, 1}}, // 12 create_camera: the name
    {1, 8, 0, {}},                   // 13 delete_camera
    {2, 12, 0, {true, false, 8, 4}}, // 14 set_frame_buffer_fd: the descriptors
    {1, 0, 1, {}},                   // 15 check_static_ring_buffers
    {2, 8, 0, {true, false, 4, 4}},  // 16 set_ring_buffer_layout: the layout words
    {2, 4, 0, {true, true, 0, 1}},   // 17 get_version: the version text
};

uint32_t rd32(const kelrpc_buf& b, uint32_t offset) {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(b.pv) + offset, sizeof v);
    return v;
}

int32_t rdI32(const kelrpc_buf& b, uint32_t offset) { return static_cast<int32_t>(rd32(b, offset)); }

template <class T>
void wr(const kelrpc_buf& b, const T& value) {
    std::memcpy(b.pv, &value, sizeof value);
}

// count elements of elementSize bytes fit the buffer; compared by division, so a
// count that would wrap a product never passes.
bool fits(uint32_t count, uint32_t elementSize, const kelrpc_buf& b) {
    if (count > b.nLen / elementSize) return false;
    return count == 0 || b.pv != nullptr;
}

bool checkArguments(const Signature& s, uint32_t scalars, const kelrpc_buf* bufs) {
    if (s.args == 0) return true;
    const uint32_t nIn = KELRPC_INBUFS(scalars);
    const uint32_t nOut = KELRPC_OUTBUFS(scalars);
    if (nIn + nOut + KELRPC_INHANDLES(scalars) + KELRPC_OUTHANDLES(scalars) < s.args || !bufs) return false;
    // Each kind must hold what the method reads, so that no entry is taken for
    // another kind or read past the list.
    const uint32_t inNeeded = (s.primaryIn ? 1u : 0u) + (s.sequence.present && !s.sequence.output ? 1u : 0u);
    const uint32_t outNeeded = (s.primaryOut ? 1u : 0u) + (s.sequence.present && s.sequence.output ? 1u : 0u);
    if (nIn < inNeeded || nOut < outNeeded) return false;
    if (s.primaryIn && !fits(1, s.primaryIn, bufs[0])) return false;
    if (s.primaryOut && !fits(1, s.primaryOut, bufs[nIn])) return false;
    if (s.sequence.present) {
        const kelrpc_buf& b = s.sequence.output ? bufs[nIn] : bufs[1];
        if (!fits(rd32(bufs[0], s.sequence.countOffset), s.sequence.elementSize, b)) return false;
    }
    return true;
}

// A sequence of 32-bit words in a buffer of any alignment.
template <class T>
std::vector<T> words(const kelrpc_buf& b, uint32_t count) {
    std::vector<T> out(count);
    if (count > 0) std::memcpy(out.data(), b.pv, count * sizeof(T));
    return out;
}

int dispatch(uint32_t method, const kelrpc_buf* in, const kelrpc_buf* out) {
    switch (method) {
    case 0:
        return mox_cam_dsp_driver_init();
    case 1:
        return mox_cam_dsp_driver_deinit();
    case 2:
        return mox_cam_dsp_driver_forward_block(rd32(in[0], 0));
    case 3:
        return mox_cam_dsp_driver_config_tracing(rdI32(in[0], 0));
    case 4: {
        uint64_t ticks = 0;
        const int rc = mox_cam_dsp_driver_get_current_ptimer(&ticks);
        if (rc == 0) wr(out[0], ticks);
        return rc;
    }
    case 5:
        return mox_cam_dsp_driver_notify_camera_frame(rdI32(in[0], 0), rdI32(in[0], 4));
    case 6:
        return mox_cam_dsp_driver_notify_camera_state(rdI32(in[0], 0), rdI32(in[0], 4));
    case 7:
        return mox_cam_dsp_driver_add_notified_dsp_client(rdI32(in[0], 0), rdI32(in[0], 4));
    case 8:
        return mox_cam_dsp_driver_remove_notified_dsp_client(rdI32(in[0], 0), rdI32(in[0], 4));
    case 9: {
        int32_t frame = 0;
        const int rc = mox_cam_dsp_driver_get_bex_frame(rdI32(in[0], 0), &frame);
        if (rc == 0) wr(out[0], frame);
        return rc;
    }
    case 10:
        return mox_cam_dsp_driver_create_camera_client(static_cast<const char*>(in[1].pv), rd32(in[0], 0),
                                                       rdI32(in[0], 4));
    case 11:
        return mox_cam_dsp_driver_delete_camera_client(rdI32(in[0], 0));
    case 12: {
        const uint8_t* p = static_cast<const uint8_t*>(in[0].pv);
        return mox_cam_dsp_driver_create_camera(rdI32(in[0], 0), static_cast<const char*>(in[1].pv), rd32(in[0], 4),
                                                rdI32(in[0], 8), rdI32(in[0], 12), rd32(in[0], 16), rd32(in[0], 20),
                                                p[24]);
    }
    case 13:
        return mox_cam_dsp_driver_delete_camera(rdI32(in[0], 0), rdI32(in[0], 4));
    case 14: {
        const uint32_t count = rd32(in[0], 8);
        const std::vector<int32_t> fds = words<int32_t>(in[1], count);
        return mox_cam_dsp_driver_set_frame_buffer_fd(rdI32(in[0], 0), rd32(in[0], 4), fds.data(),
                                                      static_cast<int32_t>(count));
    }
    case 15: {
        uint8_t ready = 0;
        const int rc = mox_cam_dsp_driver_check_static_ring_buffers(&ready);
        if (rc == 0) wr(out[0], ready);
        return rc;
    }
    case 16: {
        const uint32_t count = rd32(in[0], 4);
        const std::vector<uint32_t> layout = words<uint32_t>(in[1], count);
        return mox_cam_dsp_driver_set_ring_buffer_layout(rdI32(in[0], 0), layout.data(), static_cast<int32_t>(count));
    }
    case 17:
        return mox_cam_dsp_driver_get_version(static_cast<char*>(out[0].pv), rdI32(in[0], 0));
    default:
        return KELRPC_EUNKNOWNMETHOD;
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int mox_cam_dsp_driver_skel_invoke(uint32_t scalars, kelrpc_buf* bufs) {
    const uint32_t method = KELRPC_METHOD(scalars);
    if (method >= kMethods) return KELRPC_EUNKNOWNMETHOD;
    if (!checkArguments(kSignatures[method], scalars, bufs)) return KELRPC_EBADPARM;
    const kelrpc_buf* in = bufs;
    const kelrpc_buf* out = bufs ? bufs + KELRPC_INBUFS(scalars) : nullptr;
    return dispatch(method, in, out);
}
