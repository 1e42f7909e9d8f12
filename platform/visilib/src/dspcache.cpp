/*
 * Does nothing with its four arguments, so a call leaves memory untouched.
 */
#include "visilib_cache.h"

extern "C" void dspcache_box_l2fetch(const void* address, unsigned int width, unsigned int height,
                                     unsigned int stride) {
    (void)address;
    (void)width;
    (void)height;
    (void)stride;
}
