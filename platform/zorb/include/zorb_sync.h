/*
 * Host stand-in for the synchronisation extras of the DSP real-time operating
 * system (zorb): 32-bit event signals, counting semaphores, the hardware-thread
 * count, the vector-unit configuration report and the load-locked /
 * store-conditional pairs. Signal bits and semaphore counts are atomics that a
 * waiter polls for some 50 microseconds before it blocks on a POSIX condition, so a
 * hand-over between threads that are awake costs no kernel wake-up; a
 * load-locked / store-conditional pair is an atomic compare-exchange of the value
 * that was loaded.
 */
#ifndef ZORB_SYNC_H
#define ZORB_SYNC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Storage large enough for the host's signal and semaphore objects. */
typedef struct {
    uint64_t opaque[16];
} zorb_signal_t;

typedef struct {
    uint64_t opaque[16];
} zorb_sem_t;

/* A signal holds 32 event bits, all clear after init. */
void zorb_signal_init(zorb_signal_t* signal);
void zorb_signal_destroy(zorb_signal_t* signal);
/* Sets the bits of the mask and wakes the waiters. */
void zorb_signal_set(zorb_signal_t* signal, uint32_t mask);
/* Blocks until any bit of the mask is set; returns all bits set at that moment
 * (nothing is cleared). */
uint32_t zorb_signal_wait(zorb_signal_t* signal, uint32_t mask);
/* The bits set now. */
uint32_t zorb_signal_get(zorb_signal_t* signal);
/* Clears the bits of the mask. */
void zorb_signal_clear(zorb_signal_t* signal, uint32_t mask);

/* Counting semaphore starting at the given value. */
void zorb_sem_init(zorb_sem_t* sem, unsigned int value);
void zorb_sem_destroy(zorb_sem_t* sem);
/* Adds one to the count, or count; wakes waiters. */
void zorb_sem_up(zorb_sem_t* sem);
void zorb_sem_add(zorb_sem_t* sem, unsigned int count);
/* Blocks until the count is above zero, then takes one. */
void zorb_sem_down(zorb_sem_t* sem);
/* Takes one without blocking: ZORB_EOK (0), or ZORB_EFAILED (1) when the count is 0. */
int zorb_sem_try_down(zorb_sem_t* sem);

/* Number of hardware threads: ZORB_EOK (0) with the count stored, or ZORB_EFAILED
 * (1) when the platform cannot tell (callers then assume 4). */
int zorb_sysconfig_get_hw_threads(unsigned int* count);

/* The vector-unit report: bits 8-15 hold the number of 128-byte vector contexts. */
uint32_t zorb_sysconfig_get_bex_config(void);

/* Load-locked: the current value. Store-conditional: stores value only if the word
 * still holds what was loaded; 1 when stored, 0 when the caller must retry. */
uint32_t zorb_atomic_ll32(volatile uint32_t* word);
int zorb_atomic_sc32(volatile uint32_t* word, uint32_t loaded, uint32_t value);
uint64_t zorb_atomic_ll64(volatile uint64_t* word);
int zorb_atomic_sc64(volatile uint64_t* word, uint64_t loaded, uint64_t value);

/* Futex on a 32-bit word: the wait blocks while the word holds the expected
 * value and returns ZORB_EOK once woken (or at once when the word differs);
 * callers test the word again, as a wake may be meant for another value. The wake
 * ends the waits of at most count waiters on the word, oldest first, and returns
 * how many it ended. The word is read and written atomically by its users. */
int zorb_futex_wait(volatile uint32_t* word, uint32_t expected);
int zorb_futex_wake(volatile uint32_t* word, int count);

/* Host controls for tests and tools. */

/* The number of threads waiting on the word now (on any word for null). */
int zorb_host_futex_waiters(volatile uint32_t* word);


/* The hardware-thread count the query answers; a negative count makes it fail.
 * The default is 4. */
void zorb_host_set_hw_threads(int count);

/* The number of 128-byte vector contexts the report carries (0..255); default 4. */
void zorb_host_set_bex_contexts(unsigned int contexts);

#ifdef __cplusplus
}
#endif

#endif
