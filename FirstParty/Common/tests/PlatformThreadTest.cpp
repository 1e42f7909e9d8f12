/*
 * Checks threads, mutexes, condition variables and sleeping through the arThread functions. New
 * threads run recordThread, which leaves what it saw in g_seen for the creating thread to compare
 * after the join. Host hooks make thread creation fail or replace the sleep, and each test that
 * sets one has to remove it again. Null handles are treated in two ways: the waits and the thread
 * lifecycle calls set error 4 and log a line, while the priority, mutex and signal calls fail
 * silently.
 */
#include "arError.h"
#include "arThread.h"

#include "VkTest/KalLogCapture.h"
#include "zorb.h"
#include "zorb_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

struct Seen {
    char name[ZORB_THREAD_NAME_LEN] = {};
    uint64_t id = 0;
    void* argument = nullptr;
};

// Shared without a lock: the new thread writes it and the test reads it after arThreadJoin, which
// orders the two.
Seen g_seen;

int recordThread(void* argument) {
    zorb_thread_get_name(g_seen.name, sizeof(g_seen.name));
    g_seen.id = arThreadGetCurrentThreadId();
    g_seen.argument = argument;
    return 0;
}

// A 20-character name is cut to its first 15, a shorter one is kept, and a null name gives an
// empty one.
TEST(PlatformThread, NameKeepsFifteenCharactersAndStartsAtPriority200) {
    struct Case {
        const char* name;
        const char* kept;
    };
    const Case cases[] = {{"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNO"}, {"SFCoreImpl", "SFCoreImpl"}, {nullptr, ""}};
    for (const Case& c : cases) {
        // Resetting the record keeps values from the previous case from satisfying this one.
        g_seen = Seen();
        int argument = 0;
        _ARThreadInfo* thread = arThreadCreate(recordThread, &argument, c.name);
        ASSERT_NE(nullptr, thread);
        EXPECT_EQ(200, arThreadGetPriorityValue(thread));
        EXPECT_EQ(0, arThreadJoin(thread));
        EXPECT_STREQ(c.kept, g_seen.name);
        EXPECT_EQ(&argument, g_seen.argument);
        // The id can still be read after the join, so the handle stays usable until
        // arThreadDestroy.
        EXPECT_EQ(arThreadGetId(thread), g_seen.id);
        EXPECT_NE(arThreadGetCurrentThreadId(), g_seen.id);
        EXPECT_EQ(0, arThreadDestroy(thread));
    }
}

TEST(PlatformThread, FailedCreationGivesNullWithoutError) {
    arGetError();
    // The setting outlasts the call, so it is switched off right afterwards, before later tests
    // create threads.
    zorb_host_fail_thread_create(1);
    EXPECT_EQ(nullptr, arThreadCreate(recordThread, nullptr, "x"));
    zorb_host_fail_thread_create(0);
    EXPECT_EQ(0u, arGetError());
}

int idle(void*) { return 0; }

TEST(PlatformThread, PriorityTakesTheLow16Bits) {
    _ARThreadInfo* thread = arThreadCreate(idle, nullptr, "prio");
    ASSERT_NE(nullptr, thread);
    struct Case {
        uint32_t priority;
        int result;
        int after;
    };
    // The upper half of the value is ignored, so 0x10000 + 90 sets 90. 300 and 0xFFFF fit in 16
    // bits but are refused, and the priority stays at the 90 set by the case before.
    const Case cases[] = {{150, 0, 150}, {0x10000u + 90, 0, 90}, {300, -1, 90}, {0xFFFFu, -1, 90}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, arThreadSetPriorityValue(thread, c.priority)) << c.priority;
        EXPECT_EQ(c.after, arThreadGetPriorityValue(thread)) << c.priority;
    }
    EXPECT_EQ(0, arThreadJoin(thread));
    // A second join fails, but the handle still has to be destroyed.
    EXPECT_EQ(-1, arThreadJoin(thread));
    EXPECT_EQ(0, arThreadDestroy(thread));
}

