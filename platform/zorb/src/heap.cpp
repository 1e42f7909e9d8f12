/*
 * Passes the __wrap_ allocation calls straight to the C library's malloc, realloc and free.
 */
#include "zorb_heap.h"

#include <cstdlib>

extern "C" {

void* __wrap_malloc(size_t size) { return std::malloc(size); }

void __wrap_free(void* pointer) { std::free(pointer); }

void* __wrap_realloc(void* pointer, size_t size) { return std::realloc(pointer, size); }

}  // extern "C"
