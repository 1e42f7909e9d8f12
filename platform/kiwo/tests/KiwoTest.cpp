#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "VkTest/BoundedWait.h"
#include "kiwo.h"

namespace {

struct CountingJob {
    std::atomic<int>* runs;
    kiwo_worker_pool_synctoken_t* token;
};

void countAndFinish(void* arg) {
    CountingJob* job = static_cast<CountingJob*>(arg);
    job->runs->fetch_add(1);
    kiwo_worker_pool_synctoken_jobdone(job->token);
}

TEST(KiwoTest, EveryJobRunsOnceAndTheTokenWaitsForAll) {
    EXPECT_GE(kiwo_num_workers, 4u);
    constexpr int kJobs = 100;
    kiwo_worker_pool_synctoken_t token;
    kiwo_worker_pool_synctoken_init(&token, kJobs);
    std::vector<std::atomic<int>> runs(kJobs);
    std::vector<CountingJob> jobs(kJobs);
    for (int i = 0; i < kJobs; ++i) {
        jobs[i] = CountingJob{&runs[i], &token};
        ASSERT_EQ(0, kiwo_worker_pool_submit(kiwo_worker_pool_job_t{countAndFinish, &jobs[i]}));
    }
    kiwo_worker_pool_synctoken_wait(&token);
    for (int i = 0; i < kJobs; ++i) EXPECT_EQ(1, runs[i].load()) << i;
    EXPECT_GE(kiwo_host_pool_threads(), 4);
}

TEST(KiwoTest, TokenForNoJobsReturnsAtOnce) {
    kiwo_worker_pool_synctoken_t token;
    kiwo_worker_pool_synctoken_init(&token, 0);
    kiwo_worker_pool_synctoken_wait(&token);
    EXPECT_EQ(-1, kiwo_worker_pool_submit(kiwo_worker_pool_job_t{nullptr, nullptr}));
}

// Jobs that only finish when all of them have started: the pool has to run them
// at the same time, even beyond its standing number of workers.
struct Rendezvous {
    std::mutex mutex;
    std::condition_variable all;
    int arrived = 0;
    int expected = 0;
    kiwo_worker_pool_synctoken_t token;
};

void meet(void* arg) {
    Rendezvous* r = static_cast<Rendezvous*>(arg);
    {
        std::unique_lock<std::mutex> lock(r->mutex);
        ++r->arrived;
        r->all.notify_all();
        r->all.wait(lock, [r] { return r->arrived == r->expected; });
    }
    kiwo_worker_pool_synctoken_jobdone(&r->token);
}

TEST(KiwoTest, JobsThatWaitForEachOtherAllRun) {
    Rendezvous r;
    r.expected = 9;
    kiwo_worker_pool_synctoken_init(&r.token, 9);
    for (int i = 0; i < 9; ++i) ASSERT_EQ(0, kiwo_worker_pool_submit(kiwo_worker_pool_job_t{meet, &r}));
    kiwo_worker_pool_synctoken_wait(&r.token);
    EXPECT_EQ(9, r.arrived);
    EXPECT_GE(kiwo_host_pool_threads(), 9);
}

// A gate the jobs wait at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> runs{0};
    kiwo_worker_pool_synctoken_t token;
};

void waitAtGate(void* arg) {
    Gate* g = static_cast<Gate*>(arg);
    {
        std::unique_lock<std::mutex> lock(g->mutex);
        g->opened.wait(lock, [g] { return g->open; });
    }
    g->runs.fetch_add(1);
    kiwo_worker_pool_synctoken_jobdone(&g->token);
}

TEST(KiwoTest, MoreQueuedJobsThanThreadsAllRun) {
    // With every thread held at the gate the jobs beyond the pool's largest size
    // wait in the queue, which has to grow past its first 64 places.
    constexpr int kJobs = 300;
    Gate g;
    kiwo_worker_pool_synctoken_init(&g.token, kJobs);
    for (int i = 0; i < kJobs; ++i) ASSERT_EQ(0, kiwo_worker_pool_submit(kiwo_worker_pool_job_t{waitAtGate, &g}));
    {
        std::lock_guard<std::mutex> lock(g.mutex);
        g.open = true;
    }
    g.opened.notify_all();
    kiwo_worker_pool_synctoken_wait(&g.token);
    EXPECT_EQ(kJobs, g.runs.load());
    EXPECT_LE(kiwo_host_pool_threads(), 64);
}

