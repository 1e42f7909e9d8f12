/*
 * Checks signals, semaphores, hardware queries, load and store pairs and futexes, with real
 * threads where blocking or racing matters. The host settings are shared by the whole process, so
 * the query test puts its values back. The futex test watches the number of queued waiters, since
 * a wake sent before they queue would find nobody.
 */
#include "zorb_sync.h"

#include "zorb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(ZorbSyncTest, SignalWaitReturnsOnceAnyMaskBitIsSet) {
    zorb_signal_t signal;
    zorb_signal_init(&signal);
    EXPECT_EQ(0u, zorb_signal_get(&signal));

    zorb_signal_set(&signal, 0x4u);
    // Bits outside the mask do not end the wait; the waiter sees every bit.
    std::atomic<bool> returned{false};
    uint32_t seen = 0;
    std::thread waiter([&] {
        // The mask 0x81 shares no bit with the 0x4 already set, so only the later 0x80 ends the
        // wait; the result 0x84 holds both.
        seen = zorb_signal_wait(&signal, 0x81u);
        returned = true;
    });
    // Holds whether or not the waiter has started yet, because the set that can release it comes
    // later.
    EXPECT_FALSE(returned.load());
    zorb_signal_set(&signal, 0x80u);
    waiter.join();
    EXPECT_EQ(0x84u, seen);

    // Waiting clears nothing; clear takes only the masked bits.
    EXPECT_EQ(0x84u, zorb_signal_wait(&signal, 0x4u));
    zorb_signal_clear(&signal, 0x80u);
    EXPECT_EQ(0x4u, zorb_signal_get(&signal));
    zorb_signal_destroy(&signal);
}

TEST(ZorbSyncTest, SemaphoreCountsUpAndDown) {
    zorb_sem_t sem;
    zorb_sem_init(&sem, 2);
    EXPECT_EQ(ZORB_EOK, zorb_sem_try_down(&sem));
    EXPECT_EQ(ZORB_EOK, zorb_sem_try_down(&sem));
    // The two units are gone, and the try fails rather than blocks.
    EXPECT_EQ(ZORB_EFAILED, zorb_sem_try_down(&sem));

    std::vector<std::thread> waiters;
    std::atomic<int> passed{0};
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            zorb_sem_down(&sem);
            ++passed;
        });
    }
    // Two units here and one from the up serve the three waiters. A waiter that arrives late still
    // finds its unit in the count.
    zorb_sem_add(&sem, 2);
    zorb_sem_up(&sem);
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(3, passed.load());
    EXPECT_EQ(ZORB_EFAILED, zorb_sem_try_down(&sem));
    zorb_sem_destroy(&sem);
}

TEST(ZorbSyncTest, ASemaphoreMayGoAsSoonAsTheUpItWaitedForIsTaken) {
    // The taker frees the semaphore at once; the up that gave the count must not
    // touch it afterwards (the sanitizers watch the freed block).
    for (int round = 0; round < 500; ++round) {
        zorb_sem_t* sem = new zorb_sem_t;
        zorb_sem_init(sem, 0);
        std::thread upper([sem] { zorb_sem_up(sem); });
        while (zorb_sem_try_down(sem) != ZORB_EOK) std::this_thread::yield();
        zorb_sem_destroy(sem);
        delete sem;
        // Joined only after the delete: an earlier join would end the up first and remove the
        // overlap under test.
        upper.join();
    }
}

TEST(ZorbSyncTest, HardwareQueries) {
    unsigned int threads = 0;
    EXPECT_EQ(ZORB_EOK, zorb_sysconfig_get_hw_threads(&threads));
    EXPECT_EQ(4u, threads);
    EXPECT_EQ(ZORB_EFAILED, zorb_sysconfig_get_hw_threads(nullptr));
    // A negative value makes the query itself fail.
    zorb_host_set_hw_threads(-1);
    EXPECT_EQ(ZORB_EFAILED, zorb_sysconfig_get_hw_threads(&threads));
    zorb_host_set_hw_threads(6);
    EXPECT_EQ(ZORB_EOK, zorb_sysconfig_get_hw_threads(&threads));
    EXPECT_EQ(6u, threads);
    zorb_host_set_hw_threads(4);

    EXPECT_EQ(4u, (zorb_sysconfig_get_bex_config() >> 8) & 0xFFu);
    zorb_host_set_bex_contexts(0);
    EXPECT_EQ(0u, zorb_sysconfig_get_bex_config());
    zorb_host_set_bex_contexts(2);
    // Two contexts, shifted left by 8 bits, give 0x200.
    EXPECT_EQ(0x200u, zorb_sysconfig_get_bex_config());
    zorb_host_set_bex_contexts(4);
}

