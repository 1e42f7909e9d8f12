/*
 * Checks pools whose spin workers help an owner thread to empty a queue of short work items.
 * runSection() plays the owner: it starts the workers, pushes the items, helps to drain the queue
 * and stops the workers. Items records how often, on which threads and at what priority the items
 * ran, and the tests compare that for lent pools, a pool without threads and owners that are
 * themselves pool threads. The last test does the same kind of check through
 * WorkerPool::dispatch().
 */
#include "AR/Common/WorkerPool.h"

#include "WorkerPoolTestSupport.h"
#include "zorb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using AR::Common::ScopedSpinWorkerPool;
typedef ScopedSpinWorkerPool::Work Work;
typedef ScopedSpinWorkerPool::SpinPool SpinPool;
typedef ScopedSpinWorkerPool::SpinPoolST SpinPoolST;

// One item per index; records its run count, thread and thread priority.
struct Items {
    // The atomics are set to 0 explicitly before any item can run.
    explicit Items(int count) : runs(count) {
        for (auto& r : runs) r = 0;
    }
    struct Call {
        Items* items;
        int index;
        void operator()() const { items->hit(index); }
    };
    // The hook runs first and outside the mutex, so it may block until other items arrive without
    // holding them up.
    void hit(int i) {
        if (before) before(i);
        runs[i].fetch_add(1);
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
        priorities.insert(zorb_thread_get_priority(zorb_thread_get_id()));
    }
    bool eachOnce() const {
        for (const auto& r : runs) {
            if (r.load() != 1) return false;
        }
        return true;
    }
    std::vector<std::atomic<int>> runs;
    std::vector<Call> calls;
    std::function<void(int)> before;
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::set<int> priorities;
};

// The owner's side of a parallel section: start, push (running what does not fit),
// drain, stop.
void runSection(SpinPoolST& pool, Items& items) {
    items.calls.clear();
    // The list is completed before anything is pushed, because the queue receives pointers to its
    // elements and a growing vector would move them.
    for (int i = 0; i < static_cast<int>(items.runs.size()); ++i) items.calls.push_back(Items::Call{&items, i});
    pool.startSpinWorkers();
    for (Items::Call& call : items.calls) {
        const Work work = {&call, &ScopedSpinWorkerPool::Caller<Items::Call>::run};
        // A full queue refuses the item, and the owner then runs it itself, so no item is lost or
        // has to wait for a free place.
        if (!pool.getQueue().push(work)) work();
    }
    // An empty queue does not mean that the work is done: a worker may still be running an item it
    // took. The checks after this function rely on stopSpinWorkers() returning only when those are
    // finished.
    while (pool.getQueue().popAndRun()) {
    }
    pool.stopSpinWorkers();
}

TEST(SpinWorkerPoolTest, LentPoolRunsEveryItemOnceWithItsSpinWorkersAtTheOwnersPriority) {
    const zorb_thread_t self = zorb_thread_get_id();
    const int ownPriority = zorb_thread_get_priority(self);
    // A value that differs from the pool threads' own 188, so that taking over the owner's
    // priority can be seen.
    ASSERT_EQ(0, zorb_thread_set_priority(self, 150));
    {
        ScopedSpinWorkerPool::Scoped pool = ScopedSpinWorkerPool::getSpinPool();
        ASSERT_TRUE(pool);
        SpinPool* real = dynamic_cast<SpinPool*>(pool.get());
        ASSERT_NE(nullptr, real);
        EXPECT_FALSE(real->getQuitWhenEmpty());
        // The first four items meet only when three spin workers and the owner run at once.
        Items items(12);
        // Each of the items 0 to 3 holds its thread until all four have arrived, so no thread can
        // run two of them. That forces exactly four threads into the section, which the checks
        // below count on.
        Rendezvous rendezvous(4);
        std::atomic<int> met{0};
        items.before = [&](int i) {
            if (i < 4 && rendezvous.arriveAndWait()) met.fetch_add(1);
        };
        runSection(*pool, items);
        EXPECT_EQ(4, met.load());
        EXPECT_TRUE(items.eachOnce());
        EXPECT_EQ(4u, items.threads.size());
        EXPECT_EQ(1u, items.threads.count(std::this_thread::get_id()));
        EXPECT_EQ((std::set<int>{150}), items.priorities);
        EXPECT_EQ(SpinPool::STATE_STOPPING, real->getState());
        EXPECT_EQ(16, pool->getQueue().getFreeCount());

        // Afterwards the pool threads are back at their own priority.
        Rendezvous three(3);
        Countdown done(3);
        std::mutex mutex;
        std::set<int> after;
        struct Probe {
            Rendezvous* three;
            Countdown* done;
            std::mutex* mutex;
            std::set<int>* after;
            static void run(void* argument) {
                Probe* p = static_cast<Probe*>(argument);
                {
                    std::lock_guard<std::mutex> lock(*p->mutex);
                    p->after->insert(zorb_thread_get_priority(zorb_thread_get_id()));
                }
                p->three->arriveAndWait();
                p->done->countDown();
            }
        } probe{&three, &done, &mutex, &after};
        for (int i = 0; i < 3; ++i) real->getThreadPool().submit(&Probe::run, &probe);
        // The probes use locals of this block, and the set is read without the mutex afterwards,
        // so all three must have counted down first.
        ASSERT_TRUE(done.wait());
        EXPECT_EQ((std::set<int>{188}), after);
    }
    zorb_thread_set_priority(self, static_cast<unsigned short>(ownPriority));
}

