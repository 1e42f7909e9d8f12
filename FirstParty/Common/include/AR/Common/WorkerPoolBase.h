// The parallel-for front end over a spin pool: dispatch runs f(i) for every i of a
// count, spread dynamically over up to four jobs that the owner and the spin
// workers take from the queue. A single-threaded pool runs everything on the
// caller. The job object lives on the caller's stack: no allocation per dispatch.
#ifndef AR_COMMON_WORKERPOOLBASE_H
#define AR_COMMON_WORKERPOOLBASE_H

#include "AR/Common/LogError.h"

#include <atomic>
#include <cstdint>

namespace AR {
namespace Common {

// Up to this many jobs run in one parallel section: three spin workers and the owner.
static constexpr uint32_t WORKERPOOL_DEFAULT_WORKERS = 4;

// 0 runs one job; any other value runs the requested number of jobs.
typedef int32_t WorkerPoolMultithreadMode;

// A no-argument job that queue items point at.
class WorkFunction {
public:
    virtual void operator()() const = 0;

protected:
    ~WorkFunction() = default;
};

// The queue item of the front end: the caller's job object, which outlives the
// parallel section.
struct Work {
    const WorkFunction* function;

    void operator()() const { (*function)(); }
};

template <class SPINPOOL>
class WorkerPoolBase : public SPINPOOL {
public:
    // The spin workers of a dispatch leave as soon as the queue is drained.
    explicit WorkerPoolBase(bool singleThreaded = false) : SPINPOOL(true), singleThreaded(singleThreaded) {}
    ~WorkerPoolBase() override {}

    // Runs kernel(id) once per job, with distinct ids in [0, jobs) handed out in the
    // order the jobs start; returns when all have run. A kernel that throws (an empty
    // function object, say) is a programming error and ends the process.
    template <class KERNEL>
    void realDispatch(const KERNEL& kernel, WorkerPoolMultithreadMode mode, uint32_t numJobs) noexcept {
        const uint32_t jobs = (mode == 0) ? 1 : numJobs;
        // One job gains nothing from a hand-over: it runs here, as job 0.
        if (singleThreaded || jobs <= 1) {
            if (singleThreaded || jobs == 1) kernel(0);
            return;
        }
        const int32_t freeAtEntry = this->queue.getFreeCount();
        const DispatchJob<KERNEL> job(kernel);
        const Work item = {&job};
        // An item that does not fit is skipped: the jobs that run share the work.
        for (uint32_t i = 0; i < jobs; ++i) this->queue.push(item);
        this->startSpinWorkers();
        while (this->queue.popAndRun()) {
        }
        if (!this->quitWhenEmpty) {
            while (this->queue.getFreeCount() != freeAtEntry) this->queue.popAndRun();
        }
        this->stopSpinWorkers();
    }

    // f(i) for every i in [0, count).
    template <class F>
    void dispatch(const F& f, uint32_t count, WorkerPoolMultithreadMode mode) {
        // A single item is no work to share: the caller runs it without a hand-over.
        if (count <= 1) {
            if (count == 1) f(0);
            return;
        }
        std::atomic<uint32_t> next(0);
        const auto kernel = [&f, &next, count](int) {
            for (;;) {
                const uint32_t i = next.fetch_add(1);
                if (i >= count) return;
                f(i);
            }
        };
        realDispatch(kernel, mode, WORKERPOOL_DEFAULT_WORKERS);
    }

    // f0() and f1(), as items 0 and 1 of a dispatch.
    template <class F0, class F1>
    void dispatch2(const F0& f0, const F1& f1, WorkerPoolMultithreadMode mode) {
        const auto both = [&f0, &f1](uint32_t i) {
            if (i == 0) {
                f0();
            } else if (i == 1) {
                f1();
            } else {
                AR_ASSERT(0 && "Dispatch only 2 jobs");
            }
        };
        dispatch(both, 2, mode);
    }

    bool isSingleThreaded() const { return singleThreaded; }

private:
    template <class KERNEL>
    class DispatchJob final : public WorkFunction {
    public:
        explicit DispatchJob(const KERNEL& kernel) : counter(0), kernel(kernel) {}

        void operator()() const override {
            const uint32_t worker_id = counter.fetch_add(1);
            AR_ASSERT(worker_id < WORKERPOOL_DEFAULT_WORKERS);
            kernel(static_cast<int>(worker_id));
        }

    private:
        mutable std::atomic<uint32_t> counter;
        const KERNEL& kernel;
    };

    bool singleThreaded;
};

}  // namespace Common
}  // namespace AR

#endif