// A job that goes on after it reported its completion, as the kernels that release
// the vector unit last do: its waiter returns only once the job function has
// returned, so that no worker runs the client's code when the client unloads it.
struct Lingering {
    kiwo_worker_pool_synctoken_t token;
    std::atomic<bool> waitReturned{false};
    std::atomic<bool> returned{false};
};

void reportThenLinger(void* arg) {
    Lingering* l = static_cast<Lingering*>(arg);
    kiwo_worker_pool_synctoken_jobdone(&l->token);
    // Far longer than a wait that did not cover this takes to return.
    VkTest::becomesTrueWithin(std::chrono::milliseconds(200), [l] { return l->waitReturned.load(); });
    l->returned = true;
}

TEST(KiwoTest, AWaitReturnsOnceTheJobFunctionsHaveReturned) {
    Lingering l;
    kiwo_worker_pool_synctoken_init(&l.token, 1);
    ASSERT_EQ(0, kiwo_worker_pool_submit(kiwo_worker_pool_job_t{reportThenLinger, &l}));
    kiwo_worker_pool_synctoken_wait(&l.token);
    EXPECT_TRUE(l.returned.load());
    l.waitReturned = true;
    // Either way the job is done with l before l goes.
    EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&l] { return l.returned.load(); }));

}

// A job on a worker that queues a job of its own, takes it back and runs it: the
// completion it reports for the inner job is its own, and its wait returns.
struct Nested {
    kiwo_worker_pool_synctoken_t outer;
    Lingering inner;
    std::atomic<bool> innerWaited{false};
};

void queueTakeBackAndWait(void* arg) {
    Nested* n = static_cast<Nested*>(arg);
    kiwo_worker_pool_synctoken_init(&n->inner.token, 1);
    n->inner.waitReturned = true;
    const kiwo_worker_pool_job_t job{reportThenLinger, &n->inner};
    kiwo_host_hold_workers(1);
    if (kiwo_worker_pool_submit(job) != 0) reportThenLinger(&n->inner);
    kiwo_worker_pool_synctoken_wait_taking_back(&n->inner.token, &job, 1);
    kiwo_host_hold_workers(0);
    n->innerWaited = true;
    kiwo_worker_pool_synctoken_jobdone(&n->outer);
}

TEST(KiwoTest, AJobThatRunsItsOwnJobInlineIsNotWaitedForByItself) {
    Nested n;
    kiwo_worker_pool_synctoken_init(&n.outer, 1);
    ASSERT_EQ(0, kiwo_worker_pool_submit(kiwo_worker_pool_job_t{queueTakeBackAndWait, &n}));
    kiwo_worker_pool_synctoken_wait(&n.outer);
    EXPECT_TRUE(n.innerWaited.load());
    EXPECT_TRUE(n.inner.returned.load());
}

TEST(KiwoTest, VectorUnitLockIsCountedPerThread) {
    EXPECT_EQ(0, kiwo_host_bex_locks_held());
    EXPECT_EQ(128, kiwo_bex_lock(KIWO_BEX_MODE_128B, 0));
    EXPECT_EQ(128, kiwo_bex_lock(KIWO_BEX_MODE_128B, 0));  // already held: still one lock
    EXPECT_EQ(1, kiwo_host_bex_locks_held());
    std::thread other([] {
        EXPECT_EQ(64, kiwo_bex_lock(KIWO_BEX_MODE_64B, 0));
        EXPECT_EQ(2, kiwo_host_bex_locks_held());
        EXPECT_EQ(0, kiwo_bex_unlock());
    });
    other.join();
    EXPECT_EQ(0, kiwo_bex_unlock());
    EXPECT_EQ(-1, kiwo_bex_unlock());
    EXPECT_EQ(0, kiwo_host_bex_locks_held());
    EXPECT_EQ(0, kiwo_bex_lock(3, 0));
    EXPECT_EQ(0, kiwo_host_bex_locks_held());

    kiwo_host_set_bex_lock_answer(KIWO_BEX_MODE_128B, 0);
    EXPECT_EQ(0, kiwo_bex_lock(KIWO_BEX_MODE_128B, 0));
    EXPECT_EQ(0, kiwo_host_bex_locks_held());
    kiwo_host_set_bex_lock_answer(KIWO_BEX_MODE_128B, -1);
    EXPECT_EQ(128, kiwo_bex_lock(KIWO_BEX_MODE_128B, 0));
    EXPECT_EQ(0, kiwo_bex_unlock());
}

