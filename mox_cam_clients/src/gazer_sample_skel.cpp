// The transport's entry into the eye-tracking sample: three methods, the
// argument buffers checked before anything runs (lengths as unsigned values).
#include "mox_cam_clients/gazer_sample.h"

#include <cstring>

namespace {

const uint32_t kInit = 0;
const uint32_t kDeinit = 1;
const uint32_t kCameraStarted = 2;

uint32_t rd32(const kelrpc_buf& b, uint32_t offset) {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(b.pv) + offset, sizeof v);
    return v;
}

bool holds(const kelrpc_buf& b, uint32_t length) { return length <= b.nLen && (length == 0 || b.pv != nullptr); }

}  // namespace

extern "C" __attribute__((visibility("default"))) int gazer_sample_skel_invoke(uint32_t scalars, kelrpc_buf* bufs) {
    const uint32_t method = KELRPC_METHOD(scalars);
    const uint32_t nIn = KELRPC_INBUFS(scalars);
    const uint32_t total = nIn + KELRPC_OUTBUFS(scalars) + KELRPC_INHANDLES(scalars) + KELRPC_OUTHANDLES(scalars);
    switch (method) {
    case kInit: {
        // The lengths, the key and the name: three input buffers.
        if (total < 3 || nIn < 3 || !bufs || !holds(bufs[0], 8)) return KELRPC_EBADPARM;
        const uint32_t keyLength = rd32(bufs[0], 0);
        const uint32_t nameLength = rd32(bufs[0], 4);
        if (!holds(bufs[1], keyLength) || !holds(bufs[2], nameLength)) return KELRPC_EBADPARM;
        return gazer_sample_init(static_cast<const char*>(bufs[1].pv), keyLength, static_cast<const char*>(bufs[2].pv),
                                 nameLength);
    }
    case kDeinit:
    case kCameraStarted: {
        const uintptr_t start = reinterpret_cast<uintptr_t>(bufs);
        if (start + static_cast<uintptr_t>(total) * sizeof(kelrpc_buf) < start) return KELRPC_EBADPARM;
        return method == kDeinit ? gazer_sample_deinit() : gazer_sample_cameraStarted();
    }
    default:
        return KELRPC_EUNKNOWNMETHOD;
    }
}
