/*
 * The five lock-free operations on one word that the sensor driver, the camera
 * driver and the eye-tracking sample share, built on the load-locked /
 * store-conditional pair. Compare-exchange takes the new value before the
 * expected one.
 */
#ifndef MOX_DSP_ATOMIC_H
#define MOX_DSP_ATOMIC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The value held before; equal to expected exactly when new_value was stored. */
uint32_t atomic_CompareAndExchange(volatile uint32_t* word, uint32_t new_value, uint32_t expected);
uintptr_t atomic_CompareAndExchangeUP(volatile uintptr_t* word, uintptr_t new_value, uintptr_t expected);
/* The new value (wrapping). */
uint32_t atomic_Add(volatile uint32_t* word, uint32_t addend);
/* The previous value. */
uint32_t atomic_Exchange(volatile uint32_t* word, uint32_t value);
/* Adds unless the word equals compare: the new value, or compare when it did. */
uint32_t atomic_CompareOrAdd(volatile uint32_t* word, uint32_t compare, uint32_t addend);

#ifdef __cplusplus
}
#endif

#endif
