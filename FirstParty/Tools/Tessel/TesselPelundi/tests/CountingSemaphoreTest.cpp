/*
 * Tests a latch whose waiters pass once its count is zero or below. Threads block in wait() while
 * down() lowers the count, and each thread records that it got through. The count is set before
 * any waiter starts, because a fresh latch is already open.
 */
#include "TesselPelundi/CountingSemaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

// Starts waiters that record when they get through.
struct Waiters {
    // The threads keep pointers to this object and to the latch, so both must stay in place until
    // join(); destroying a std::thread that is still joinable ends the process.
    explicit Waiters(CountingSemaphore& latch, int n) {
        for (int i = 0; i < n; ++i) {
            threads.emplace_back([this, &latch] {
                latch.wait();
                released++;
            });
        }
    }
    void join() {
        for (std::thread& t : threads) t.join();
    }
    std::vector<std::thread> threads;
    std::atomic<int> released{0};
};

TEST(CountingSemaphoreTest, OneDownOpensALatchOfOne) {
    CountingSemaphore latch;
    EXPECT_EQ(0, latch.count.load());
    latch.count = 1;
    Waiters waiters(latch, 3);
    latch.down(1);
    waiters.join();
    EXPECT_EQ(3, waiters.released.load());
    EXPECT_EQ(0, latch.count.load());
}

TEST(CountingSemaphoreTest, ALatchOfFourNeedsFourDowns) {
    CountingSemaphore latch;
    latch.count = 4;
    Waiters waiters(latch, 2);
    std::vector<std::thread> downs;
    for (int i = 0; i < 3; ++i) downs.emplace_back([&latch] { latch.down(1); });
    for (std::thread& t : downs) t.join();
    EXPECT_EQ(1, latch.count.load());
    // One down is still missing, so no waiter may have passed, however the threads were scheduled.
    EXPECT_EQ(0, waiters.released.load());
    latch.down(1);
    waiters.join();
    EXPECT_EQ(2, waiters.released.load());

    // Setting the count again closes the latch for a second use, and a single down(4) equals four
    // single ones.
    latch.count = 4;
    Waiters again(latch, 2);
    latch.down(4);
    again.join();
    EXPECT_EQ(2, again.released.load());
}

TEST(CountingSemaphoreTest, AnOpenLatchDoesNotTakeTheMutex) {
    CountingSemaphore latch;
    for (int32_t count : {0, -2}) {
        latch.count = count;
        std::unique_lock<std::mutex> held(latch.mutex);
        auto done = std::async(std::launch::async, [&latch] { latch.wait(); });
        // A wait that took the mutex would stay blocked behind this lock.
        const bool returned = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        // Unlock before the check: a future from std::async blocks in its destructor until the
        // task ends, and it is destroyed before the lock, so a stuck wait would hang the test
        // instead of failing it.
        held.unlock();
        EXPECT_TRUE(returned) << count;
    }
}

TEST(CountingSemaphoreTest, OvershootStillReleases) {
    CountingSemaphore latch;
    latch.count = 2;
    Waiters waiters(latch, 2);
    latch.down(5);
    waiters.join();
    // 2 - 5 = -3: the count is not clamped at zero.
    EXPECT_EQ(-3, latch.count.load());
}

}  // namespace
