/*
 * Host stand-in for the DSP's data-cache maintenance. The DSP caches are not
 * coherent with the accelerator or the application processor, so the library
 * writes lines back (flush) or discards them (invalidate) around hand-overs.
 * Host memory is coherent: the calls do no cache work, a flush ends with a full
 * memory fence, and every 32-byte line a call covers is recorded for tests.
 */
#ifndef ZORB_CACHE_H
#define ZORB_CACHE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZORB_CACHE_LINE_SIZE 32

/* Operations of zorb_mem_cache_clean. */
#define ZORB_CACHE_OP_FLUSH 0
#define ZORB_CACHE_OP_INVALIDATE 1

/* Caches of zorb_mem_cache_clean. */
#define ZORB_CACHE_DATA 1

/* Flushes (operation 0) or invalidates (operation 1) every 32-byte line that
 * overlaps [address, address + size); a size of 0 touches no line. 0 on
 * success, -1 for an unknown operation or cache (nothing recorded). */
int zorb_mem_cache_clean(const void* address, size_t size, int operation, int cache);

/* Test helpers: the recorded calls, oldest first. */
typedef struct {
    uintptr_t first_line; /* address of the first line touched (32-byte aligned) */
    size_t lines;         /* number of lines touched */
    int operation;
} zorb_host_cache_record_t;

size_t zorb_host_cache_record_count(void);
/* 0 and the record copied out, -1 when index is out of range. */
int zorb_host_cache_record_at(size_t index, zorb_host_cache_record_t* record);
void zorb_host_cache_clear(void);

#ifdef __cplusplus
}
#endif

#endif
