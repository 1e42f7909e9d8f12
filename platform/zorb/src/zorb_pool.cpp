#include "zorb_pool.h"

#include <atomic>

namespace {

// Words hash onto stripes. Each stripe has a sequence that is even while no store
// is under way; a successful store-conditional moves it from s to s + 1 (claiming
// the stripe), writes the word and then publishes s + 2, which breaks every
// reservation taken on that stripe before it. No lock is taken, so contending
// cores pay one compare-exchange, as with the hardware pair.
constexpr unsigned kStripes = 64;

struct alignas(64) Stripe {
    std::atomic<uint64_t> sequence{0};
};

Stripe g_stripes[kStripes];

struct Reservation {
    const volatile uint64_t* word;
    uint64_t sequence;
    // Load-locked calls in a row that found the word unchanged: a thread polling an
    // idle word. It backs off, so that the thread that does change the word keeps
    // the cache line instead of losing it to every poll.
    unsigned idleLooks;
};

thread_local Reservation t_reservation = {nullptr, 0, 0};

constexpr unsigned kMaxBackoffShift = 6;

void backOff(unsigned looks) {
    const unsigned pauses = 1u << (looks < kMaxBackoffShift ? looks : kMaxBackoffShift);
    for (unsigned i = 0; i < pauses; ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

Stripe& stripeOf(const volatile uint64_t* word) {
    return g_stripes[(reinterpret_cast<uintptr_t>(word) / sizeof(uint64_t)) % kStripes];
}

}  // namespace

extern "C" {

uint64_t zorb_atomic_load_locked64(volatile uint64_t* word) {
    Stripe& stripe = stripeOf(word);
    Reservation& held = t_reservation;
    if (held.word == word && held.sequence == stripe.sequence.load(std::memory_order_relaxed)) {
        backOff(held.idleLooks);
        ++held.idleLooks;
    } else {
        held.idleLooks = 0;
    }
    for (;;) {
        const uint64_t before = stripe.sequence.load(std::memory_order_acquire);
        if (before & 1u) continue;  // a store is being written
        const uint64_t value = __atomic_load_n(word, __ATOMIC_ACQUIRE);
        // The value belongs to the reservation only if no store began meanwhile.
        if (stripe.sequence.load(std::memory_order_acquire) != before) continue;
        held.word = word;
        held.sequence = before;
        return value;
    }
}

int zorb_atomic_store_conditional64(volatile uint64_t* word, uint64_t value) {
    const Reservation reservation = t_reservation;
    t_reservation.word = nullptr;
    if (reservation.word != word) return 0;
    Stripe& stripe = stripeOf(word);
    uint64_t expected = reservation.sequence;
    if (!stripe.sequence.compare_exchange_strong(expected, expected + 1, std::memory_order_acq_rel)) return 0;
    __atomic_store_n(word, value, __ATOMIC_RELEASE);
    stripe.sequence.store(reservation.sequence + 2, std::memory_order_release);
    return 1;
}

}  // extern "C"
