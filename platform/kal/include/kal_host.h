/*
 * Controls of the host KAL stand-in that only tests and host tools use: capture
 * the debug log and pin the clock.
 */
#ifndef KAL_HOST_H
#define KAL_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*kal_host_debug_sink)(void* context, int level, const char* file, int line,
                                    const char* text);

/* Sends every debug line to the sink instead of stderr; a null sink restores stderr. */
void kal_host_set_debug_sink(kal_host_debug_sink sink, void* context);

/* Pins the microsecond clock (and the cycle counter, at 1000 cycles a microsecond). */
void kal_host_set_time_us(uint64_t microseconds);

/* Lets the clock run again from the host's monotonic clock. */
void kal_host_use_real_time(void);

#ifdef __cplusplus
}
#endif

#endif
