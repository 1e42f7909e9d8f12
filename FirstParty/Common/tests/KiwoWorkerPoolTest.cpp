/*
 * Exercises the worker pool through its public calls and its log: thread names and priorities, the
 * thread count, a failed launch, more jobs than slots, and submission from inside a job. Jobs are
 * plain functions with a void pointer to state owned by the test, and they report back through
 * atomics, a mutex or fields read after a Countdown has been waited for. The log tests compare
 * text, level and source line number, so moving a log statement in the pool's source changes their
 * expectations.
 */
#include "AR/Common/Tessel/KiwoWorkerPool.h"

#include "WorkerPoolTestSupport.h"
#include "VkTest/KalLogCapture.h"
#include "zorb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The number is the upper limit on threads: with 8 hardware threads these pools get 3 and 4.
typedef AR::Common::Tessel::KiwoWorkerPool<false, 3, false> Pool3;
typedef AR::Common::Tessel::KiwoWorkerPool<false, 4, false> Pool4;

const char* const kSource = "FirstParty/Common/include/AR/Common/ZorbWorkerPool";

// Keeps only the lines logged from the pool's own source, in captured order, so that other log
// output cannot shift the positions the tests index.
std::vector<VkTest::KalLogCapture::Line> poolLines(const VkTest::KalLogCapture& capture) {
    std::vector<VkTest::KalLogCapture::Line> out;
    for (const VkTest::KalLogCapture::Line& l : capture.lines()) {
        if (l.file == kSource) out.push_back(l);
    }
    return out;
}

// Looks for an exact match anywhere in the list, for lines whose order depends on thread timing.
// Level 2 is part of the match.
bool hasLine(const std::vector<VkTest::KalLogCapture::Line>& lines, int line, const std::string& text) {
    for (const VkTest::KalLogCapture::Line& l : lines) {
        if (l.line == line && l.text == text && l.level == 2) return true;
    }
    return false;
}

// What a job saw of the thread it ran on.
struct Seen {
    // Guards the containers below, which several pool threads fill at the same time.
    std::mutex mutex;
    std::vector<std::string> names;
    std::vector<int> priorities;
    std::set<zorb_thread_t> ids;
};

// One instance is shared by all three submissions. It only points to state owned by the test, so
// that state has to outlive the last run.
struct BlockingJob {
    Rendezvous* rendezvous;
    Seen* seen;
    std::atomic<int>* met;
    Countdown* finished;

    static void run(void* argument) {
        BlockingJob* job = static_cast<BlockingJob*>(argument);
        char name[ZORB_THREAD_NAME_LEN] = {0};
        zorb_thread_get_name(name, sizeof name);
        const zorb_thread_t self = zorb_thread_get_id();
        {
            // The lock ends with this block, before the rendezvous. Held any longer, it would keep
            // the other jobs from arriving while the first one waits for them.
            std::lock_guard<std::mutex> lock(job->seen->mutex);
            job->seen->names.push_back(name);
            job->seen->priorities.push_back(zorb_thread_get_priority(self));
            job->seen->ids.insert(self);
        }
        if (job->rendezvous->arriveAndWait()) job->met->fetch_add(1);
        // Has to come last: once all jobs have counted down, the test leaves the block and
        // destroys the job and the rendezvous, and it then reads met.
        job->finished->countDown();
    }
};

TEST(KiwoWorkerPoolTest, BuildsNamedThreadsAtPriority188AndLogsItsLife) {
    ZorbHostGuard host;
    zorb_host_set_bex_contexts(6);
    VkTest::KalLogCapture capture;
    Seen seen;
    std::atomic<int> met{0};
    Countdown finished(3);
    {
        // The pool sits in an inner block so that its destructor has logged before the lines are
        // collected, while the recorded state outlives it.
        Pool3 pool;
        EXPECT_TRUE(pool.hasImpl());
        EXPECT_TRUE(pool.isStarted());
        EXPECT_STREQ("ZorbWorkerPool", pool.getName());
        EXPECT_EQ(3u, pool.getNumThreads());
        EXPECT_EQ(6u, pool.getNumBexUnits());
        EXPECT_FALSE(pool.runsInline());
        // Three jobs that only finish together must occupy all three threads.
        Rendezvous rendezvous(3);
        BlockingJob job{&rendezvous, &seen, &met, &finished};
        for (int i = 0; i < 3; ++i) pool.submit(&BlockingJob::run, &job);
        ASSERT_TRUE(finished.wait());
    }
    EXPECT_EQ(3, met.load());
    // The threads record themselves in any order, so the names are sorted before the comparison.
    std::vector<std::string> names = seen.names;
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"cmp0", "cmp1", "cmp2"}), names);
    EXPECT_EQ((std::vector<int>{188, 188, 188}), seen.priorities);
    // Three distinct ids for three jobs mean that no thread took two of them.
    EXPECT_EQ(3u, seen.ids.size());

    const auto lines = poolLines(capture);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(227, lines[0].line);
    EXPECT_EQ("In ZorbWorkerPool:ZorbWorkerPool constructor", lines[0].text);
    EXPECT_EQ(261, lines[1].line);
    EXPECT_EQ("ZorbWorkerPool:ZorbWorkerPool:Constructing workerPool to maximum value 3", lines[1].text);
    // Start messages may come in any order, so each is searched for by the thread id it contains.
    for (zorb_thread_t id : seen.ids) {
        EXPECT_TRUE(hasLine(lines, 158, "ZorbWorkerPool:Worker:" + std::to_string(id) + ":Prio:188: started..."))
            << id;
    }
    EXPECT_EQ(394, lines.back().line);
    EXPECT_EQ("In ZorbWorkerPool:ZorbWorkerPool: destructor", lines.back().text);
    for (const auto& l : lines) EXPECT_EQ(2, l.level);
}

