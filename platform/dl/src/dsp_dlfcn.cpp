/*
 * Swaps the one handle that differs, then defers to dlsym.
 */
#include "dsp_dlfcn.h"

#include <dlfcn.h>

extern "C" void* dsp_dlsym(void* handle, const char* name) {
    return dlsym(handle == DSP_RTLD_DEFAULT ? RTLD_DEFAULT : handle, name);
}
