/*
 * Checks threads, mutexes, conditions, timers and the host hooks that replace sleeping, make
 * thread creation fail or count blocked threads. Thread entries take a pointer to a struct in the
 * test's own frame and write their findings there, so the test joins the thread before it reads
 * them. Hooks and forced failures are process-wide and are reset before their test ends. Where a
 * test must catch a thread while it is blocked, it polls the host counters with a time limit.
 */
#include "zorb.h"
#include "zorb_host.h"

#include "VkTest/BoundedWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

struct Seen {
    std::atomic<int> calls{0};
    zorb_thread_t id = 0;
    // Differs from the valid range 0 to 255 and from -1, the answer for an unknown thread, so it
    // shows that the entry never ran.
    int priority = -2;
    char name[ZORB_THREAD_NAME_LEN] = {};
};

// Asks from inside the new thread, so the test can compare what the thread sees of itself with
// what the creator passed in.
void record(void* arg) {
    Seen* seen = static_cast<Seen*>(arg);
    seen->id = zorb_thread_get_id();
    seen->priority = zorb_thread_get_priority(seen->id);
    zorb_thread_get_name(seen->name, sizeof(seen->name));
    seen->calls++;
}

TEST(ZorbThread, RunsEntryWithNamePriorityAndId) {
    zorb_thread_attr_t attr;
    zorb_thread_attr_init(&attr);
    // Fifteen characters, 16 bytes with the ending zero; the whole text must come back.
    std::strncpy(attr.name, "worker-fifteen!", sizeof(attr.name));
    attr.priority = 200;
    attr.stack_size = 16384;
    // Matches stack_size, and being static it outlasts the thread.
    static char stack[16384];
    attr.stack_addr = stack;

    Seen seen;
    zorb_thread_t id = 0;
    ASSERT_EQ(ZORB_EOK, zorb_thread_create(&id, &attr, record, &seen));
    EXPECT_NE(0u, id);
    // The entry returns nothing, so the join itself must replace -1 with 0.
    int status = -1;
    ASSERT_EQ(ZORB_EOK, zorb_thread_join(id, &status));
    EXPECT_EQ(0, status);
    EXPECT_EQ(1, seen.calls.load());
    EXPECT_EQ(id, seen.id);
    EXPECT_EQ(200, seen.priority);
    EXPECT_STREQ("worker-fifteen!", seen.name);
}

TEST(ZorbThread, NullAttributeGivesDefaults) {
    Seen seen;
    zorb_thread_t id = 0;
    ASSERT_EQ(ZORB_EOK, zorb_thread_create(&id, nullptr, record, &seen));
    // The status pointer may be null.
    ASSERT_EQ(ZORB_EOK, zorb_thread_join(id, nullptr));
    EXPECT_EQ(ZORB_THREAD_PRIORITY_DEFAULT, seen.priority);
    EXPECT_STREQ("", seen.name);
}

TEST(ZorbThread, RejectsBadArguments) {
    zorb_thread_t id = 0;
    Seen seen;
    EXPECT_EQ(ZORB_EINVALID, zorb_thread_create(nullptr, nullptr, record, &seen));
    EXPECT_EQ(ZORB_EINVALID, zorb_thread_create(&id, nullptr, nullptr, &seen));
    zorb_thread_attr_t attr;
    zorb_thread_attr_init(&attr);
    // One above the highest valid priority, 255.
    attr.priority = 256;
    EXPECT_EQ(ZORB_EINVALID, zorb_thread_create(&id, &attr, record, &seen));
    // A refused creation must not run the entry.
    EXPECT_EQ(0, seen.calls.load());
}

TEST(ZorbThread, JoinsOnceOnly) {
    Seen seen;
    zorb_thread_t id = 0;
    ASSERT_EQ(ZORB_EOK, zorb_thread_create(&id, nullptr, record, &seen));
    EXPECT_EQ(ZORB_EOK, zorb_thread_join(id, nullptr));
    // The first join uses up the id.
    EXPECT_EQ(ZORB_ENOTHREAD, zorb_thread_join(id, nullptr));
    // A thread that registered itself only by asking for its id is not joinable.
    EXPECT_EQ(ZORB_ENOTHREAD, zorb_thread_join(zorb_thread_get_id(), nullptr));
}

TEST(ZorbThread, PriorityRoundTripsAndIsChecked) {
    const zorb_thread_t self = zorb_thread_get_id();
    EXPECT_EQ(self, zorb_thread_get_id());
    struct Case {
        unsigned short priority;
        int result;
    };
    const Case cases[] = {{0, ZORB_EOK}, {90, ZORB_EOK}, {255, ZORB_EOK}, {256, ZORB_EINVALID}, {0xFFFF, ZORB_EINVALID}};
    // Holds the last accepted priority: after 256 is refused, the query must still answer 255.
    int last = ZORB_THREAD_PRIORITY_DEFAULT;
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, zorb_thread_set_priority(self, c.priority)) << c.priority;
        if (c.result == ZORB_EOK) last = c.priority;
        EXPECT_EQ(last, zorb_thread_get_priority(self)) << c.priority;
    }
    // An id that is expected to belong to no thread: setting reports that, while the query answers
    // -1.
    EXPECT_EQ(ZORB_ENOTHREAD, zorb_thread_set_priority(0xFFFFFFF0u, 10));
    EXPECT_EQ(-1, zorb_thread_get_priority(0xFFFFFFF0u));
}

