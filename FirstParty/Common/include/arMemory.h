/*
 * Platform layer: heap memory, plain and aligned, from the platform heap.
 */
#ifndef AR_PL_ARMEMORY_H
#define AR_PL_ARMEMORY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Null on failure, with no error value. */
void* arMemoryAlloc(uint32_t size);
void arMemoryFree(void* pointer);
void* arMemoryRealloc(void* pointer, uint32_t size);

/* Alignment 1, 2, 4, ... 256; anything else fails with AR_ERROR_INVALID_VALUE.
 * Free the block with arMemoryFreeAligned only. */
void* arMemoryAllocAligned(uint32_t size, uint32_t alignment);
void arMemoryFreeAligned(void* pointer);

#ifdef __cplusplus
}
#endif

#endif
