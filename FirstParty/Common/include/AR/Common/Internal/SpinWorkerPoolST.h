// The single-threaded spin pool: a work queue that only its owner drains. Its
// start and stop do nothing; the pools with spin workers derive from it.
#ifndef AR_COMMON_INTERNAL_SPINWORKERPOOLST_H
#define AR_COMMON_INTERNAL_SPINWORKERPOOLST_H

#include "AR/Common/WaitFreeLockFreeQ.h"

#include <cstdint>

namespace AR {
namespace Common {
namespace Internal {

template <class T, uint32_t NUM_WORKERS>
class SpinWorkerPoolST {
public:
    static constexpr uint32_t kQueueSlots = 16;
    typedef WaitFreeLockFreeQ<T, kQueueSlots, NoMutexLockable> Queue;

    // quitWhenEmpty: spin workers leave as soon as they find the queue empty, instead
    // of polling until the owner stops them.
    explicit SpinWorkerPoolST(bool quitWhenEmpty = false) : queue(), quitWhenEmpty(quitWhenEmpty) {}
    virtual ~SpinWorkerPoolST() {}

    SpinWorkerPoolST(const SpinWorkerPoolST&) = delete;
    SpinWorkerPoolST& operator=(const SpinWorkerPoolST&) = delete;

    virtual void startSpinWorkers() {}
    virtual void stopSpinWorkers() {}

    // The owner pushes items here and runs them with popAndRun alongside the workers.
    Queue& getQueue() { return queue; }
    bool getQuitWhenEmpty() const { return quitWhenEmpty; }

protected:
    Queue queue;
    bool quitWhenEmpty;
};

}  // namespace Internal
}  // namespace Common
}  // namespace AR

#endif
