/*
 * Host stand-in for the remote-call transport's apps_mem service, which maps a
 * buffer of the application processor (a file descriptor and a size) into the
 * DSP. Here both sides live in one process: the descriptor (tests pass a memfd)
 * is mapped shared with mmap and its address is given as both the application
 * and the DSP address.
 */
#ifndef APPS_MEM_H
#define APPS_MEM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 and both addresses set on success; -1 (addresses untouched) for a bad
 * descriptor, a size below 1, a failed mapping or when 64 mappings are live. The
 * layer keeps no heap block: it goes with the module that loaded it. */
int apps_mem_share_map(int fd, int size, uint64_t* vapps, uint64_t* vdsp);

/* 0 when [vdsp, vdsp + size) was a mapping made by apps_mem_share_map and is now
 * unmapped; -1 otherwise (nothing is unmapped). */
int apps_mem_share_unmap(uint64_t vdsp, int size);

/* Test helpers: how many mappings are live, and a switch that makes the next
 * count calls of apps_mem_share_map fail. */
int apps_mem_host_live_mappings(void);
void apps_mem_host_fail_next_maps(int count);

#ifdef __cplusplus
}
#endif

#endif
