/*
 * Runs real threads through small subclasses and checks the start, stop and join cycle of the
 * thread wrapper, along with its name, priority and error reports. The work() methods record what
 * they see on their own thread in members, and the test body compares these once the run is over.
 * States that another thread brings about are awaited with a bounded poll, while
 * waitUntilStopped() joins the run and makes its results final.
 */
#include "AR/Common/Thread.h"

#include "arError.h"
#include "VkTest/KalLogCapture.h"
#include "zorb.h"
#include "zorb_host.h"
#include "VkTest/BoundedWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

// Keeps looping until exitASAP() turns true, so a test must call leave() before
// waitUntilStopped(), or the join would not return.
class LoopThread : public AR::Common::Thread {
public:
    LoopThread() : Thread(AR_THREAD_PRIORITY_DEFAULT) {}

    std::atomic<int> iterations{0};
    std::atomic<int> shutdowns{0};
    std::atomic<uint64_t> idOnThread{0};
    // Starts at -2 because -1 is what getPriorityValue() gives without a thread; a value that was
    // never written cannot pass for a reading.
    std::atomic<int> priorityOnThread{-2};
    // Not atomic: work() writes it before its loop, and the tests read it after
    // waitUntilStopped(), whose join orders the two accesses.
    std::string nameOnThread;

protected:
    void work() override {
        char name[ZORB_THREAD_NAME_LEN];
        zorb_thread_get_name(name, sizeof(name));
        nameOnThread = name;
        idOnThread = arThreadGetCurrentThreadId();
        priorityOnThread = getPriorityValue();
        while (!exitASAP()) {
            ++iterations;
            VkTest::pause(std::chrono::milliseconds(1));
        }
    }
    void shuttingDown() override { ++shutdowns; }
};

class OneShotThread : public AR::Common::Thread {
public:
    OneShotThread() : Thread(AR_THREAD_PRIORITY_DEFAULT) {}
    std::atomic<int> runs{0};

protected:
    void work() override { ++runs; }
};

TEST(Thread, StartRunsWorkUntilLeave) {
    LoopThread thread;
    thread.setName("MapperBackgroundThreadX");
    EXPECT_FALSE(thread.isRunning());
    EXPECT_TRUE(thread.start());
    EXPECT_FALSE(thread.start());
    EXPECT_TRUE(thread.isRunning());
    // Two iterations prove that the loop goes round, and also that work() has already stored its
    // starting priority. Setting 150 any earlier could change the value recorded there.
    ASSERT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return thread.iterations >= 2; }));
    EXPECT_TRUE(thread.setPriorityValue(150));
    EXPECT_EQ(150, thread.getPriorityValue());
    // A refused value leaves the earlier 150 in force.
    EXPECT_FALSE(thread.setPriorityValue(300));
    EXPECT_EQ(150, thread.getPriorityValue());
    thread.leave();
    EXPECT_TRUE(thread.exitASAP());
    EXPECT_EQ(0, thread.waitUntilStopped());
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(1, thread.shutdowns.load());
    // The 23-character name arrives cut to its first 15 characters.
    EXPECT_EQ("MapperBackgroun", thread.nameOnThread);
    // The default priority reads as 200 on the thread; the later change to 150 came after this was
    // recorded.
    EXPECT_EQ(200, thread.priorityOnThread.load());
    EXPECT_EQ(thread.getThreadId(), thread.idOnThread.load());
}

TEST(Thread, EmptyNameGivesAnUnnamedThread) {
    LoopThread thread;
    // A leave() before start() is not forgotten: work() still runs and records the name, but its
    // loop body is never entered.
    thread.leave();
    ASSERT_TRUE(thread.start());
    EXPECT_EQ(0, thread.waitUntilStopped());
    EXPECT_EQ("", thread.nameOnThread);
    EXPECT_EQ(0, thread.iterations.load());
}

TEST(Thread, CanBeStartedAgainAfterItStopped) {
    OneShotThread thread;
    for (int round = 1; round <= 3; ++round) {
        ASSERT_TRUE(thread.start());
        EXPECT_EQ(0, thread.waitUntilStopped());
        EXPECT_FALSE(thread.isRunning());
        EXPECT_EQ(round, thread.runs.load());
    }
}

