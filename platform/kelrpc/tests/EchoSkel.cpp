// A tiny module for the client test: method 1 copies input buffer 0 into output buffer 0.
#include "kelrpc.h"

#include <cstring>

extern "C" __attribute__((visibility("default"))) int kelrpc_echo_skel_invoke(uint32_t scalars, kelrpc_buf* bufs) {
    if (KELRPC_METHOD(scalars) != 1) return KELRPC_EUNKNOWNMETHOD;
    if (KELRPC_INBUFS(scalars) != 1 || KELRPC_OUTBUFS(scalars) != 1) return KELRPC_EBADPARM;
    if (bufs[1].nLen < bufs[0].nLen) return KELRPC_EBADPARM;
    std::memcpy(bufs[1].pv, bufs[0].pv, bufs[0].nLen);
    return KELRPC_SUCCESS;
}
