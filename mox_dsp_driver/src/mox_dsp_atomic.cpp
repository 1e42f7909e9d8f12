/*
 * Builds 32-bit and pointer-wide atomic updates on load-locked/store-conditional pairs. The
 * compare-and-exchange functions retry while the conditional store fails and return the value they
 * found, so a result equal to expected means the store happened. The other operations read the
 * word, work out a new value and repeat until that exchange confirms nobody changed it in between.
 */
#include "mox_dsp_driver/mox_dsp_atomic.h"

#include "zorb_sync.h"

extern "C" {

// The new value comes before the expected one in the argument list.
uint32_t atomic_CompareAndExchange(volatile uint32_t* word, uint32_t new_value, uint32_t expected) {
    for (;;) {
        const uint32_t loaded = zorb_atomic_ll32(word);
        if (loaded != expected) return loaded;
        if (zorb_atomic_sc32(word, loaded, new_value)) return loaded;
    }
}

uintptr_t atomic_CompareAndExchangeUP(volatile uintptr_t* word, uintptr_t new_value, uintptr_t expected) {
    static_assert(sizeof(uintptr_t) == sizeof(uint64_t), "the host's pointers take the 64-bit pair");
    volatile uint64_t* wide = reinterpret_cast<volatile uint64_t*>(word);
    for (;;) {
        const uint64_t loaded = zorb_atomic_ll64(wide);
        if (loaded != expected) return static_cast<uintptr_t>(loaded);
        if (zorb_atomic_sc64(wide, loaded, new_value)) return static_cast<uintptr_t>(loaded);
    }
}

// Returns the sum, wrapping modulo 2^32, whereas atomic_Exchange returns the old value.
uint32_t atomic_Add(volatile uint32_t* word, uint32_t addend) {
    for (;;) {
        const uint32_t seen = __atomic_load_n(word, __ATOMIC_RELAXED);
        const uint32_t next = seen + addend;
        if (atomic_CompareAndExchange(word, next, seen) == seen) return next;
    }
}

uint32_t atomic_Exchange(volatile uint32_t* word, uint32_t value) {
    for (;;) {
        const uint32_t seen = __atomic_load_n(word, __ATOMIC_RELAXED);
        if (atomic_CompareAndExchange(word, value, seen) == seen) return seen;
    }
}

uint32_t atomic_CompareOrAdd(volatile uint32_t* word, uint32_t compare, uint32_t addend) {
    for (;;) {
        const uint32_t seen = __atomic_load_n(word, __ATOMIC_RELAXED);
        // With compare 0 and addend 1, a word of 3 becomes 4, while 0 stays untouched.
        if (seen == compare) return compare;
        const uint32_t next = seen + addend;
        if (atomic_CompareAndExchange(word, next, seen) == seen) return next;
    }
}

}  // extern "C"
