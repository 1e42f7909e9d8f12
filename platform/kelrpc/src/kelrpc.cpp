#include "kelrpc.h"

#include <dlfcn.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>

// Calls in flight are counted: a call returns out of the module's code, so the
// module is unloaded only once the last one has (a driver's deinit releases a
// call parked in the module while its client closes it). The count is one
// atomic word, not a lock: every IMU sample comes through here, beside the
// frame calls of another thread.
struct kelrpc_module {
    void* library;
    kelrpc_skel_invoke_fn invoke;
    kelrpc_skel_handle_invoke_fn handleInvoke;
    // The calls in the module in the low bits; kClosing once a close waits.
    std::atomic<uint32_t> calls{0};
};

namespace {

const uint32_t kClosing = 0x80000000u;
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the count is waited on as a plain 32-bit word");

std::mutex g_dirMutex;
std::string g_libraryDir;

// The kernel's wait on a word: sleeps while *word == seen, wakes on futexWake
// (or spuriously: callers look at the word again).
void futexWait(std::atomic<uint32_t>* word, uint32_t seen) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

// Only the address is handed over: the kernel does not read the word, so the
// module may already be gone once the close it wakes has seen the count at 0.
void futexWake(std::atomic<uint32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

template <typename Call>
int inFlight(kelrpc_module* module, Call call) {
    module->calls.fetch_add(1);
    const int result = call();
    // The last touch of the module: its decrement. Only the last call out
    // with a close waiting wakes it.
    std::atomic<uint32_t>* const calls = &module->calls;
    if (calls->fetch_sub(1) == (kClosing | 1u)) futexWake(calls);
    return result;
}

}  // namespace

extern "C" {

void kelrpc_host_set_library_dir(const char* dir) {
    std::lock_guard<std::mutex> lock(g_dirMutex);
    g_libraryDir = dir ? dir : "";
}

kelrpc_module* kelrpc_open(const char* module) {
    if (!module || !*module) return nullptr;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(g_dirMutex);
        if (!g_libraryDir.empty()) path = g_libraryDir + "/";
    }
    path += std::string("lib") + module + "_skel.so";
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    void* invoke = dlsym(library, (std::string(module) + "_skel_invoke").c_str());
    void* handleInvoke = dlsym(library, (std::string(module) + "_skel_handle_invoke").c_str());
    if (!invoke && !handleInvoke) {
        dlclose(library);
        return nullptr;
    }
    kelrpc_module* handle = new (std::nothrow) kelrpc_module;
    if (!handle) {
        dlclose(library);
        return nullptr;
    }
    handle->library = library;
    handle->invoke = reinterpret_cast<kelrpc_skel_invoke_fn>(invoke);
    handle->handleInvoke = reinterpret_cast<kelrpc_skel_handle_invoke_fn>(handleInvoke);
    return handle;
}


int kelrpc_invoke(kelrpc_module* module, uint32_t scalars, kelrpc_buf* bufs) {
    if (!module || !module->invoke) return KELRPC_EBADPARM;
    return inFlight(module, [&] { return module->invoke(scalars, bufs); });
}

int kelrpc_handle_invoke(kelrpc_module* module, uint64_t handle, uint32_t scalars, kelrpc_arg* args) {
    if (!module || !module->handleInvoke) return KELRPC_EBADPARM;
    return inFlight(module, [&] { return module->handleInvoke(handle, scalars, args); });
}

void* kelrpc_library_handle(kelrpc_module* module) { return module ? module->library : nullptr; }

void kelrpc_close(kelrpc_module* module) {
    if (!module) return;
    uint32_t seen = module->calls.fetch_or(kClosing) | kClosing;
    while (seen != kClosing) {
        futexWait(&module->calls, seen);
        seen = module->calls.load();
    }
    dlclose(module->library);
    delete module;
}

}  // extern "C"
