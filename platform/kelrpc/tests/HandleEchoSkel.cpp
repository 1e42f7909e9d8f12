// A handle-taking module for the client test: method 2 writes the handle it was
// called with into its first output-handle entry, after its one input buffer.
#include "kelrpc.h"

extern "C" __attribute__((visibility("default"))) int kelrpc_handle_echo_skel_handle_invoke(uint64_t handle,
                                                                                           uint32_t scalars,
                                                                                           kelrpc_arg* args) {
    if (KELRPC_METHOD(scalars) != 2) return KELRPC_EUNKNOWNMETHOD;
    if (KELRPC_INBUFS(scalars) != 1 || KELRPC_OUTHANDLES(scalars) != 1) return KELRPC_EBADPARM;
    const uint32_t first = KELRPC_INBUFS(scalars) + KELRPC_OUTBUFS(scalars) + KELRPC_INHANDLES(scalars);
    args[first].h = handle + args[0].buf.nLen;
    return KELRPC_SUCCESS;
}
