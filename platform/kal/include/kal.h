/*
 * Host stand-in for the DSP access API (KAL): the debug log and the performance
 * counters. The debug log goes to stderr unless a sink is installed (kal_host.h);
 * the microsecond clock counts from the moment this library was loaded, like the
 * DSP clock counts from boot.
 */
#ifndef KAL_H
#define KAL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One debug line: level, source file, line and a finished text. */
void KAL_debug(int level, const char* file, int line, const char* text);

/* One debug line formatted from a printf format. */
void KAL_debug_v2(int level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

/* One debug line formatted from a printf format, written only when its level is at
 * least the run-time log level (kal_host.h; by default every line is written). */
void KAL_debug_runtime(int level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

/* The DSP domain this code runs in: non-zero on the m-domain, 0 on the a-domain. */
int KAL_get_dsp_domain(void);

/* Microseconds since the DSP started. */
uint64_t KAL_perf_get_time_us(void);

/* Processor cycles since the DSP started. */
uint64_t KAL_perf_get_pcycles(void);

#ifdef __cplusplus
}
#endif

#endif
