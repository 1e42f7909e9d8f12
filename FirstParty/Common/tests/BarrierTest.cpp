#include "AR/Common/Barrier.h"

#include "VkTest/BoundedWait.h"
#include "zorb_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using AR::Common::Barrier;
using VkTest::kReturnLimit;
using VkTest::returnsWithin;

TEST(Barrier, TwoPartiesMeetAndTheBarrierIsReused) {
    Barrier barrier;
    EXPECT_EQ(1u, barrier.numParties);
    barrier.numParties = 2;
    const int rounds = 50;
    std::atomic<int> passedA{0}, passedB{0};
    auto party = [&](std::atomic<int>& mine, std::atomic<int>& other) {
        for (int round = 1; round <= rounds; ++round) {
            barrier.wait();
            ++mine;
            // Nobody can be a whole round ahead of the other party.
            EXPECT_GE(other.load(), round - 1);
        }
    };
    std::thread a([&] { party(passedA, passedB); });
    std::thread b([&] { party(passedB, passedA); });
    EXPECT_TRUE(returnsWithin(
        kReturnLimit,
        [&] {
            a.join();
            b.join();
        },
        [&] { barrier.unWaitAll(); }));
    EXPECT_EQ(rounds, passedA.load());
    EXPECT_EQ(rounds, passedB.load());
}

TEST(Barrier, OnePartyPassesAtOnce) {
    Barrier barrier;
    EXPECT_TRUE(returnsWithin(
        kReturnLimit,
        [&] {
            barrier.wait();
            barrier.wait();
        },
        [&] { barrier.unWaitAll(); }));
}

TEST(Barrier, NobodyPassesBeforeTheLastParty) {
    Barrier barrier;
    barrier.numParties = 3;
    std::atomic<int> passed{0};
    const uint32_t waiting = zorb_host_waiting_threads();
    std::vector<std::thread> early;
    for (int i = 0; i < 2; ++i) early.emplace_back([&] {
        barrier.wait();
        ++passed;
    });
    // Both early parties have arrived and wait on the barrier's condition (or
    // one has wrongly passed).
    EXPECT_TRUE(VkTest::becomesTrueWithin(
        kReturnLimit, [&] { return passed.load() > 0 || zorb_host_waiting_threads() >= waiting + 2; }));
    EXPECT_EQ(0, passed.load());
    EXPECT_TRUE(returnsWithin(
        kReturnLimit,
        [&] {
            barrier.wait();
            for (std::thread& t : early) t.join();
        },
        [&] { barrier.unWaitAll(); }));
    EXPECT_EQ(2, passed.load());
}

TEST(Barrier, UnWaitAllReleasesWaitersEarly) {
    Barrier barrier;
    barrier.numParties = 2;
    std::atomic<bool> released{false};
    std::thread waiter([&] {
        barrier.wait();
        released = true;
    });
    // The release reaches only parties already waiting: repeat until the waiter is out.
    EXPECT_TRUE(VkTest::becomesTrueWithin(kReturnLimit, [&] {
        barrier.unWaitAll();
        return released.load();
    }));
    // Not released: this party completes the round instead, so the waiter can be joined.
    if (!released) barrier.wait();
    waiter.join();
    // The early-released party still counts as waiting: the next arrival completes the round.
    EXPECT_TRUE(returnsWithin(
        kReturnLimit, [&] { barrier.wait(); }, [&] { barrier.unWaitAll(); }));
}

}  // namespace