// A run that ended without a join keeps its platform thread (stack and
// thread-local blocks) until joined: it is joined before the next start and when
// the object goes, so a second join finds no thread.
TEST(Thread, EndedRunsAreJoinedWhenRestartedOrDestroyed) {
    uint64_t second = 0;
    {
        OneShotThread thread;
        ASSERT_TRUE(thread.start());
        // Polling isRunning() lets the run end without joining it, which is the state this test
        // needs; waitUntilStopped() would join it.
        ASSERT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return !thread.isRunning(); }));
        // Taken before the restart, since getThreadId() names the new run afterwards.
        const uint64_t first = thread.getThreadId();
        ASSERT_TRUE(thread.start());
        EXPECT_EQ(ZORB_ENOTHREAD, zorb_thread_join(static_cast<zorb_thread_t>(first), nullptr));
        ASSERT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return !thread.isRunning(); }));
        second = thread.getThreadId();
        EXPECT_NE(first, second);
        EXPECT_EQ(2, thread.runs.load());
    }
    EXPECT_EQ(ZORB_ENOTHREAD, zorb_thread_join(static_cast<zorb_thread_t>(second), nullptr));
}

TEST(Thread, FailedCreationIsReportedAndLeavesItStopped) {
    OneShotThread thread;
    // Creation fails for this one start(). Switching the failure off again lets the later start()
    // show that the object is still usable.
    zorb_host_fail_thread_create(1);
    EXPECT_FALSE(thread.start());
    zorb_host_fail_thread_create(0);
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(0, thread.runs.load());
    ASSERT_TRUE(thread.start());
    EXPECT_EQ(0, thread.waitUntilStopped());
    EXPECT_EQ(1, thread.runs.load());
}

TEST(Thread, NeverStartedThreadHasNoPlatformThread) {
    OneShotThread thread;
    VkTest::KalLogCapture capture;
    arGetError();
    EXPECT_EQ(-1, thread.waitUntilStopped());
    EXPECT_EQ(4u, arGetError());
    EXPECT_EQ(0xFFFFFFFFu, thread.getThreadId());
    EXPECT_FALSE(thread.setPriorityValue(100));
    EXPECT_EQ(-1, thread.getPriorityValue());
    // Four calls above meet no thread, yet just two of them log this text.
    EXPECT_EQ(std::vector<std::string>(2, "Thread is invalid"), capture.texts());
}

TEST(Thread, EntryIgnoresANullThread) { EXPECT_EQ(0, AR::Common::Thread::thread_func(nullptr)); }

TEST(Thread, StartAsksForASchedulingHintThatIsNotAvailable) {
    OneShotThread thread;
    VkTest::KalLogCapture capture;
    ASSERT_TRUE(thread.start());
    EXPECT_EQ(0, thread.waitUntilStopped());
    // The unavailable hint costs one log text but does not make start() fail.
    EXPECT_EQ(std::vector<std::string>{"arThreadSetSchedHint: NOT IMPLEMENTED!"}, capture.texts());
}

}  // namespace

namespace {

// Sets its priority as the very first step of its work loop, as the library's
// threads do; the handle must already be there.
class EagerPriorityThread : public AR::Common::Thread {
public:
    EagerPriorityThread() : Thread(AR_THREAD_PRIORITY_DEFAULT) {}
    std::atomic<bool> setOk{false};
    std::atomic<int> readBack{-2};

protected:
    void work() override {
        setOk = setPriorityValue(77);
        readBack = getPriorityValue();
    }
};

}  // namespace

TEST(Thread, WorkLoopSeesItsOwnHandleFromTheFirstStep) {
    // The new thread's first step races with start() storing the handle, so a single run could
    // pass by luck; twenty give a wrong order more chances to show.
    for (int run = 0; run < 20; ++run) {
        EagerPriorityThread thread;
        ASSERT_TRUE(thread.start());
        EXPECT_EQ(0, thread.waitUntilStopped());
        EXPECT_TRUE(thread.setOk.load()) << "run " << run;
        EXPECT_EQ(77, thread.readBack.load()) << "run " << run;
    }
}
