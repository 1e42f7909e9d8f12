/*
 * Controls of the host KAL stand-in that only tests and host tools use: capture
 * the debug log and pin the clock.
 */
#ifndef KAL_HOST_H
#define KAL_HOST_H

#include <stdint.h>

#include "kal.h"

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

/* Lowest level KAL_debug_runtime writes. It starts as the value of the
 * environment variable KAL_HOST_LOG_LEVEL (a decimal integer), else 2 as on a
 * device; lines below it are dropped before they are formatted. */
void kal_host_set_runtime_level(int level);

/* Reads KAL_HOST_LOG_LEVEL again, as at start (2 when unset or not a number). */
void kal_host_reset_runtime_level(void);

/* The domain KAL_get_dsp_domain reports (default 0). */
void kal_host_set_dsp_domain(int domain);


/* Power requests recorded since the last clear, oldest first. */
unsigned kal_host_power_request_count(void);

/* Request number index: 0 and the context and record copied out, -1 when out of range. */
int kal_host_power_request_at(unsigned index, void** client_context, KAL_power_request_t* request);

/* Forgets every recorded power request. */
void kal_host_power_clear(void);

/* The value a response type (1, 2 or 4) answers, and a switch that makes its
 * query fail. */
void kal_host_set_power_value(int type, uint64_t value);
void kal_host_fail_power_get(int type, int fail);

/* Ends the process's state as the platform does when the process goes: runs the
 * destructors of every per-process record, newest first, and frees them. */
void kal_host_pls_teardown(void);

/* Per-process records that exist now. */
int kal_host_pls_count(void);

#ifdef __cplusplus
}
#endif

#endif
