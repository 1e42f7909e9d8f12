// A tiny module for the client test and the call benchmark: method 1 copies input buffer 0 into output buffer 0;
// method 3 is a call parked in the module: input buffer 0 holds the caller's
// std::atomic<int>, set to 1 on entry, and the call returns once it reads 2.
#include "kelrpc.h"

#include <atomic>
#include <cstring>
#include <thread>

extern "C" __attribute__((visibility("default"))) int kelrpc_echo_skel_invoke(uint32_t scalars, kelrpc_buf* bufs) {
    if (KELRPC_METHOD(scalars) == 3) {
        if (KELRPC_INBUFS(scalars) != 1 || bufs[0].nLen != sizeof(std::atomic<int>)) return KELRPC_EBADPARM;
        std::atomic<int>& state = *static_cast<std::atomic<int>*>(bufs[0].pv);
        state = 1;
        while (state.load() != 2) std::this_thread::yield();
        return KELRPC_SUCCESS;
    }
    if (KELRPC_METHOD(scalars) != 1) return KELRPC_EUNKNOWNMETHOD;
    if (KELRPC_INBUFS(scalars) != 1 || KELRPC_OUTBUFS(scalars) != 1) return KELRPC_EBADPARM;
    if (bufs[1].nLen < bufs[0].nLen) return KELRPC_EBADPARM;
    std::memcpy(bufs[1].pv, bufs[0].pv, bufs[0].nLen);
    return KELRPC_SUCCESS;
}