TEST(KiwoWorkerPoolTest, ThreadCountFollowsThePlatformWithinTheLimits) {
    // expected3 and expected4 belong to Pool3 and Pool4. An extraLine of 0 means that no
    // additional message is expected.
    struct Case {
        int hwThreads;
        unsigned int expected3;
        unsigned int expected4;
        int extraLine;
        const char* extraText;
    };
    // With 4 hardware threads Pool3 is cut to 3 while Pool4 gets all 4. A count of -1 stands for a
    // failed query: the default of 4 applies, and Pool3 still cuts it to 3.
    const Case cases[] = {
        {2, 2, 2, 0, ""},
        {4, 3, 4, 0, ""},
        {8, 3, 4, 245, "ZorbWorkerPool:ZorbWorkerPool:Limiting number of threads to maximum supported value 4"},
        {-1, 3, 4, 233, "Failed to get number of threads. Defaulting to 4"},
    };
    for (const Case& c : cases) {
        ZorbHostGuard host;
        zorb_host_set_hw_threads(c.hwThreads);
        VkTest::KalLogCapture capture;
        {
            Pool3 p3;
            Pool4 p4;
            EXPECT_EQ(c.expected3, p3.getNumThreads()) << c.hwThreads;
            EXPECT_EQ(c.expected4, p4.getNumThreads()) << c.hwThreads;
        }
        const auto lines = poolLines(capture);
        EXPECT_TRUE(hasLine(lines, 261,
                            "ZorbWorkerPool:ZorbWorkerPool:Constructing workerPool to maximum value " +
                                std::to_string(c.expected3)))
            << c.hwThreads;
        if (c.extraLine != 0) {
            EXPECT_TRUE(hasLine(lines, c.extraLine, c.extraText)) << c.hwThreads;
        } else {
            EXPECT_FALSE(hasLine(
                lines, 245, "ZorbWorkerPool:ZorbWorkerPool:Limiting number of threads to maximum supported value 4"));
        }
    }
}

TEST(KiwoWorkerPoolTest, FailedLaunchLeavesAPoolThatRunsJobsOnTheSubmitter) {
    ZorbHostGuard host;
    VkTest::KalLogCapture capture;
    // Thread creation fails only while the constructor runs; it is restored at once so that
    // nothing later is affected.
    zorb_host_fail_thread_create(1);
    Pool4 pool;
    zorb_host_fail_thread_create(0);
    EXPECT_FALSE(pool.hasImpl());
    EXPECT_FALSE(pool.isStarted());
    EXPECT_TRUE(pool.runsInline());
    EXPECT_TRUE(hasLine(poolLines(capture), 381, "ZorbWorkerPool:ZorbWorkerPool:Could not launch worker threads!"));

    struct Probe {
        std::thread::id ranOn;
        static void run(void* argument) { static_cast<Probe*>(argument)->ranOn = std::this_thread::get_id(); }
    } probe;
    // No wait is needed: without workers submit() runs the job before it returns, so ranOn can be
    // read straight away.
    pool.submit(&Probe::run, &probe);
    EXPECT_EQ(std::this_thread::get_id(), probe.ranOn);
}

TEST(KiwoWorkerPoolTest, JobsBeyondTheFiveSlotsWaitForAFreeSlotAndAllRun) {
    constexpr int kJobs = 40;
    Countdown done(kJobs);
    std::atomic<int> ran{0};
    struct Counter {
        Countdown* done;
        std::atomic<int>* ran;
        static void run(void* argument) {
            Counter* c = static_cast<Counter*>(argument);
            c->ran->fetch_add(1);
            c->done->countDown();
        }
    } counter{&done, &ran};
    // Declared after the counter and the state behind it, so the pool is destroyed first and no
    // job can outlive what it points to.
    Pool4 pool;
    // All 40 submissions share one counter, which is why ran is atomic.
    for (int i = 0; i < kJobs; ++i) pool.submit(&Counter::run, &counter);
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(kJobs, ran.load());
}

TEST(KiwoWorkerPoolTest, SubmissionFromAPoolThreadRunsAtOnceOnThatThread) {
    Pool3 pool;
    struct Nested {
        Pool3* pool;
        std::thread::id outerThread;
        std::thread::id innerThread;
        bool innerBeforeOuterEnds = false;
        bool inlineSeen = false;
        bool innerRan = false;
        Countdown done{1};
        static void inner(void* argument) {
            Nested* n = static_cast<Nested*>(argument);
            n->innerThread = std::this_thread::get_id();
            n->innerRan = true;
        }
        static void outer(void* argument) {
            Nested* n = static_cast<Nested*>(argument);
            n->outerThread = std::this_thread::get_id();
            // The answer depends on the calling thread: true here on a pool thread, false for the
            // same pool on the test's thread.
            n->inlineSeen = n->pool->runsInline();
            n->pool->submit(&Nested::inner, n);
            // Read directly after submit() returns. Had the inner job only been queued, innerRan
            // could still be false here.
            n->innerBeforeOuterEnds = n->innerRan;
            // Signals last, because the test reads the fields above as soon as its wait ends.
            n->done.countDown();
        }
    } nested;
    nested.pool = &pool;
    EXPECT_FALSE(pool.runsInline());
    pool.submit(&Nested::outer, &nested);
    ASSERT_TRUE(nested.done.wait());
    EXPECT_TRUE(nested.inlineSeen);
    EXPECT_TRUE(nested.innerBeforeOuterEnds);
    EXPECT_EQ(nested.outerThread, nested.innerThread);
    EXPECT_NE(std::this_thread::get_id(), nested.outerThread);
}

}  // namespace
