/*
 * Controls of the host zorb stand-in that only tests use: replace the timer sleep
 * and make thread creation fail.
 */
#ifndef ZORB_HOST_H
#define ZORB_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*zorb_host_sleep_fn)(void* context, uint64_t microseconds);

/* zorb_timer_sleep calls the function instead of sleeping; null restores sleeping. */
void zorb_host_set_sleep(zorb_host_sleep_fn sleep, void* context);

/* While set, zorb_thread_create fails with ZORB_EFAILED. */
void zorb_host_fail_thread_create(int fail);

#ifdef __cplusplus
}
#endif

#endif