struct TryLockProbe {
    zorb_mutex_t* mutex;
    int result;
};

// Runs in a thread of its own, so that the attempt does not come from the thread that holds the
// mutex.
void tryLockElsewhere(void* arg) {
    TryLockProbe* probe = static_cast<TryLockProbe*>(arg);
    probe->result = zorb_mutex_try_lock(probe->mutex);
}

TEST(ZorbMutex, TryLockFailsWhileHeldElsewhere) {
    zorb_mutex_t mutex = ZORB_MUTEX_INITIALIZER;
    zorb_mutex_init(&mutex);
    zorb_mutex_lock(&mutex);
    // The mutex stays locked until after the join, so the other thread's attempt always meets a
    // held mutex.
    TryLockProbe probe{&mutex, -1};
    zorb_thread_t id = 0;
    ASSERT_EQ(ZORB_EOK, zorb_thread_create(&id, nullptr, tryLockElsewhere, &probe));
    ASSERT_EQ(ZORB_EOK, zorb_thread_join(id, nullptr));
    EXPECT_EQ(ZORB_EFAILED, probe.result);
    zorb_mutex_unlock(&mutex);
    EXPECT_EQ(ZORB_EOK, zorb_mutex_try_lock(&mutex));
    zorb_mutex_unlock(&mutex);
    zorb_mutex_destroy(&mutex);
}

// The mutex guards ready; the condition only tells that it may have changed.
struct Handshake {
    zorb_mutex_t mutex = ZORB_MUTEX_INITIALIZER;
    zorb_cond_t cond{};
    bool ready = false;
};

void signalReady(void* arg) {
    Handshake* h = static_cast<Handshake*>(arg);
    zorb_mutex_lock(&h->mutex);
    // Set under the mutex and before the signal, so the waiter cannot test ready, find it false
    // and then miss the wakeup.
    h->ready = true;
    zorb_cond_signal(&h->cond);
    zorb_mutex_unlock(&h->mutex);
}

