// Lends a spin pool for a scope: one of NUM_POOLS pooled pools with spin workers
// or, when all are lent, a queue-only pool whose owner runs every item. The owner
// starts the spin workers, pushes items (running itself any item that does not
// fit), runs items until the queue is empty, stops the workers and lets the handle
// go.
#ifndef AR_COMMON_INTERNAL_SCOPEDSPINWORKERPOOLIMPL_H
#define AR_COMMON_INTERNAL_SCOPEDSPINWORKERPOOLIMPL_H

#include "AR/Common/Internal/SpinWorkerPool.h"
#include "AR/Common/Internal/SpinWorkerPoolST.h"
#include "AR/Common/ObjectPool.h"

#include <cstdint>
#include <memory>

namespace AR {
namespace Common {
namespace Internal {

template <uint32_t NUM_WORKERS, uint32_t NUM_POOLS, class ThreadPoolType>
class ScopedSpinWorkerPoolImpl {
public:
    // One queued item: function(arg).
    struct Work {
        void* arg;
        void (*function)(void*);

        void operator()() const { function(arg); }
    };

    // The function of an item whose argument points at a no-argument lambda.
    template <class LAMBDA>
    struct Caller {
        static void run(void* arg) { (*static_cast<LAMBDA*>(arg))(); }
    };

    typedef SpinWorkerPoolST<Work, NUM_WORKERS> SpinPoolST;
    typedef SpinWorkerPool<Work, NUM_WORKERS, ThreadPoolType> SpinPool;
    typedef ObjectPool<SpinPool, NUM_POOLS> Pool;
    typedef std::unique_ptr<SpinPoolST, void (*)(SpinPoolST*)> Scoped;

    static Scoped getSpinPool() {
        static SpinPoolST wpSingle(false);
        typename Pool::Scoped lent = Pool::get().popScoped();
        if (lent) return Scoped(lent.release(), &ScopedSpinWorkerPoolImpl::releasePooled);
        return Scoped(&wpSingle, &ScopedSpinWorkerPoolImpl::keep);
    }

private:
    // Only pooled pools carry this release.
    static void releasePooled(SpinPoolST* pool) { Pool::release(static_cast<SpinPool*>(pool)); }
    static void keep(SpinPoolST*) {}
};

}  // namespace Internal
}  // namespace Common
}  // namespace AR

#endif