TEST(ZorbSyncTest, StoreConditionalFailsAfterAnInterveningStore) {
    volatile uint32_t word32 = 5;
    const uint32_t loaded32 = zorb_atomic_ll32(&word32);
    word32 = 6;
    // The word is 6 but loaded32 is still 5, so the 7 is not written.
    EXPECT_EQ(0, zorb_atomic_sc32(&word32, loaded32, 7));
    EXPECT_EQ(6u, word32);
    EXPECT_EQ(1, zorb_atomic_sc32(&word32, zorb_atomic_ll32(&word32), 7));
    EXPECT_EQ(7u, word32);

    // These values reach above bit 31, so a store cut to 32 bits would show in the final check.
    volatile uint64_t word64 = 0x100000000ull;
    const uint64_t loaded64 = zorb_atomic_ll64(&word64);
    word64 = 1;
    EXPECT_EQ(0, zorb_atomic_sc64(&word64, loaded64, 2));
    EXPECT_EQ(1, zorb_atomic_sc64(&word64, zorb_atomic_ll64(&word64), 0x200000000ull));
    EXPECT_EQ(0x200000000ull, word64);
}

TEST(ZorbSyncTest, LoadLockedLoopsDoNotLoseUpdates) {
    volatile uint32_t counter32 = 0;
    volatile uint64_t counter64 = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                uint32_t v32;
                do {
                    // The load is repeated after each failed store, so the sum always starts from
                    // a fresh value.
                    v32 = zorb_atomic_ll32(&counter32);
                } while (!zorb_atomic_sc32(&counter32, v32, v32 + 1));
                uint64_t v64;
                do {
                    // Adds 1 to each half of the word, so both halves must end at 40000; a torn
                    // update would leave them different.
                    v64 = zorb_atomic_ll64(&counter64);
                } while (!zorb_atomic_sc64(&counter64, v64, v64 + 0x100000001ull));
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(40000u, counter32);
    EXPECT_EQ(40000ull * 0x100000001ull, counter64);
}

}  // namespace

namespace {

TEST(ZorbSyncTest, FutexWaitReturnsAtOnceWhenTheWordDiffers) {
    volatile uint32_t word = 1;
    // The word holds 1, not the expected 0, so the call does not queue, and the wake after it
    // finds nobody.
    EXPECT_EQ(ZORB_EOK, zorb_futex_wait(&word, 0));
    EXPECT_EQ(0, zorb_futex_wake(&word, 1));
}

TEST(ZorbSyncTest, FutexWakeEndsExactlyTheCountedWaits) {
    volatile uint32_t word = 0;
    volatile uint32_t other = 0;
    std::atomic<int> done{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            zorb_futex_wait(&word, 0);
            ++done;
        });
    std::thread otherWaiter([&] { zorb_futex_wait(&other, 0); });
    while (zorb_host_futex_waiters(&word) != 3 || zorb_host_futex_waiters(&other) != 1) zorb_timer_sleep(100);

    // Changed before the wake, as the futex requires: a wait that began now would see 1 and return
    // at once.
    __atomic_store_n(&word, 1u, __ATOMIC_SEQ_CST);
    EXPECT_EQ(1, zorb_futex_wake(&word, 1));
    while (done.load() != 1) zorb_timer_sleep(100);
    EXPECT_EQ(2, zorb_host_futex_waiters(&word));
    // Ten are asked for but only two are left, and the result counts those really woken.
    EXPECT_EQ(2, zorb_futex_wake(&word, 10));
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(3, done.load());
    // Waits on another word are left alone.
    EXPECT_EQ(1, zorb_host_futex_waiters(&other));
    // A null word counts the waiters on all words, and only otherWaiter is left.
    EXPECT_EQ(1, zorb_host_futex_waiters(nullptr));
    // The word other still holds 0, yet its wait ends: the value is tested only before queueing,
    // and after that the wake alone decides.
    EXPECT_EQ(1, zorb_futex_wake(&other, 1));
    otherWaiter.join();
}

}  // namespace
