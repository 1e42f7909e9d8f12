/*
 * Checks mutual exclusion, condition waits and the mutex that logs long waits for its lock. The
 * plain mutex and condition tests use real threads and real time. The logging tests pin the clock
 * instead, so a wait has an exact length and the whole log line can be compared. A shared helper
 * stages one contended lock and returns what was logged.
 */
#include "AR/Common/Condition.h"
#include "AR/Common/Logger.h"
#include "AR/Common/LoggingMutex.h"
#include "AR/Common/Mutex.h"

#include "VkTest/BoundedWait.h"
#include "VkTest/PinnedClock.h"
#include "VkTest/KalLogCapture.h"
#include "zorb_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using AR::Common::Condition;
using AR::Common::LoggingMutex;
using AR::Common::Mutex;

TEST(Mutex, ExcludesOtherThreads) {
    Mutex mutex;
    int counter = 0;
    auto add = [&] {
        for (int i = 0; i < 10000; ++i) {
            mutex.lock();
            // The counter is a plain int, so without exclusion increments could be lost and the
            // sum fall below 20000.
            ++counter;
            mutex.unlock();
        }
    };
    std::thread a(add), b(add);
    a.join();
    b.join();
    EXPECT_EQ(20000, counter);
}

TEST(Mutex, TryLockReportsWhetherTaken) {
    Mutex mutex;
    EXPECT_TRUE(mutex.tryLock());
    bool other = true;
    // The thread is joined within the statement, so the result can be read without a lock. It
    // starts as true, so the false must come from the failed try.
    std::thread([&] { other = mutex.tryLock(); }).join();
    EXPECT_FALSE(other);
    mutex.unlock();
    std::thread([&] {
        other = mutex.tryLock();
        // The thread that took the mutex has to release it before it ends.
        if (other) mutex.unlock();
    }).join();
    EXPECT_TRUE(other);
}

TEST(Condition, TimedWaitWithoutSignalReturns8) {
    Mutex mutex;
    Condition condition;
    mutex.lock();
    const auto before = std::chrono::steady_clock::now();
    const int result = condition.wait(mutex, 100);
    const auto waited = std::chrono::steady_clock::now() - before;
    // The mutex is held again on return.
    EXPECT_FALSE(mutex.tryLock());
    mutex.unlock();
    EXPECT_EQ(8, result);
    // The limit is 100 ms; the bound of 95 leaves a little room for timer rounding.
    EXPECT_GE(waited, std::chrono::milliseconds(95));
}

TEST(Condition, SignalAndBroadcastWakeWaiters) {
    Mutex mutex;
    Condition condition;
    int ready = 0;
    int woken = 0;
    auto waiter = [&] {
        mutex.lock();
        // ready counts arrivals and is also the release flag. Two waiters alone bring it to 2 at
        // most, so they wait until the main thread sets 10. One that arrives later makes it 11 and
        // skips the wait, so no wake-up is missed.
        ++ready;
        while (ready < 10) condition.wait(mutex);
        ++woken;
        mutex.unlock();
    };
    std::thread a(waiter), b(waiter);
    mutex.lock();
    ready = 10;
    condition.broadcast();
    mutex.unlock();
    a.join();
    b.join();
    EXPECT_EQ(2, woken);

    LoggingMutex logging;
    bool flag = false;
    std::thread signaller([&] {
        logging.lock("test");
        flag = true;
        condition.signal();
        logging.unlock();
    });
    logging.lock("test");
    // The loop below waits again after a wake-up without the flag and gives up on a nonzero
    // result. If the signaller ran first, the flag is already set and result stays 0.
    int result = 0;
    while (!flag && result == 0) result = condition.wait(logging, 10000);
    logging.unlock();
    signaller.join();
    EXPECT_EQ(0, result);
    EXPECT_TRUE(flag);
}

TEST(LoggingMutex, DefaultThresholdsNeverLog) {
    LoggingMutex mutex;
    EXPECT_EQ(1e9, mutex.warningThreshold);
    EXPECT_EQ(1e9, mutex.reportingThreshold);
    VkTest::KalLogCapture capture;
    VkTest::PinnedClock clock(0);
    mutex.lock("A::f");
    // Holds the lock for 5 s on the pinned clock; the time it is held must not be logged.
    clock.set(5000000);
    mutex.unlock();
    EXPECT_TRUE(mutex.tryLock("A::f"));
    bool other = true;
    std::thread([&] { other = mutex.tryLock("A::g"); }).join();
    EXPECT_FALSE(other);
    mutex.unlock();
    EXPECT_TRUE(capture.texts().empty());
}

// The locker reads the clock at 1000 us, blocks, and takes the mutex at 6000 us.
std::vector<std::string> contendedLock(LoggingMutex& mutex) {
    VkTest::PinnedClock clock(1000);
    VkTest::KalLogCapture capture;
    mutex.lock("holder");
    // The baseline is read before the locker starts, so any rise above it shows a newly blocked
    // thread.
    const uint32_t blocked = zorb_host_blocked_threads();
    std::thread locker([&] {
        mutex.lock("MapManager::shutdown");
        mutex.unlock();
    });
    // Blocked on the mutex, so the clock has been read.
    EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit,
                                          [&] { return zorb_host_blocked_threads() > blocked; }));
    // The clock must move before the unlock. Otherwise the locker could take the mutex while it
    // still reads 1000 and measure no wait.
    clock.set(6000);
    mutex.unlock();
    locker.join();
    return capture.texts();
}

TEST(LoggingMutex, LongWaitAboveTheWarningThresholdLogsAWarning) {
    LoggingMutex mutex;
    // Thresholds are in seconds: 0.001 is 1 ms, and the staged wait is 6000 - 1000 us = 5 ms.
    mutex.warningThreshold = 0.001;
    const auto texts = contendedLock(mutex);
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ("AR WARNING: MapManager::shutdown Mutex lock waited for 5.00ms (warning threshold: 1.00ms)\n", texts[0]);
}

TEST(LoggingMutex, ReportingThresholdLogsAtInfoOnlyAboveLevel3) {
    LoggingMutex mutex;
    mutex.reportingThreshold = 0.002;
    // The 5 ms wait is above the 2 ms threshold, yet nothing is logged until the level is raised
    // to 4.
    EXPECT_TRUE(contendedLock(mutex).empty());
    AR::Common::Logger::getInstance().setLevel(4);
    const auto texts = contendedLock(mutex);
    // The logger is shared by the whole process, so the level goes back to 3 before the assertion,
    // which could leave the test early.
    AR::Common::Logger::getInstance().setLevel(3);
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ("AR INFO: MapManager::shutdown Mutex lock waited for 5.00ms (reporting threshold: 2.00ms)\n", texts[0]);
}

TEST(LoggingMutex, TryLockMeasuresOneTry) {
    LoggingMutex mutex;
    mutex.warningThreshold = 0.001;
    VkTest::PinnedClock clock(1000);
    VkTest::KalLogCapture capture;
    // The clock does not move during one try: no report, whatever the outcome.
    EXPECT_TRUE(mutex.tryLock("X::y"));
    bool other = true;
    // A failed try returns at once instead of blocking, so its measured time is 0 and stays below
    // the 1 ms threshold.
    std::thread([&] { other = mutex.tryLock("X::z"); }).join();
    EXPECT_FALSE(other);
    mutex.unlock();
    EXPECT_TRUE(capture.texts().empty());
}

}  // namespace
