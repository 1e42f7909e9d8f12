/*
 * Checks that a WorkerPool runs each index or job the right number of times, on real threads,
 * without threads, and with threads that are busy. WorkerPoolPool lends pools through Scoped
 * handles that give them back when they go away; dispatch then shares the indexes between the
 * caller and the spin workers. Coverage records how often each index ran and on which threads,
 * while Rendezvous and Countdown make threads meet or wait. The lent pools are shared by the whole
 * process, so a test must return what it borrowed.
 */
#include "AR/Common/WorkerPool.h"

#include "WorkerPoolTestSupport.h"
#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using AR::Common::WorkerPool;
using AR::Common::WorkerPoolPool;

// Per-index run counts and the threads that ran items.
struct Coverage {
    // The counters are created at their final size because atomics cannot be moved, as a growing
    // vector would require.
    explicit Coverage(uint32_t count) : runs(count) {
        for (auto& r : runs) r = 0;
    }
    // The count is atomic, but the set of threads is not, so inserting into it needs the mutex.
    void hit(uint32_t i) {
        runs[i].fetch_add(1);
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
    }
    // Meant to be called after dispatch has returned. It is true for a count of 0, where there is
    // nothing to miss.
    bool eachOnce() const {
        for (const auto& r : runs) {
            if (r.load() != 1) return false;
        }
        return true;
    }
    std::vector<std::atomic<int>> runs;
    std::mutex mutex;
    std::set<std::thread::id> threads;
};

// Keeps only the reports of one asserted expression, so that a test can count them whatever else
// was logged.
std::vector<std::string> assertionTexts(const VkTest::KalLogCapture& capture, const std::string& expression) {
    std::vector<std::string> out;
    for (const std::string& t : capture.texts()) {
        if (t.find("AR_ASSERT " + expression + " ") != std::string::npos) out.push_back(t);
    }
    return out;
}

TEST(WorkerPoolTest, DispatchCoversEveryIndexOnceForAnyCountAndMode) {
    WorkerPoolPool::Scoped pool = WorkerPoolPool::get().getScopedRealPool();
    ASSERT_TRUE(pool);
    ASSERT_FALSE(pool->isSingleThreaded());
    // The counts cover no work, fewer items than the four participants, one more than them, the
    // queue's 16 slots and much longer loops.
    for (uint32_t count : {0u, 1u, 2u, 3u, 4u, 5u, 16u, 100u, 1000u}) {
        for (AR::Common::WorkerPoolMultithreadMode mode : {0, 1}) {
            Coverage coverage(count);
            pool->dispatch([&](uint32_t i) { coverage.hit(i); }, count, mode);
            EXPECT_TRUE(coverage.eachOnce()) << count << " mode " << mode;
            // Mode 0 must stay on one thread. For mode 1 no thread count is demanded, because a
            // quick caller may finish the loop before a worker joins.
            if (mode == 0 && count > 0) {
                EXPECT_EQ(1u, coverage.threads.size()) << count;
            }
            if (count == 0) {
                EXPECT_TRUE(coverage.threads.empty());
            }
        }
    }
    // The pool is used again after this test, so no job may be left in its queue.
    EXPECT_EQ(16, pool->getQueue().getFreeCount());
}

TEST(WorkerPoolTest, OwnerAndThreeSpinWorkersRunTogether) {
    // The first four items meet only if four participants run at once, and there are
    // only three spin workers: the caller must be the fourth.
    WorkerPoolPool::Scoped pool = WorkerPoolPool::get().getScopedRealPool();
    ASSERT_TRUE(pool);
    constexpr uint32_t kCount = 64;
    Coverage coverage(kCount);
    // A thread waiting here cannot take another of the first four items, so the wait succeeds only
    // when four different threads hold one each.
    Rendezvous rendezvous(4);
    std::atomic<int> met{0};
    std::mutex mutex;
    std::set<std::thread::id> meeting;
    pool->dispatch(
        [&](uint32_t i) {
            if (i < 4) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    meeting.insert(std::this_thread::get_id());
                }
                if (rendezvous.arriveAndWait()) met.fetch_add(1);
            }
            coverage.hit(i);
        },
        kCount, 1);
    EXPECT_EQ(4, met.load());
    EXPECT_EQ(4u, meeting.size());
    // The caller must be among the four, which shows that it takes part instead of only waiting.
    EXPECT_EQ(1u, meeting.count(std::this_thread::get_id()));
    EXPECT_TRUE(coverage.eachOnce());
}