TEST(KiwoTest, VectorUnitPower) {
    EXPECT_EQ(0, kiwo_host_bex_powered());
    EXPECT_EQ(0, kiwo_bex_power_on());
    EXPECT_EQ(1, kiwo_host_bex_powered());
    EXPECT_EQ(0, kiwo_bex_power_off());
    EXPECT_EQ(0, kiwo_host_bex_powered());
    kiwo_host_set_bex_power_on_result(-1);
    EXPECT_EQ(-1, kiwo_bex_power_on());
    EXPECT_EQ(0, kiwo_host_bex_powered());
    kiwo_host_set_bex_power_on_result(0);
}

// Jobs handed over while the pool's threads still poll and after they have gone
// to sleep, by several submitters at once, with jobs short enough for the waits
// to end while polling and long enough for them to block.
struct TimedJob {
    std::chrono::microseconds work;
    std::atomic<int>* runs;
    kiwo_worker_pool_synctoken_t* token;
};

void workThenFinish(void* arg) {
    TimedJob* job = static_cast<TimedJob*>(arg);
    const auto end = std::chrono::steady_clock::now() + job->work;
    while (std::chrono::steady_clock::now() < end) {
    }
    job->runs->fetch_add(1);
    kiwo_worker_pool_synctoken_jobdone(job->token);
}

TEST(KiwoTest, HandOversWhilePollingAndAfterSleeping) {
    struct Case {
        int pauseUs;  // between rounds: the pool's threads poll for some 50 us
        int workUs;
    };
    const Case cases[] = {{0, 0}, {0, 200}, {5000, 0}, {5000, 200}, {20, 5}};
    for (const Case& c : cases) {
        for (int round = 0; round < 20; ++round) {
            VkTest::pause(std::chrono::microseconds(c.pauseUs));
            std::vector<std::thread> submitters;
            for (int s = 0; s < 3; ++s) {
                submitters.emplace_back([&c] {
                    constexpr int kJobs = 3;
                    std::atomic<int> runs{0};
                    kiwo_worker_pool_synctoken_t token;
                    TimedJob job{std::chrono::microseconds(c.workUs), &runs, &token};
                    kiwo_worker_pool_synctoken_init(&token, kJobs);
                    for (int k = 0; k < kJobs; ++k)
                        ASSERT_EQ(0, kiwo_worker_pool_submit(kiwo_worker_pool_job_t{workThenFinish, &job}));
                    kiwo_worker_pool_synctoken_wait(&token);
                    EXPECT_EQ(kJobs, runs.load());
                });
            }
            for (std::thread& t : submitters) t.join();
        }
    }
}

// Records the thread each job ran on.
struct WhereJob {
    std::thread::id ranOn;
    int runs = 0;
    kiwo_worker_pool_synctoken_t* token;
};

void noteThread(void* arg) {
    WhereJob* job = static_cast<WhereJob*>(arg);
    job->ranOn = std::this_thread::get_id();
    ++job->runs;
    kiwo_worker_pool_synctoken_jobdone(job->token);
}

