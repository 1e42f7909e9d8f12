#include "kelrpc.h"

#include <dlfcn.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <string>

// Calls in flight are counted: a call returns out of the module's code, so the
// module is unloaded only once the last one has (a driver's deinit releases a
// call parked in the module while its client closes it).
struct kelrpc_module {
    void* library;
    kelrpc_skel_invoke_fn invoke;
    kelrpc_skel_handle_invoke_fn handleInvoke;
    std::mutex mutex;
    std::condition_variable returned;
    int calls = 0;
};

namespace {

std::mutex g_dirMutex;
std::string g_libraryDir;

template <typename Call>
int inFlight(kelrpc_module* module, Call call) {
    {
        std::lock_guard<std::mutex> lock(module->mutex);
        ++module->calls;
    }
    const int result = call();
    std::lock_guard<std::mutex> lock(module->mutex);
    if (--module->calls == 0) module->returned.notify_all();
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
    handle->calls = 0;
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
    {
        std::unique_lock<std::mutex> lock(module->mutex);
        module->returned.wait(lock, [module] { return module->calls == 0; });
    }
    dlclose(module->library);
    delete module;
}

}  // extern "C"
