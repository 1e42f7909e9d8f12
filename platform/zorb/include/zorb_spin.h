// Spinning before blocking: a hand-over between threads that are both awake costs
// a cache-line transfer, while a wake-up through the kernel costs tens of
// microseconds. A waiter polls for a short while first and blocks only when
// nothing came. Host only: the waits of the host stand-ins built on this one
// (kiwo's workers and tokens) use it too.
#ifndef ZORB_SPIN_H
#define ZORB_SPIN_H

#include <sched.h>
#include <time.h>

#include <cstdint>

namespace zorb_spin {

// How long a waiter polls before it blocks.
constexpr uint64_t kSpinNanoseconds = 50000;
// After this long a waiter lets other ready threads of its processor run between
// polls: on a busy machine those are often the very threads it waits for.
constexpr uint64_t kYieldAfterNanoseconds = 5000;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

inline uint64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Polls ready() until it answers true (returns true) or the spin time is over
// (returns false). The clock is read only every few dozen polls.
template <typename Ready>
bool spinUntil(Ready&& ready) {
    if (ready()) return true;
    const uint64_t start = nowNs();
    const uint64_t end = start + kSpinNanoseconds;
    const uint64_t yieldFrom = start + kYieldAfterNanoseconds;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            relax();
            if (ready()) return true;
        }
        const uint64_t now = nowNs();
        if (now >= end) return false;
        if (now >= yieldFrom) sched_yield();
    }
}

}  // namespace zorb_spin

#endif
