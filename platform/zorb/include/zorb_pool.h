/*
 * Host stand-in for the DSP's load-locked / store-conditional pair with its
 * reservation semantics, as the lock-free stacks and queues of the worker pools
 * rely on: a store-conditional fails when any other store-conditional reached the
 * word since this thread's load-locked, even one that wrote the loaded value back.
 * That rules out the ABA case a plain compare-exchange lets through (a node popped,
 * reused and pushed again between one thread's load and store).
 *
 * Each thread holds one reservation, as the hardware does: a load-locked replaces
 * the previous one and a store-conditional ends it. A word handled here must be
 * changed only through zorb_atomic_store_conditional64 once other threads see it.
 * Like the hardware, the host may fail a store-conditional spuriously (words share
 * reservation stripes); callers retry.
 */
#ifndef ZORB_POOL_H
#define ZORB_POOL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The word's current value; places the calling thread's reservation on it. */
uint64_t zorb_atomic_load_locked64(volatile uint64_t* word);

/* Stores value when the calling thread's reservation on the word is intact: 1 when
 * stored, 0 when the caller must load again and retry. Ends the reservation. */
int zorb_atomic_store_conditional64(volatile uint64_t* word, uint64_t value);

#ifdef __cplusplus
}
#endif

#endif