TEST(WorkerPoolTest, RealDispatchHandsOutDistinctJobIds) {
    struct Case {
        AR::Common::WorkerPoolMultithreadMode mode;
        uint32_t numJobs;
        std::vector<int> expectedIds;
        // Number of ids at or past the default worker count, 4. Six jobs include ids 4 and 5, so 2
        // reports; twenty jobs are cut to ids 0 to 14, of which 4 to 14 make 11.
        size_t expectedReports;
    };
    // In mode 0 only id 0 runs, however many jobs are asked for; modes 1 and 3 behave alike.
    const Case cases[] = {
        {0, 4, {0}, 0},
        {0, 9, {0}, 0},
        {1, 1, {0}, 0},
        {1, 4, {0, 1, 2, 3}, 0},
        {3, 4, {0, 1, 2, 3}, 0},
        // Ids past the default worker count are reported and still run.
        {1, 6, {0, 1, 2, 3, 4, 5}, 2},
        // Only 15 items fit in the queue; the rest are skipped.
        {1, 20, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 11},
    };
    WorkerPoolPool::Scoped pool = WorkerPoolPool::get().getScopedRealPool();
    ASSERT_TRUE(pool);
    for (const Case& c : cases) {
        // A new capture for each case keeps one case's reports out of the next count.
        VkTest::KalLogCapture capture;
        std::mutex mutex;
        std::vector<int> ids;
        pool->realDispatch(
            [&](int id) {
                std::lock_guard<std::mutex> lock(mutex);
                ids.push_back(id);
            },
            c.mode, c.numJobs);
        // Jobs finish in any order, so the ids are sorted. They stay in a vector, where an id
        // handed out twice would still show up.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(c.expectedIds, ids) << c.mode << "/" << c.numJobs;
        EXPECT_EQ(c.expectedReports, assertionTexts(capture, "worker_id < WORKERPOOL_DEFAULT_WORKERS").size())
            << c.mode << "/" << c.numJobs;
        EXPECT_EQ(16, pool->getQueue().getFreeCount());
    }
}

TEST(WorkerPoolTest, Dispatch2RunsBothFunctionsOnce) {
    WorkerPoolPool::Scoped pool = WorkerPoolPool::get().getScopedRealPool();
    for (AR::Common::WorkerPoolMultithreadMode mode : {0, 1}) {
        VkTest::KalLogCapture capture;
        std::atomic<int> a{0};
        std::atomic<int> b{0};
        // The exact values 1 and 10 rule out both a function that was skipped and one that ran
        // twice.
        pool->dispatch2([&] { a.fetch_add(1); }, [&] { b.fetch_add(10); }, mode);
        EXPECT_EQ(1, a.load()) << mode;
        EXPECT_EQ(10, b.load()) << mode;
        EXPECT_TRUE(assertionTexts(capture, "0 && \"Dispatch only 2 jobs\"").empty());
    }
}

TEST(WorkerPoolTest, LendsTwoPoolsThenTheStandBySinglePool) {
    // Raw addresses kept for comparison after the handles have gone; they are not dereferenced.
    WorkerPool* first;
    WorkerPool* second;
    {
        WorkerPoolPool::Scoped a = WorkerPoolPool::get().getScopedRealPool();
        WorkerPoolPool::Scoped b = WorkerPoolPool::get().getScopedRealPool();
        ASSERT_TRUE(a);
        ASSERT_TRUE(b);
        EXPECT_NE(a.get(), b.get());
        EXPECT_FALSE(a->isSingleThreaded());
        EXPECT_FALSE(b->isSingleThreaded());
        first = a.get();
        second = b.get();
        {
            WorkerPoolPool::Scoped c = WorkerPoolPool::get().getScopedRealPool();
            WorkerPoolPool::Scoped d = WorkerPoolPool::get().getScopedRealPool();
            ASSERT_TRUE(c);
            EXPECT_TRUE(c->isSingleThreaded());
            // With both threaded pools lent out, further requests share one and the same stand-by
            // pool.
            EXPECT_EQ(c.get(), d.get());
            EXPECT_NE(first, c.get());
            EXPECT_NE(second, c.get());
            // The whole loop runs on the caller.
            Coverage coverage(200);
            c->dispatch([&](uint32_t i) { coverage.hit(i); }, 200, 1);
            EXPECT_TRUE(coverage.eachOnce());
            ASSERT_EQ(1u, coverage.threads.size());
            EXPECT_EQ(1u, coverage.threads.count(std::this_thread::get_id()));
        }
        // Releasing the stand-by pool gives nothing back to the pool.
        EXPECT_TRUE(WorkerPoolPool::get().getScopedRealPool()->isSingleThreaded());
        // Gives the second pool back while the first is still held, so the next request can only
        // receive that one.
        b.reset();
        WorkerPoolPool::Scoped again = WorkerPoolPool::get().getScopedRealPool();
        EXPECT_EQ(second, again.get());
    }
    // The handles have gone and both threaded pools are free again. The stand-by pool is not part
    // of this count.
    EXPECT_EQ(2, WorkerPoolPool::Pool::get().getFreeCount());
    WorkerPoolPool::Scoped x = WorkerPoolPool::get().getScopedRealPool();
    WorkerPoolPool::Scoped y = WorkerPoolPool::get().getScopedRealPool();
    // Compared as a set, because the order in which the two pools are lent again does not matter.
    std::set<WorkerPool*> lent = {x.get(), y.get()};
    EXPECT_EQ((std::set<WorkerPool*>{first, second}), lent);
}

