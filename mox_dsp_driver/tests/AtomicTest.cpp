/*
 * Pins down what each atomic helper returns and stores, including wrap-around at 32 bits, and then
 * that concurrent calls lose nothing. The exchange helpers return the old value, the adding ones
 * the new.
 */
#include "mox_dsp_driver/mox_dsp_atomic.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(MoxDspAtomic, CompareAndExchangeStoresOnlyOverTheExpectedValue) {
    volatile uint32_t word = 7;
    // The new value comes before the expected one: 9 is stored only if the word holds 8, and it
    // holds 7.
    EXPECT_EQ(7u, atomic_CompareAndExchange(&word, 9, 8));
    EXPECT_EQ(7u, word);
    EXPECT_EQ(7u, atomic_CompareAndExchange(&word, 9, 7));
    EXPECT_EQ(9u, word);
    // As start and stop use it on started.
    volatile uint32_t started = 0;
    EXPECT_EQ(0u, atomic_CompareAndExchange(&started, 1, 0));
    EXPECT_EQ(1u, atomic_CompareAndExchange(&started, 1, 0));
    EXPECT_EQ(1u, started);
    EXPECT_EQ(1u, atomic_CompareAndExchange(&started, 0, 1));
    EXPECT_EQ(0u, started);

    volatile uintptr_t pointer = 0;
    int target = 0;
    const uintptr_t address = reinterpret_cast<uintptr_t>(&target);
    EXPECT_EQ(0u, atomic_CompareAndExchangeUP(&pointer, address, 0));
    EXPECT_EQ(address, atomic_CompareAndExchangeUP(&pointer, 0, 1));
    EXPECT_EQ(address, pointer);
}

TEST(MoxDspAtomic, AddExchangeAndCompareOrAddAtTheirEdges) {
    volatile uint32_t word = 0xFFFFFFFFu;
    EXPECT_EQ(0u, atomic_Add(&word, 1));
    EXPECT_EQ(0u, word);
    EXPECT_EQ(0xFFFFFFFEu, atomic_Add(&word, 0xFFFFFFFEu));
    EXPECT_EQ(0xFFFFFFFEu, atomic_Exchange(&word, 3));
    EXPECT_EQ(3u, word);

    word = 5;
    EXPECT_EQ(5u, atomic_CompareOrAdd(&word, 5, 1));
    EXPECT_EQ(5u, word);
    word = 4;
    // Adds unless the word already equals the limit, so 4 becomes 5 and then stays. The test is
    // for equality: 0xFFFFFFFF is not 5, so adding 2 below wraps to 1.
    EXPECT_EQ(5u, atomic_CompareOrAdd(&word, 5, 1));
    EXPECT_EQ(5u, word);
    word = 0xFFFFFFFFu;
    EXPECT_EQ(1u, atomic_CompareOrAdd(&word, 5, 2));
}

TEST(MoxDspAtomic, ConcurrentAddsAreNotLost) {
    volatile uint32_t word = 0;
    volatile uint32_t capped = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                atomic_Add(&word, 1);
                // All 40000 calls compete for 1000 steps; a separate test and add could step past
                // the limit and keep counting.
                atomic_CompareOrAdd(&capped, 1000, 1);
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(40000u, word);
    EXPECT_EQ(1000u, capped);
}

}  // namespace
