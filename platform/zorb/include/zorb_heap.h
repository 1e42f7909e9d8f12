/*
 * Host stand-in for the DSP platform heap: the wrapped allocator entry points that
 * the platform layer allocates through. On the host they are the C heap.
 */
#ifndef ZORB_HEAP_H
#define ZORB_HEAP_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* __wrap_malloc(size_t size);
void __wrap_free(void* pointer);
void* __wrap_realloc(void* pointer, size_t size);

#ifdef __cplusplus
}
#endif

#endif