// Gives the absolute time that the timed wait takes. With 50 ms added to 980000000 ns the sum is
// 1030000000, which becomes one more second and 30000000 ns. One carry is enough, as both parts
// are below a second.
timespec realtimeIn(long milliseconds) {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_sec += milliseconds / 1000;
    t.tv_nsec += (milliseconds % 1000) * 1000000L;
    if (t.tv_nsec > 999999999L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

TEST(ZorbCond, WaitReturnsWhenSignalled) {
    Handshake h;
    zorb_mutex_init(&h.mutex);
    zorb_cond_init(&h.cond);
    // Locked before the thread exists, so ready cannot change until the wait gives the mutex up.
    zorb_mutex_lock(&h.mutex);
    zorb_thread_t id = 0;
    ASSERT_EQ(ZORB_EOK, zorb_thread_create(&id, nullptr, signalReady, &h));
    while (!h.ready) zorb_cond_wait(&h.cond, &h.mutex);
    zorb_mutex_unlock(&h.mutex);
    ASSERT_EQ(ZORB_EOK, zorb_thread_join(id, nullptr));
    zorb_cond_destroy(&h.cond);
    zorb_mutex_destroy(&h.mutex);
}

TEST(ZorbCond, TimedWaitReportsTimeOut) {
    Handshake h;
    zorb_mutex_init(&h.mutex);
    zorb_cond_init(&h.cond);
    zorb_mutex_lock(&h.mutex);
    const auto before = std::chrono::steady_clock::now();
    const timespec deadline = realtimeIn(50);
    // An early wakeup returns success and the loop waits again; the deadline is absolute, so this
    // does not lengthen the total.
    int rc = ZORB_EOK;
    while (rc == ZORB_EOK) rc = zorb_cond_timedwait(&h.cond, &h.mutex, &deadline);
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(ZORB_ETIMEDOUT, rc);
    // The deadline is on the realtime clock but the time is measured on the steady one, so 5 ms of
    // difference is allowed.
    EXPECT_GE(waited, std::chrono::milliseconds(45));
    // The mutex is held again on return.
    EXPECT_EQ(ZORB_EFAILED, zorb_mutex_try_lock(&h.mutex));
    zorb_mutex_unlock(&h.mutex);
    EXPECT_EQ(ZORB_EINVALID, zorb_cond_timedwait(&h.cond, &h.mutex, nullptr));
    zorb_cond_destroy(&h.cond);
    zorb_mutex_destroy(&h.mutex);
}

TEST(ZorbTimer, SleepsAtLeastTheGivenTime) {
    EXPECT_EQ(ZORB_EOK, zorb_timer_sleep(0));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(ZORB_EOK, zorb_timer_sleep(20000));
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::microseconds(20000));
}

TEST(ZorbTimer, SystemClockCountsTheSameTicks) {
    // Both counters read one clock: a 10 ms sleep between two readings of the one
    // spans at least 192000 ticks of the other.
    const uint64_t t0 = zorb_sysclock_get_hw_ticks();
    // The timer readings lie between the two system clock readings, so t0 <= u0 and u1 <= t1 hold
    // only if both count on one scale.
    const uint64_t u0 = zorb_timer_get_ticks();
    EXPECT_EQ(ZORB_EOK, zorb_timer_sleep(10000));
    const uint64_t u1 = zorb_timer_get_ticks();
    const uint64_t t1 = zorb_sysclock_get_hw_ticks();
    EXPECT_LE(t0, u0);
    EXPECT_LE(u1, t1);
    EXPECT_GE(t1 - t0, 192000u);
}

// Notes the duration and returns at once without sleeping.
int recordSleep(void* context, uint64_t microseconds) {
    *static_cast<uint64_t*>(context) = microseconds;
    return ZORB_EOK;
}

TEST(ZorbHost, SleepHookReceivesTheFullDuration) {
    uint64_t requested = 0;
    zorb_host_set_sleep(recordSleep, &requested);
    // About 58 days in microseconds, a number too large for 32 bits, so a shortened duration would
    // show.
    EXPECT_EQ(ZORB_EOK, zorb_timer_sleep(5000000000000ull));
    // The hook points at a local variable, so it must be removed before the test returns.
    zorb_host_set_sleep(nullptr, nullptr);
    EXPECT_EQ(5000000000000ull, requested);
}

TEST(ZorbHost, ThreadCreationCanBeMadeToFail) {
    Seen seen;
    zorb_thread_t id = 0;
    zorb_host_fail_thread_create(1);
    EXPECT_EQ(ZORB_EFAILED, zorb_thread_create(&id, nullptr, record, &seen));
    // Switched off again, so that this and later creations succeed.
    zorb_host_fail_thread_create(0);
    ASSERT_EQ(ZORB_EOK, zorb_thread_create(&id, nullptr, record, &seen));
    ASSERT_EQ(ZORB_EOK, zorb_thread_join(id, nullptr));
    // One run in all: the failed creation never reached the entry.
    EXPECT_EQ(1, seen.calls.load());
}

// True when the count of blocked threads reaches n within ten seconds.
bool blockedReaches(uint32_t n) {
    return VkTest::becomesTrueWithin(std::chrono::seconds(10), [n] { return zorb_host_blocked_threads() == n; });
}

TEST(ZorbHost, BlockedThreadsCountALockThatWaitsAndAConditionWait) {
    // Both counts cover the whole process, so the test compares against their starting values.
    const uint32_t before = zorb_host_blocked_threads();
    const uint32_t waitingBefore = zorb_host_waiting_threads();
    zorb_mutex_t mutex = ZORB_MUTEX_INITIALIZER;
    zorb_mutex_init(&mutex);
    zorb_cond_t cond;
    zorb_cond_init(&cond);
    // A free mutex does not count.
    zorb_mutex_lock(&mutex);
    EXPECT_EQ(before, zorb_host_blocked_threads());
    bool inside = false;  // both under the mutex
    bool woken = false;
    std::thread locker([&] {
        zorb_mutex_lock(&mutex);
        inside = true;
        while (!woken) zorb_cond_wait(&cond, &mutex);
        zorb_mutex_unlock(&mutex);
    });
    EXPECT_TRUE(blockedReaches(before + 1));  // in the lock
    // A thread stuck in a lock counts as blocked but not as waiting; a condition wait counts as
    // both.
    EXPECT_EQ(waitingBefore, zorb_host_waiting_threads());
    zorb_mutex_unlock(&mutex);
    // Once inside, the locker gives the mutex up only in the wait: then it still counts.
    EXPECT_TRUE(VkTest::becomesTrueWithin(std::chrono::seconds(10), [&] {
        zorb_mutex_lock(&mutex);
        const bool waiting = inside;
        if (waiting) {
            // This thread holds the mutex, so the locker cannot leave its wait while the counts
            // are read.
            EXPECT_EQ(before + 1, zorb_host_blocked_threads());
            EXPECT_EQ(waitingBefore + 1, zorb_host_waiting_threads());
            // Set before the signal and under the mutex, so the locker's loop ends when it wakes.
            // The lambda then returns true, so this branch runs only once.
            woken = true;
            zorb_cond_signal(&cond);
        }
        zorb_mutex_unlock(&mutex);
        return waiting;
    }));
    locker.join();
    EXPECT_EQ(before, zorb_host_blocked_threads());
    EXPECT_EQ(waitingBefore, zorb_host_waiting_threads());
    zorb_cond_destroy(&cond);
    zorb_mutex_destroy(&mutex);
}

}  // namespace