TEST(PlatformThread, NullHandles) {
    VkTest::KalLogCapture capture;
    arGetError();
    EXPECT_EQ(-1, arThreadSetPriorityValue(nullptr, 5));
    EXPECT_EQ(-1, arThreadGetPriorityValue(nullptr));
    EXPECT_EQ(0u, arGetError());
    EXPECT_TRUE(capture.texts().empty());

    EXPECT_EQ(-1, arThreadDestroy(nullptr));
    EXPECT_EQ(4u, arGetError());
    EXPECT_EQ(-1, arThreadJoin(nullptr));
    EXPECT_EQ(4u, arGetError());
    // A null handle gives 0xFFFFFFFF here, which callers must not take for a thread id.
    EXPECT_EQ(0xFFFFFFFFu, arThreadGetId(nullptr));
    EXPECT_EQ(4u, arGetError());
    EXPECT_EQ(std::vector<std::string>(3, "Thread is invalid"), capture.texts());
}

TEST(PlatformThread, SchedulingHintsAreNotAvailable) {
    VkTest::KalLogCapture capture;
    // A null handle gives error 6 and not 4, so the call answers "not implemented" without judging
    // the handle.
    EXPECT_EQ(-1, arThreadSetSchedHint(nullptr, 1));
    EXPECT_EQ(6u, arGetError());
    EXPECT_EQ(-1, arThreadGetSchedHint(nullptr));
    EXPECT_EQ(6u, arGetError());
    const std::vector<std::string> expected = {"arThreadSetSchedHint: NOT IMPLEMENTED!",
                                               "arThreadGetSchedHint: NOT IMPLEMENTED!"};
    EXPECT_EQ(expected, capture.texts());
}

// Replaces the real sleep: it stores the requested microseconds through the context pointer and
// returns at once, so even the largest request takes no time.
int recordSleep(void* context, uint64_t microseconds) {
    *static_cast<uint64_t*>(context) = microseconds;
    return ZORB_EOK;
}

TEST(PlatformThread, SleepIsFormedIn64Bits) {
    uint64_t requested = 0;
    zorb_host_set_sleep(recordSleep, &requested);
    // 4294967 * 1000 still fits in 32 bits, while 4294968 * 1000 = 4294968000 is past 4294967296
    // and would wrap to a sleep of 704 microseconds.
    const uint32_t cases[] = {0, 1, 4294967u, 4294968u, 0xFFFFFFFFu};
    for (uint32_t milliseconds : cases) {
        EXPECT_EQ(0, arThreadSleepMilliSeconds(milliseconds));
        EXPECT_EQ(static_cast<uint64_t>(milliseconds) * 1000u, requested) << milliseconds;
    }
    // The hook points at a local variable, and the timing check below needs the real sleep.
    zorb_host_set_sleep(nullptr, nullptr);

    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(0, arThreadSleepMilliSeconds(10));
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(10));
}

TEST(PlatformMutex, TryLockAndNullHandles) {
    void* mutex = arThreadMutexCreate();
    ASSERT_NE(nullptr, mutex);
    EXPECT_EQ(0, arThreadMutexLock(mutex));
    int other = 1;
    // The attempt comes from a second thread because the mutex is held by this one. Joining at
    // once makes it valid to read the result, and the start value 1 differs from both outcomes.
    std::thread([&] { other = arThreadMutexTryLock(mutex); }).join();
    EXPECT_EQ(-1, other);
    EXPECT_EQ(0, arThreadMutexUnlock(mutex));
    EXPECT_EQ(0, arThreadMutexTryLock(mutex));
    EXPECT_EQ(0, arThreadMutexUnlock(mutex));
    EXPECT_EQ(0, arThreadMutexDestroy(mutex));

    VkTest::KalLogCapture capture;
    arGetError();
    EXPECT_EQ(-1, arThreadMutexLock(nullptr));
    EXPECT_EQ(-1, arThreadMutexUnlock(nullptr));
    EXPECT_EQ(-1, arThreadMutexTryLock(nullptr));
    // Destroying a null mutex or condition counts as success, unlike locking or signalling one.
    EXPECT_EQ(0, arThreadMutexDestroy(nullptr));
    EXPECT_EQ(-1, arThreadCondSignal(nullptr));
    EXPECT_EQ(-1, arThreadCondBroadcast(nullptr));
    EXPECT_EQ(0, arThreadCondDestroy(nullptr));
    EXPECT_EQ(0u, arGetError());
    EXPECT_TRUE(capture.texts().empty());
}