TEST(WorkerPoolTest, NestedLoopsFromInsideItemsComplete) {
    constexpr uint32_t kOuter = 8;
    constexpr uint32_t kInner = 50;
    // One counter for each pair: outer 3 with inner 7 hits index 3 * 50 + 7 = 157, so a lost or
    // repeated inner item can be found.
    Coverage coverage(kOuter * kInner);
    std::atomic<int> singles{0};
    {
        WorkerPoolPool::Scoped pool = WorkerPoolPool::get().getScopedRealPool();
        pool->dispatch(
            [&](uint32_t outer) {
                // The outer loop already holds one pool, so at most one threaded pool is left for
                // the nested loops. Items that come while it is taken get the stand-by pool, so
                // none has to wait for a pool.
                WorkerPoolPool::Scoped inner = WorkerPoolPool::get().getScopedRealPool();
                if (inner->isSingleThreaded()) singles.fetch_add(1);
                inner->dispatch([&](uint32_t i) { coverage.hit(outer * kInner + i); }, kInner, 1);
            },
            kOuter, 1);
    }
    EXPECT_TRUE(coverage.eachOnce());
    EXPECT_EQ(2, WorkerPoolPool::Pool::get().getFreeCount());
}

TEST(WorkerPoolTest, ConcurrentOwnersEachCompleteTheirLoops) {
    // Four owners compete for two threaded pools, so some loops run on the stand-by pool while
    // others have workers.
    constexpr int kOwners = 4;
    constexpr int kRounds = 40;
    constexpr uint32_t kCount = 37;
    std::atomic<int> failures{0};
    std::vector<std::thread> owners;
    for (int t = 0; t < kOwners; ++t) {
        owners.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r) {
                Coverage coverage(kCount);
                // Borrowed anew in each round, after the previous handle has gone, so the pools
                // keep passing between the owner threads.
                WorkerPoolPool::Scoped pool = WorkerPoolPool::get().getScopedRealPool();
                pool->dispatch([&](uint32_t i) { coverage.hit(i); }, kCount, 1);
                // Failures are only counted in the threads and checked once, after the joins.
                if (!coverage.eachOnce()) failures.fetch_add(1);
            }
        });
    }
    for (std::thread& t : owners) t.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(2, WorkerPoolPool::Pool::get().getFreeCount());
}

TEST(WorkerPoolTest, PoolWithoutThreadsRunsTheWholeLoopOnTheCaller) {
    ZorbHostGuard host;
    VkTest::KalLogCapture capture;
    // Thread creation fails only while the pool is being constructed and is switched back right
    // after, so this pool has no threads for its whole life.
    zorb_host_fail_thread_create(1);
    WorkerPool pool;
    zorb_host_fail_thread_create(0);
    ASSERT_FALSE(pool.getThreadPool().hasImpl());
    // The pool does not count as single-threaded, so dispatch cannot rely on that flag and has to
    // cope with absent workers.
    ASSERT_FALSE(pool.isSingleThreaded());
    for (uint32_t count : {0u, 1u, 4u, 100u}) {
        Coverage coverage(count);
        pool.dispatch([&](uint32_t i) { coverage.hit(i); }, count, 1);
        EXPECT_TRUE(coverage.eachOnce()) << count;
        // At most one and not exactly one, because a count of 0 runs nothing and records no
        // thread.
        EXPECT_LE(coverage.threads.size(), 1u);
        if (count > 0) {
            EXPECT_EQ(1u, coverage.threads.count(std::this_thread::get_id()));
        }
    }
    EXPECT_EQ(16, pool.getQueue().getFreeCount());
}

