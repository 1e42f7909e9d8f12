/*
 * Exercises the two shared worker pools, one from get and one from getFG, through blocking and
 * non-blocking submission. Each job receives its index and records what it saw in state owned by
 * the test, which is read only once the jobs are done. At most four jobs run per submission.
 */
#include "TesselPelundi/kiwoWorkerPool.h"

#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Atomic because workers write while the test thread owns the storage. Atomics cannot be copied or
// moved, so a vector of these is created at its final size.
struct Seen {
    std::atomic<int> calls{0};
    std::atomic<int> workerId{-1};
};

TEST(kiwoWorkerPoolTest, FourJobsSeeTheirOwnIndex) {
    std::vector<Seen> seen(4);
    kiwoWorkerPool::get().submit(
        [&seen](int index) {
            seen[index].calls++;
            seen[index].workerId = kiwoWorkerPool::worker_id;
        },
        4);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(1, seen[k].calls.load()) << k;
        // Job k is expected on worker k, not merely on some worker.
        EXPECT_EQ(k, seen[k].workerId.load()) << k;
    }
}

TEST(kiwoWorkerPoolTest, JobsRunAtTheSameTime) {
    // Every job waits until all four have started: only concurrent jobs finish.
    std::mutex mutex;
    std::condition_variable all;
    int started = 0;
    kiwoWorkerPool::getFG().submit(
        [&](int) {
            std::unique_lock<std::mutex> lock(mutex);
            ++started;
            all.notify_all();
            // Waiting releases the mutex so the other jobs can enter. A pool that ran jobs one by
            // one would hang here instead of failing.
            all.wait(lock, [&] { return started == 4; });
        },
        4);
    EXPECT_EQ(4, started);
}

TEST(kiwoWorkerPoolTest, ZeroJobsReturnAtOnce) {
    std::atomic<int> calls{0};
    kiwoWorkerPool::get().submit([&calls](int) { calls++; }, 0);
    EXPECT_EQ(0, calls.load());
}

TEST(kiwoWorkerPoolTest, SubmitNoWaitCompletesOnTheToken) {
    kiwoWorkerPool& pool = kiwoWorkerPool::getFG();
    std::vector<Seen> seen(3);
    pool.submitNoWait([&seen](int index) { seen[index].calls++; }, 3);
    // The jobs hold a reference to seen, so this wait has to come before reading it and before it
    // goes out of scope.
    kiwo_worker_pool_synctoken_wait(pool.token());
    for (int k = 0; k < 3; ++k) EXPECT_EQ(1, seen[k].calls.load()) << k;
    EXPECT_NE(&kiwoWorkerPool::get(), &kiwoWorkerPool::getFG());
}

// Of six requested jobs only indices 0 to 3 run; the assertion is logged and the call still
// returns.
TEST(kiwoWorkerPoolTest, MoreJobsThanDescriptorsAreReportedAndCut) {
    VkTest::KalLogCapture capture;
    std::vector<Seen> seen(6);
    kiwoWorkerPool::get().submit([&seen](int index) { seen[index].calls++; }, 6);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(1, seen[k].calls.load()) << k;
    EXPECT_EQ(0, seen[4].calls.load());
    EXPECT_EQ(0, seen[5].calls.load());
    const auto texts = capture.texts();
    ASSERT_EQ(1u, texts.size());
    // Position 0 means the message starts with this text; what follows it is left open.
    EXPECT_EQ(0u, texts[0].find("AR ERROR: AR_ASSERT n >= 0 && n <= kMaxJobs ")) << texts[0];
}

TEST(kiwoWorkerPoolDeathTest, AnEmptyJobIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(kiwoWorkerPool::get().submit(kiwoWorkerPool::Job(), 1), "submitted without a function");
}

}  // namespace
