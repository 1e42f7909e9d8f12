#include "zorb_pool.h"

#include <atomic>
#include <mutex>

namespace {

// Words hash onto stripes; a successful store-conditional advances its stripe's
// sequence, which breaks every reservation taken on that stripe before it.
constexpr unsigned kStripes = 64;

struct alignas(64) Stripe {
    std::mutex mutex;
    std::atomic<uint64_t> sequence{0};
};

Stripe g_stripes[kStripes];

struct Reservation {
    const volatile uint64_t* word;
    uint64_t sequence;
};

thread_local Reservation t_reservation = {nullptr, 0};

Stripe& stripeOf(const volatile uint64_t* word) {
    return g_stripes[(reinterpret_cast<uintptr_t>(word) / sizeof(uint64_t)) % kStripes];
}

}  // namespace

extern "C" {

uint64_t zorb_atomic_load_locked64(volatile uint64_t* word) {
    Stripe& stripe = stripeOf(word);
    // The sequence is read before the value: a store that lands in between has
    // already advanced it or will, so the pair's store fails rather than succeeds
    // on a stale value.
    t_reservation.word = word;
    t_reservation.sequence = stripe.sequence.load(std::memory_order_acquire);
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

int zorb_atomic_store_conditional64(volatile uint64_t* word, uint64_t value) {
    const Reservation reservation = t_reservation;
    t_reservation.word = nullptr;
    if (reservation.word != word) return 0;
    Stripe& stripe = stripeOf(word);
    std::lock_guard<std::mutex> lock(stripe.mutex);
    if (stripe.sequence.load(std::memory_order_relaxed) != reservation.sequence) return 0;
    __atomic_store_n(word, value, __ATOMIC_RELEASE);
    stripe.sequence.store(reservation.sequence + 1, std::memory_order_release);
    return 1;
}

}  // extern "C"