TEST(SpinWorkerPoolTest, MoreItemsThanTheQueueHoldsStillRunOnce) {
    ScopedSpinWorkerPool::Scoped pool = ScopedSpinWorkerPool::getSpinPool();
    // The sizes surround the queue's 16 places: none, one, just below, exactly full, and 200,
    // which can make push() refuse items. A free count of 16 afterwards means the queue is empty
    // again.
    for (int count : {0, 1, 15, 16, 200}) {
        Items items(count);
        runSection(*pool, items);
        EXPECT_TRUE(items.eachOnce()) << count;
        EXPECT_EQ(16, pool->getQueue().getFreeCount());
    }
}

TEST(SpinWorkerPoolTest, WithBothPoolsLentTheOwnerRunsEverything) {
    ScopedSpinWorkerPool::Scoped a = ScopedSpinWorkerPool::getSpinPool();
    ScopedSpinWorkerPool::Scoped b = ScopedSpinWorkerPool::getSpinPool();
    ASSERT_NE(nullptr, dynamic_cast<SpinPool*>(a.get()));
    ASSERT_NE(nullptr, dynamic_cast<SpinPool*>(b.get()));
    EXPECT_NE(a.get(), b.get());
    SpinPoolST* second = b.get();
    {
        // Once both pools are lent, the caller still gets a usable pool, but not a SpinPool. The
        // same owner code then runs all items on its own thread.
        ScopedSpinWorkerPool::Scoped c = ScopedSpinWorkerPool::getSpinPool();
        ASSERT_TRUE(c);
        EXPECT_EQ(nullptr, dynamic_cast<SpinPool*>(c.get()));
        Items items(40);
        runSection(*c, items);
        EXPECT_TRUE(items.eachOnce());
        ASSERT_EQ(1u, items.threads.size());
        EXPECT_EQ(1u, items.threads.count(std::this_thread::get_id()));
    }
    // Returning b makes its pool available, so the next request gets that same object instead of
    // the fallback.
    b.reset();
    ScopedSpinWorkerPool::Scoped again = ScopedSpinWorkerPool::getSpinPool();
    EXPECT_EQ(second, again.get());
    again.reset();
    a.reset();
    EXPECT_EQ(2, ScopedSpinWorkerPool::Pool::get().getFreeCount());
}

TEST(SpinWorkerPoolTest, PoolWithoutThreadsLetsTheOwnerRunEveryItem) {
    ZorbHostGuard host;
    // Thread creation fails only while the pool is constructed; the setting is taken back at once
    // so that it affects nothing later.
    zorb_host_fail_thread_create(1);
    SpinPool pool;
    zorb_host_fail_thread_create(0);
    ASSERT_FALSE(pool.getThreadPool().hasImpl());
    for (int count : {0, 3, 40}) {
        Items items(count);
        runSection(pool, items);
        EXPECT_TRUE(items.eachOnce()) << count;
        // With 0 items no thread is recorded, hence at most one rather than exactly one.
        EXPECT_LE(items.threads.size(), 1u);
        if (count > 0) {
            EXPECT_EQ(1u, items.threads.count(std::this_thread::get_id()));
        }
    }
}

TEST(SpinWorkerPoolTest, OwnerOnOneOfThePoolsOwnThreadsRunsEveryItem) {
    SpinPool pool;
    ASSERT_TRUE(pool.getThreadPool().hasImpl());
    struct Owner {
        SpinPool* pool;
        Items items{30};
        bool inlineSeen = false;
        std::thread::id thread;
        Countdown done{1};
        static void run(void* argument) {
            Owner* o = static_cast<Owner*>(argument);
            o->thread = std::this_thread::get_id();
            // Has to be asked on the pool thread itself. There it is true, and the section then
            // runs entirely on this thread instead of getting help from the pool it belongs to.
            o->inlineSeen = o->pool->getThreadPool().runsInline();
            runSection(*o->pool, o->items);
            o->done.countDown();
        }
    } owner;
    owner.pool = &pool;
    pool.getThreadPool().submit(&Owner::run, &owner);
    // The owner object is on this stack and its fields are plain, so nothing may be read before
    // the countdown.
    ASSERT_TRUE(owner.done.wait());
    EXPECT_TRUE(owner.inlineSeen);
    EXPECT_TRUE(owner.items.eachOnce());
    ASSERT_EQ(1u, owner.items.threads.size());
    EXPECT_EQ(1u, owner.items.threads.count(owner.thread));
}

TEST(SpinWorkerPoolTest, RealDispatchOnAPoolThreadOfItsOwnPoolCompletes) {
    AR::Common::WorkerPool pool;
    struct Owner {
        AR::Common::WorkerPool* pool;
        std::atomic<int> runs[64];
        Countdown done{1};
        static void run(void* argument) {
            Owner* o = static_cast<Owner*>(argument);
            // dispatch() must finish all 64 indexes although its caller occupies one of the pool's
            // threads. If it waited for that thread, the countdown below would not be reached.
            o->pool->dispatch([o](uint32_t i) { o->runs[i].fetch_add(1); }, 64, 1);
            o->done.countDown();
        }
    } owner;
    for (auto& r : owner.runs) r = 0;
    owner.pool = &pool;
    pool.getThreadPool().submit(&Owner::run, &owner);
    ASSERT_TRUE(owner.done.wait());
    for (int i = 0; i < 64; ++i) EXPECT_EQ(1, owner.runs[i].load()) << i;
}

}  // namespace
