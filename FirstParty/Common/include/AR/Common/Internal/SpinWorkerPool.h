// A work queue plus NUM_WORKERS - 1 spin workers: jobs of a Kiwo thread pool that
// busy-poll the queue, at the owner's priority, between startSpinWorkers and
// stopSpinWorkers. The owner is the last participant. Workers leave when they find
// the queue empty and either quitWhenEmpty is set or the owner has asked them to
// stop; stopSpinWorkers returns once all have left.
//
// A spin worker that has not started when the owner stops is taken back: the owner
// counts it out instead of waiting for its thread to be scheduled, and its queued
// job, when it runs later, leaves at once (or serves as the worker of the next
// section, which then submits none for it). Every item is still run exactly once,
// by whoever pops it, so a descheduled pool thread no longer stalls a section.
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

    // Where a spin worker's pool job stands.
    enum JobState : int32_t {
        JOB_IDLE = 0,     // no job of this worker is queued or running
        JOB_PENDING = 1,  // queued, wanted by the section
        JOB_RUNNING = 2,  // started: the section waits for it to leave
        JOB_TAKEN = 3     // queued, taken back: it leaves as soon as it starts
    };

    struct SpinJobRecord {
        std::atomic<int32_t> jobState;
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
        : SpinWorkerPoolST<T, NUM_WORKERS>(quitWhenEmpty), spinFunction(), records(), descriptors(), running(0),
          done(), state(0), threadPool() {
        for (uint32_t i = 0; i < NUM_WORKERS; ++i) {
            records[i].jobState.store(JOB_IDLE);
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
        for (uint32_t i = 0; i < kSpinWorkers; ++i) {
            // A taken-back job still queued becomes this section's worker.
            int32_t expected = JOB_TAKEN;
            if (records[i].jobState.compare_exchange_strong(expected, JOB_PENDING)) continue;
            records[i].jobState.store(JOB_PENDING);
            threadPool.submit(descriptors[i].function, descriptors[i].record);
        }
    }

    void stopSpinWorkers() override {
        state.store(STATE_STOPPING);
        bool tookBack = false;
        for (uint32_t i = 0; i < kSpinWorkers; ++i) {
            int32_t expected = JOB_PENDING;
            if (!records[i].jobState.compare_exchange_strong(expected, JOB_TAKEN)) continue;
            tookBack = true;
            if (running.fetch_sub(1) == 1) zorb_sem_up(&done);
        }
        // Items the taken-back workers would have run.
        if (tookBack) {
            while (this->queue.popAndRun()) {
            }
        }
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

    // One spin worker on a pool thread, at the priority the record carries; a job
    // the owner has taken back leaves at once.
    static void callBackForMT(void* argument) {
        SpinJobRecord* record = static_cast<SpinJobRecord*>(argument);
        if (!record->pool->claim(*record)) return;
        SpinWorkerPool* pool = record->pool;
        const zorb_thread_t self = zorb_thread_get_id();
        const int previous = zorb_thread_get_priority(self);
        zorb_thread_set_priority(self, record->priority);
        pool->spinFunction(record->workerIndex);
        // No job of this worker is queued any more; the owner may end the section as
        // soon as the last worker counts itself out.
        record->jobState.store(JOB_IDLE);
        if (record->running->fetch_sub(1) == 1) zorb_sem_up(&pool->done);
        zorb_thread_set_priority(self, static_cast<unsigned short>(previous & 0xFFFF));
    }

    ThreadPoolType& getThreadPool() { return threadPool; }
    int32_t getState() const { return state.load(); }

private:
    // True when the job is the section's worker; false (and its record free again)
    // when the owner took it back. The owner may hand it to the next section while
    // this looks, so both states are tried until one holds.
    static bool claim(SpinJobRecord& record) {
        for (;;) {
            int32_t expected = JOB_PENDING;
            if (record.jobState.compare_exchange_strong(expected, JOB_RUNNING)) return true;
            expected = JOB_TAKEN;
            if (record.jobState.compare_exchange_strong(expected, JOB_IDLE)) return false;
        }
    }

    std::function<void(int)> spinFunction;
    SpinJobRecord records[NUM_WORKERS];
    JobDescriptor descriptors[NUM_WORKERS];
    std::atomic<int32_t> running;
    zorb_sem_t done;
    std::atomic<int32_t> state;
    // Last, so that it is destroyed first: its threads run the taken-back jobs still
    // queued, which read the records, before they leave.
    ThreadPoolType threadPool;
};

}  // namespace Internal
}  // namespace Common
}  // namespace AR

#endif
