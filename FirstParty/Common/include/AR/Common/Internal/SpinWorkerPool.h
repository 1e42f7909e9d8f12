// A work queue plus NUM_WORKERS - 1 spin workers: jobs of a Kiwo thread pool that
// busy-poll the queue, at the owner's priority, between startSpinWorkers and
// stopSpinWorkers. The owner is the last participant. Workers leave when they find
// the queue empty and either quitWhenEmpty is set or the owner has asked them to
// stop; stopSpinWorkers returns once all have left.
#ifndef AR_COMMON_INTERNAL_SPINWORKERPOOL_H
#define AR_COMMON_INTERNAL_SPINWORKERPOOL_H

#include "AR/Common/Internal/SpinWorkerPoolST.h"

#include "zorb.h"
#include "zorb_sync.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace AR {
namespace Common {
namespace Internal {

template <class T, uint32_t NUM_WORKERS, class ThreadPoolType>
class SpinWorkerPool : public SpinWorkerPoolST<T, NUM_WORKERS> {
public:
    static_assert(NUM_WORKERS >= 2, "the owner and at least one spin worker");
    static constexpr uint32_t kSpinWorkers = NUM_WORKERS - 1;

    enum State : int32_t { STATE_STARTED = 1, STATE_STOPPING = 2 };

    struct SpinJobRecord {
        std::atomic<int32_t>* running;
        int32_t workerIndex;
        SpinWorkerPool* pool;
        uint16_t priority;
    };

    struct JobDescriptor {
        void (*function)(void*);
        SpinJobRecord* record;
    };

    explicit SpinWorkerPool(bool quitWhenEmpty = false)
        : SpinWorkerPoolST<T, NUM_WORKERS>(quitWhenEmpty), threadPool(), spinFunction(), records(), descriptors(),
          running(0), done(), state(0) {
        for (uint32_t i = 0; i < NUM_WORKERS; ++i) {
            records[i].running = &running;
            records[i].workerIndex = static_cast<int32_t>(i);
            records[i].pool = this;
            records[i].priority = 0;
            descriptors[i].function = &SpinWorkerPool::callBackForMT;
            descriptors[i].record = &records[i];
        }
    }

    void startSpinWorkers() override {
        state.store(STATE_STARTED);
        spinFunction = [this](int worker) { spinLoop(worker); };
        if (threadPool.runsInline()) {
            // The workers would run right here and, without quitWhenEmpty, poll for a
            // stop that only this blocked thread could give. The owner runs every
            // item itself instead; the stop finds nobody to wait for.
            running.store(0);
            zorb_sem_init(&done, 1);
            return;
        }
        running.store(static_cast<int32_t>(kSpinWorkers));
        zorb_sem_init(&done, 0);
        const int priority = zorb_thread_get_priority(zorb_thread_get_id());
        for (uint32_t i = 0; i < kSpinWorkers; ++i) records[i].priority = static_cast<uint16_t>(priority);
        for (uint32_t i = 0; i < kSpinWorkers; ++i) threadPool.submit(descriptors[i].function, descriptors[i].record);
    }

    void stopSpinWorkers() override {
        state.store(STATE_STOPPING);
        zorb_sem_down(&done);
        zorb_sem_destroy(&done);
    }

    // The worker index is not used: every worker does the same.
    void spinLoop(int) {
        for (;;) {
            if (this->queue.popAndRun()) continue;
            if (this->quitWhenEmpty || state.load() == STATE_STOPPING) return;
        }
    }

    // One spin worker on a pool thread, at the priority the record carries.
    static void callBackForMT(void* argument) {
        SpinJobRecord* record = static_cast<SpinJobRecord*>(argument);
        SpinWorkerPool* pool = record->pool;
        const zorb_thread_t self = zorb_thread_get_id();
        const int previous = zorb_thread_get_priority(self);
        zorb_thread_set_priority(self, record->priority);
        pool->spinFunction(record->workerIndex);
        // The owner may end the section as soon as the last worker counts itself out.
        if (record->running->fetch_sub(1) == 1) zorb_sem_up(&pool->done);
        zorb_thread_set_priority(self, static_cast<unsigned short>(previous & 0xFFFF));
    }

    ThreadPoolType& getThreadPool() { return threadPool; }
    int32_t getState() const { return state.load(); }

private:
    ThreadPoolType threadPool;
    std::function<void(int)> spinFunction;
    SpinJobRecord records[NUM_WORKERS];
    JobDescriptor descriptors[NUM_WORKERS];
    std::atomic<int32_t> running;
    zorb_sem_t done;
    std::atomic<int32_t> state;
};

}  // namespace Internal
}  // namespace Common
}  // namespace AR

#endif