TEST(WorkerPoolTest, SectionsWhoseWorkersNeverStartCompleteOnTheCaller) {
    // Every pool thread held by a job of the test, as if the pool's threads were never
    // scheduled: the spin workers' jobs stay queued, and each section completes with
    // every item run once on the caller. Two sections run while held (the second
    // reuses the first one's queued jobs), a third after the threads are released.
    VkTest::KalLogCapture capture;
    WorkerPool pool;
    ASSERT_TRUE(pool.getThreadPool().hasImpl());
    const int threads = static_cast<int>(pool.getThreadPool().getNumThreads());
    // One object shared by the holding jobs: each reports that it has started and then sleeps
    // until open is set.
    struct Hold {
        Countdown* started;
        std::mutex mutex;
        std::condition_variable released;
        bool open = false;
        static void run(void* argument) {
            Hold* h = static_cast<Hold*>(argument);
            // Counted before blocking, so the test can tell that this thread is taken.
            h->started->countDown();
            std::unique_lock<std::mutex> lock(h->mutex);
            // The condition is checked again on each wake-up, so a spurious wake-up does not
            // release the thread, and one that arrives after open was set does not sleep at all.
            h->released.wait(lock, [h] { return h->open; });
        }
    };
    Countdown started(threads);
    Hold hold;
    hold.started = &started;
    // As many jobs as threads. A held thread cannot take a second job, so each thread ends up with
    // exactly one.
    for (int i = 0; i < threads; ++i) pool.getThreadPool().submit(&Hold::run, &hold);
    // Without this wait a thread that is still free could take a spin worker's job, and the
    // section below would not run on the caller alone.
    ASSERT_TRUE(started.wait());

    for (uint32_t count : {100u, 7u}) {
        Coverage coverage(count);
        pool.dispatch([&](uint32_t i) { coverage.hit(i); }, count, 1);
        EXPECT_TRUE(coverage.eachOnce()) << count;
        EXPECT_EQ(std::set<std::thread::id>{std::this_thread::get_id()}, coverage.threads) << count;
        EXPECT_EQ(16, pool.getQueue().getFreeCount());
    }
    {
        // Setting open under the mutex keeps a thread from checking it, missing the notification
        // and then sleeping for good.
        std::lock_guard<std::mutex> lock(hold.mutex);
        hold.open = true;
    }
    hold.released.notify_all();

    // Released: the workers take part again, and the sums equal the serial ones.
    constexpr uint32_t kCount = 64;
    Coverage coverage(kCount);
    Rendezvous rendezvous(4);
    std::atomic<int> met{0};
    pool.dispatch(
        [&](uint32_t i) {
            // The index test comes first, so later items skip the meeting point, which expects
            // four arrivals.
            if (i < 4 && rendezvous.arriveAndWait()) met.fetch_add(1);
            coverage.hit(i);
        },
        kCount, 1);
    // Four at once needs the caller and three workers, so the released threads really are serving
    // this pool again.
    EXPECT_EQ(4, met.load());
    EXPECT_TRUE(coverage.eachOnce());
    EXPECT_EQ(16, pool.getQueue().getFreeCount());
}

TEST(WorkerPoolTest, OneItemOrOneJobRunsOnTheCallerWithoutStartingWorkers) {
    // Nothing to share: no hand-over, the spin workers are never started.
    VkTest::KalLogCapture capture;
    WorkerPool pool;
    ASSERT_TRUE(pool.getThreadPool().hasImpl());
    std::set<std::thread::id> threads;
    // A plain int is enough, because these calls must stay on the calling thread.
    int runs = 0;
    pool.dispatch(
        [&](uint32_t i) {
            EXPECT_EQ(0u, i);
            ++runs;
            threads.insert(std::this_thread::get_id());
        },
        1, 1);
    pool.dispatch([&](uint32_t) { ++runs; }, 0, 1);
    // The arguments after the function are mode 0 and 4 jobs, so only id 0 runs, on the caller.
    pool.realDispatch(
        [&](int id) {
            EXPECT_EQ(0, id);
            ++runs;
            threads.insert(std::this_thread::get_id());
        },
        0, 4);
    pool.realDispatch([&](int) { ++runs; }, 1, 0);
    // One run comes from the single-item dispatch and one from the mode 0 realDispatch; the two
    // calls with a count of 0 add nothing.
    EXPECT_EQ(2, runs);
    EXPECT_EQ(std::set<std::thread::id>{std::this_thread::get_id()}, threads);
    // The state is still 0, which shows that the four calls above started no workers.
    EXPECT_EQ(0, pool.getState());
    // Two items are shared as before.
    pool.dispatch([&](uint32_t) {}, 2, 1);
    // A shared section leaves this state behind when it ends, so the change from 0 proves that the
    // workers were started this time.
    EXPECT_EQ(WorkerPool::STATE_STOPPING, pool.getState());
}

TEST(WorkerPoolDeathTest, EmptyFunctionEndsTheProcess) {
    // This style runs the death test in a newly started process instead of a bare fork, which
    // matters because the pools have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Calling an empty std::function throws std::bad_function_call. Nothing catches it, so the
    // process terminates, with or without worker threads.
    const std::function<void(uint32_t)> empty;
    for (bool singleThreaded : {true, false}) {
        EXPECT_DEATH(
            {
                WorkerPool pool(singleThreaded);
                pool.dispatch(empty, 3, 1);
            },
            // With threads, several participants may hit the empty function at once.
            "terminate called")
            << singleThreaded;
    }
}

}  // namespace
