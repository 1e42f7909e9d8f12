#include "arLibrary.h"

#include "arError.h"
#include "arReport.h"

#include <dlfcn.h>

namespace {

const ARSystemInfo systemInfo = {0};

}  // namespace

extern "C" {

void* arLoadLibrary(const char* path) {
    if (!path) {
        AR::PL::reportError(AR_ERROR_INVALID_PARAMETER, "arLoadLibrary(): Invalid path");
        return nullptr;
    }
    void* handle = dlopen(path, RTLD_LAZY);
    if (!handle) {
        AR::PL::reportError(AR_ERROR_OPERATION_FAILED, "arLoadLibrary(): Could not load %s", path);
        return nullptr;
    }
    return handle;
}

int arFreeLibrary(void* handle) {
    if (!handle) {
        AR::PL::reportError(AR_ERROR_INVALID_HANDLE, "arFreeLibrary(): Module handle is invalid");
        return -1;
    }
    return dlclose(handle) == 0 ? 0 : -1;
}

const char* arGetLibraryPath(void) { return nullptr; }

const char* arGetString(uint32_t identifier) {
    switch (identifier) {
        case AR_STRING_VENDOR:
            return "Norvane";
        case AR_STRING_VERSION:
            return "0.1";
        case AR_STRING_EMPTY:
            return "";
        default:
            AR::PL::reportError(AR_ERROR_INVALID_VALUE, "Cannot get unknown string type %d",
                                static_cast<int>(identifier));
            return nullptr;
    }
}

const ARSystemInfo* arGetSystemInfo(void) { return &systemInfo; }

}  // extern "C"
