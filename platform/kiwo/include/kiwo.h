/*
 * Host stand-in for the DSP compute-worker library (kiwo): a pool of worker
 * threads that run queued jobs, completion tokens that count finished jobs, and
 * the vector-unit (BEX) lock and power calls.
 *
 * The host pool starts kiwo_num_workers threads on first use and adds a thread
 * whenever a job is queued while every thread is busy, so jobs that wait on each
 * other (pipelines ordered by latches) always make progress. The threads are the
 * platform's, named "kiwo_worker": they outlive the sessions of their clients,
 * as the DSP's compute workers do, and the library is never unloaded, so a client
 * may unload itself once its waits have returned. Idle threads and
 * token waits poll for some 50 us before they block, so that a kernel called
 * again and again hands its jobs over without kernel wake-ups. The vector unit is
 * bookkeeping only: a lock answers the granted vector length and is counted per
 * thread.
 */
#ifndef KIWO_H
#define KIWO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One queued job: fptr(dptr) runs on a worker thread. */
typedef struct {
    void (*fptr)(void*);
    void* dptr;
} kiwo_worker_pool_job_t;

/* Counts the completions still expected, and the pool's workers that reported
 * one and have not yet returned from their job function. Re-initialise only after
 * the previous wait has returned. */
typedef struct {
    volatile int32_t remaining;
    uint32_t leaving;
} kiwo_worker_pool_synctoken_t;

/* Number of worker threads the pool keeps ready; never 0. */
extern const uint32_t kiwo_num_workers;

/* Expect njobs completions on the token. */
void kiwo_worker_pool_synctoken_init(kiwo_worker_pool_synctoken_t* token, unsigned int njobs);

/* Queue one job; 0 on success. */
int kiwo_worker_pool_submit(kiwo_worker_pool_job_t job);

/* One completion. */
void kiwo_worker_pool_synctoken_jobdone(kiwo_worker_pool_synctoken_t* token);

/* Block until every expected completion has arrived and every worker that
 * reported one has returned from its job function, so that no worker runs the
 * caller's code for the token any more; a token of 0 returns at once. */
void kiwo_worker_pool_synctoken_wait(kiwo_worker_pool_synctoken_t* token);

/* Takes back one queued copy of job (same function and argument) that no worker
 * has started: 0 when one was taken, -1 when none is queued. The caller then owns
 * that run of the job (runs it or reports it done itself), so a section does not
 * wait for a worker that has not been scheduled yet. The most recently queued copy
 * is taken first: the oldest are the likeliest to be started by a worker next. */
int kiwo_worker_pool_take_back(kiwo_worker_pool_job_t job);

/* The wait of a section whose caller has no share of its own: every queued copy of
 * jobs[0..njobs) runs on the calling thread (newest first), then the wait as
 * kiwo_worker_pool_synctoken_wait. For jobs that may run on any thread. */
void kiwo_worker_pool_synctoken_wait_taking_back(kiwo_worker_pool_synctoken_t* token,
                                                 const kiwo_worker_pool_job_t* jobs, unsigned int njobs);

/* Vector-unit modes for kiwo_bex_lock. */
#define KIWO_BEX_MODE_64B 1
#define KIWO_BEX_MODE_128B 2

/* Takes the vector unit for the calling thread in the given mode: the granted
 * vector length in bytes (128 for mode 2, 64 for mode 1), or 0 when refused. */
int kiwo_bex_lock(int mode, int readonly);

/* Releases the calling thread's lock: 0, or -1 when it held none. */
int kiwo_bex_unlock(void);

/* Powers the vector unit on (0 on success) or off. */
int kiwo_bex_power_on(void);
int kiwo_bex_power_off(void);

/* Host controls for tests and tools. */

/* The answer kiwo_bex_lock gives for a mode (1 or 2); a negative answer restores
 * the default. */
void kiwo_host_set_bex_lock_answer(int mode, int answer);

/* The result kiwo_bex_power_on gives (default 0). */
void kiwo_host_set_bex_power_on_result(int result);

/* Number of threads holding the vector unit now, and whether it is powered. */
int kiwo_host_bex_locks_held(void);
int kiwo_host_bex_powered(void);

/* Number of threads the pool has started so far. */
int kiwo_host_pool_threads(void);

/* While hold is non-zero the pool's threads start no queued job: a test's stand-in
 * for workers that are never scheduled. Jobs already running go on. */
void kiwo_host_hold_workers(int hold);

#ifdef __cplusplus
}
#endif

#endif