TEST(KiwoTest, HeldWorkersLeaveTheSectionToItsCaller) {
    // Workers that are never scheduled: the section still completes, every job once,
    // all on the caller, and the taken-back jobs are gone from the queue.
    kiwo_host_hold_workers(1);
    constexpr int kJobs = 4;
    kiwo_worker_pool_synctoken_t token;
    kiwo_worker_pool_synctoken_init(&token, kJobs);
    WhereJob where[kJobs];
    kiwo_worker_pool_job_t jobs[kJobs];
    for (int k = 0; k < kJobs; ++k) {
        where[k].token = &token;
        jobs[k] = kiwo_worker_pool_job_t{noteThread, &where[k]};
        ASSERT_EQ(0, kiwo_worker_pool_submit(jobs[k]));
    }
    kiwo_worker_pool_synctoken_wait_taking_back(&token, jobs, kJobs);
    for (int k = 0; k < kJobs; ++k) {
        EXPECT_EQ(1, where[k].runs) << k;
        EXPECT_EQ(std::this_thread::get_id(), where[k].ranOn) << k;
        EXPECT_EQ(-1, kiwo_worker_pool_take_back(jobs[k])) << k;
    }
    kiwo_host_hold_workers(0);
}

TEST(KiwoTest, TakeBackRemovesOnlyTheNewestMatchingCopy) {
    kiwo_host_hold_workers(1);
    std::atomic<int> runs{0};
    kiwo_worker_pool_synctoken_t token;
    kiwo_worker_pool_synctoken_init(&token, 3);
    CountingJob ja{&runs, &token};
    CountingJob jb{&runs, &token};
    const kiwo_worker_pool_job_t first{countAndFinish, &ja};
    const kiwo_worker_pool_job_t second{countAndFinish, &jb};
    ASSERT_EQ(0, kiwo_worker_pool_submit(first));
    ASSERT_EQ(0, kiwo_worker_pool_submit(second));
    ASSERT_EQ(0, kiwo_worker_pool_submit(first));
    // Same function, other argument: not a copy.
    EXPECT_EQ(-1, kiwo_worker_pool_take_back(kiwo_worker_pool_job_t{countAndFinish, &runs}));
    EXPECT_EQ(-1, kiwo_worker_pool_take_back(kiwo_worker_pool_job_t{noteThread, &ja}));
    EXPECT_EQ(0, kiwo_worker_pool_take_back(first));
    countAndFinish(&ja);
    EXPECT_EQ(1, runs.load());
    // The two left run on the workers once they are released.
    kiwo_host_hold_workers(0);
    kiwo_worker_pool_synctoken_wait(&token);
    EXPECT_EQ(3, runs.load());
    EXPECT_EQ(-1, kiwo_worker_pool_take_back(first));
    EXPECT_EQ(-1, kiwo_worker_pool_take_back(second));
}

TEST(KiwoTest, SectionsTakingBackMatchTheSerialSums) {
    // Callers racing the workers for their own jobs, several at once: each job runs
    // exactly once whoever runs it.
    struct Sum {
        std::atomic<int>* total;
        int value;
        kiwo_worker_pool_synctoken_t* token;
    };
    const auto add = [](void* arg) {
        Sum* s = static_cast<Sum*>(arg);
        s->total->fetch_add(s->value);
        kiwo_worker_pool_synctoken_jobdone(s->token);
    };
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (int c = 0; c < 4; ++c) {
        callers.emplace_back([&failures, add, c] {
            for (int round = 0; round < 200; ++round) {
                std::atomic<int> total{0};
                kiwo_worker_pool_synctoken_t token;
                kiwo_worker_pool_synctoken_init(&token, 4);
                Sum sums[4];
                kiwo_worker_pool_job_t jobs[4];
                for (int k = 0; k < 4; ++k) {
                    sums[k] = Sum{&total, 1 << (k + c), &token};
                    jobs[k] = kiwo_worker_pool_job_t{add, &sums[k]};
                    kiwo_worker_pool_submit(jobs[k]);
                }
                kiwo_worker_pool_synctoken_wait_taking_back(&token, jobs, 4);
                if (total.load() != (15 << c)) failures.fetch_add(1);
            }
        });
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(0, failures.load());
}

}  // namespace
