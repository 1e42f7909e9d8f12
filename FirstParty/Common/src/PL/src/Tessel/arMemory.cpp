#include "arError.h"
#include "arLibrary.h"
#include "arMemory.h"
#include "arReport.h"

#include "AR/Common/Logger.h"
#include "kal.h"
#include "zorb_heap.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

bool isAllowedAlignment(uint32_t alignment) {
    return alignment != 0 && alignment <= 256 && (alignment & (alignment - 1)) == 0;
}

}  // namespace

extern "C" {

void* arMemoryAlloc(uint32_t size) { return __wrap_malloc(size); }

void arMemoryFree(void* pointer) {
    if (pointer) __wrap_free(pointer);
}

void* arMemoryRealloc(void* pointer, uint32_t size) { return __wrap_realloc(pointer, size); }

void* arMemoryAllocAligned(uint32_t size, uint32_t alignment) {
    if (!isAllowedAlignment(alignment)) {
        AR::PL::reportError(AR_ERROR_INVALID_VALUE, "Invalid alignment value");
        return nullptr;
    }
    // The heap address is kept in a full pointer just before the aligned block: room
    // for it plus the worst-case rounding, counted in 64 bits so no size wraps.
    const size_t back = sizeof(void*);
    const size_t total = static_cast<size_t>(size) + alignment + back - 1;
    void* heap = __wrap_malloc(total);
    if (!heap) {
        AR::PL::reportError(AR_ERROR_OPERATION_FAILED, "Failed to allocate aligned memory");
        return nullptr;
    }
    const uintptr_t h = reinterpret_cast<uintptr_t>(heap);
    const uintptr_t r = (h + alignment + back - 1) & ~static_cast<uintptr_t>(alignment - 1);
    void* result = reinterpret_cast<void*>(r);
    std::memcpy(static_cast<char*>(result) - back, &heap, back);
    return result;
}

void arMemoryFreeAligned(void* pointer) {
    if (!pointer) return;
    void* heap = nullptr;
    std::memcpy(&heap, static_cast<char*>(pointer) - sizeof(void*), sizeof(void*));
    if (!heap) {
        AR_LOG_DEBUG("arMemoryFreeAligned %p *((void **)ptr-1) %p", pointer, heap);
    }
    __wrap_free(heap);
}

const char* arDlError(void) {
    KAL_debug(2, "arMemory.cpp", 108, "instrumented dlerror() from NUR");
    return "instrumented dlerror from NUR";
}

int arCxaThreadAtexit(void (*destructor)(void*), void* object, void* owner) {
    (void)destructor;
    (void)object;
    (void)owner;
    return 0;
}

}  // extern "C"
