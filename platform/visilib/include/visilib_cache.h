/*
 * Host stand-in for the cache helpers of the DSP computer-vision library
 * (visilib). The host has no software-driven L2 prefetch: the call does nothing.
 */
#ifndef VISILIB_CACHE_H
#define VISILIB_CACHE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Asks for a width x height byte box (row pitch stride) to be fetched into L2. */
void dspcache_box_l2fetch(const void* address, unsigned int width, unsigned int height, unsigned int stride);

#ifdef __cplusplus
}
#endif

#endif
