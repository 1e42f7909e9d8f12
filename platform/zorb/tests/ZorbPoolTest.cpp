/*
 * Checks the 64-bit load-locked and store-conditional pair, in which a store succeeds only on the
 * reservation left by the thread's latest load-locked. Unlike a compare of values, the pair must
 * also notice a store that leaves the old value in place.
 */
#include "zorb_pool.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(ZorbPoolTest, StoreConditionalSucceedsOnAnIntactReservation) {
    volatile uint64_t word = 7;
    EXPECT_EQ(7u, zorb_atomic_load_locked64(&word));
    EXPECT_EQ(1, zorb_atomic_store_conditional64(&word, 9));
    EXPECT_EQ(9u, word);
    // The store ended the reservation.
    EXPECT_EQ(0, zorb_atomic_store_conditional64(&word, 11));
    EXPECT_EQ(9u, word);
}

TEST(ZorbPoolTest, ReservationCoversOnlyTheLoadedWord) {
    volatile uint64_t a = 1;
    volatile uint64_t b = 2;
    zorb_atomic_load_locked64(&a);
    // Nothing has changed b, but the reservation is on a, so the store is refused.
    EXPECT_EQ(0, zorb_atomic_store_conditional64(&b, 5));
    EXPECT_EQ(2u, b);
    // A new load-locked replaces the previous reservation.
    zorb_atomic_load_locked64(&a);
    zorb_atomic_load_locked64(&b);
    EXPECT_EQ(0, zorb_atomic_store_conditional64(&a, 5));
    EXPECT_EQ(1u, a);
}

TEST(ZorbPoolTest, StoreBetweenLoadAndStoreFailsEvenWithTheSameValue) {
    volatile uint64_t word = 3;
    ASSERT_EQ(3u, zorb_atomic_load_locked64(&word));
    // Another thread changes the word and puts the old value back (the ABA case).
    std::thread other([&] {
        // The word goes from 3 to 4 and back to 3, each step on a reservation of this thread's
        // own.
        uint64_t v = zorb_atomic_load_locked64(&word);
        ASSERT_EQ(1, zorb_atomic_store_conditional64(&word, v + 1));
        v = zorb_atomic_load_locked64(&word);
        ASSERT_EQ(1, zorb_atomic_store_conditional64(&word, v - 1));
    });
    // After the join both changes have surely happened before the store below.
    other.join();
    EXPECT_EQ(3u, word);
    EXPECT_EQ(0, zorb_atomic_store_conditional64(&word, 4));
    EXPECT_EQ(3u, word);
}

TEST(ZorbPoolTest, ConcurrentIncrementsAreNeitherLostNorDoubled) {
    volatile uint64_t counter = 0;
    constexpr int kThreads = 4;
    constexpr int kIncrements = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kIncrements; ++i) {
                for (;;) {
                    const uint64_t v = zorb_atomic_load_locked64(&counter);
                    // On failure the value must be loaded again, as another thread may have
                    // changed it.
                    if (zorb_atomic_store_conditional64(&counter, v + 1)) break;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    // 4 times 20000 is 80000; a lost increment gives less, a doubled one more.
    EXPECT_EQ(static_cast<uint64_t>(kThreads) * kIncrements, counter);
}

}  // namespace
