/*
 * Controls of the host zorb stand-in that only tests use: replace the timer sleep,
 * make thread creation fail and see how many threads are blocked.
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

/* Threads now blocked in zorb_mutex_lock (the mutex was still taken after the
 * spin) or waiting in zorb_cond_wait or zorb_cond_timedwait: a test waits on it
 * to know that another thread has reached a lock or a wait. */
uint32_t zorb_host_blocked_threads(void);

/* Those of them waiting in zorb_cond_wait or zorb_cond_timedwait. */
uint32_t zorb_host_waiting_threads(void);

#ifdef __cplusplus
}
#endif

#endif