TEST(PlatformCondition, WaitsReportInvalidHandles) {
    void* mutex = arThreadMutexCreate();
    void* cond = arThreadCondCreate();
    struct Case {
        void* cond;
        void* mutex;
        const char* message;
    };
    // The condition is checked before the mutex, so with both null the message names the
    // condition. No case may block, since the handles are refused before any waiting.
    const Case cases[] = {{nullptr, mutex, "Condition variable is invalid"},
                          {cond, nullptr, "Mutex is invalid"},
                          {nullptr, nullptr, "Condition variable is invalid"}};
    for (const Case& c : cases) {
        VkTest::KalLogCapture capture;
        EXPECT_EQ(-1, arThreadCondWait(c.cond, c.mutex));
        EXPECT_EQ(4u, arGetError());
        EXPECT_EQ(-1, arThreadCondTimedWait(c.cond, c.mutex, 10));
        EXPECT_EQ(4u, arGetError());
        EXPECT_EQ(std::vector<std::string>(2, c.message), capture.texts());
    }
    arThreadCondDestroy(cond);
    arThreadMutexDestroy(mutex);
}

TEST(PlatformCondition, TimedWaitWithoutSignalTimesOut) {
    void* mutex = arThreadMutexCreate();
    void* cond = arThreadCondCreate();
    arGetError();
    arThreadMutexLock(mutex);
    const auto before = std::chrono::steady_clock::now();
    int result = 0;
    // A spurious wake-up returns 0; the limit is the same instant only on the first call.
    while (result == 0 && std::chrono::steady_clock::now() - before < std::chrono::milliseconds(90))
        result = arThreadCondTimedWait(cond, mutex, 100);
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(-1, result);
    EXPECT_EQ(8u, arGetError());
    // Five milliseconds below the requested 100 are tolerated for clock differences.
    EXPECT_GE(waited, std::chrono::milliseconds(95));
    // A timed-out wait must return with the mutex locked again, so another attempt to take it
    // fails.
    EXPECT_EQ(-1, arThreadMutexTryLock(mutex));
    arThreadMutexUnlock(mutex);
    arThreadCondDestroy(cond);
    arThreadMutexDestroy(mutex);
}

TEST(PlatformCondition, SignalWakesTheWaiter) {
    void* mutex = arThreadMutexCreate();
    void* cond = arThreadCondCreate();
    bool ready = false;
    // Locked before the second thread starts, so ready cannot be set until the wait releases the
    // mutex. The signal therefore cannot slip in between the check of ready and the wait.
    arThreadMutexLock(mutex);
    std::thread signaller([&] {
        arThreadMutexLock(mutex);
        ready = true;
        arThreadCondSignal(cond);
        arThreadMutexUnlock(mutex);
    });
    arGetError();
    int result = 0;
    while (!ready && result == 0) result = arThreadCondTimedWait(cond, mutex, 10000);
    EXPECT_EQ(0, result);
    EXPECT_TRUE(ready);
    EXPECT_EQ(0u, arGetError());
    // Unlocking comes before the join: if the wait had timed out, the second thread could still
    // need the mutex and the join would hang.
    arThreadMutexUnlock(mutex);
    signaller.join();
    arThreadCondDestroy(cond);
    arThreadMutexDestroy(mutex);
}

}  // namespace
