// The block LDL^T of CompressedLDL with the update of the dense block column by
// one column of L spread over a borrowed spin pool. Each participant claims the
// next entry of the column with an atomic counter; entries of one column have
// distinct rows, so every participant writes its own workspace slot, and the
// slots receive the same kernel calls in the same order as in the serial
// factorisation: the factors are equal bit for bit.
#ifndef AR_MATH_OPTIMIZATION_COMPRESSEDLDLMT_H
#define AR_MATH_OPTIMIZATION_COMPRESSEDLDLMT_H

#include "AR/Common/WorkerPool.h"
#include "AR/Math/Optimization/CompressedLDL.h"

#include <atomic>
#include <cstdint>

namespace AR {
namespace Math {
namespace Optimization {

template <class P, class Kernel>
class CompressedLDLMT : public CompressedLDL<P, Kernel> {
    typedef CompressedLDL<P, Kernel> Serial;
    typedef AR::Common::ScopedSpinWorkerPool SpinPools;

public:
    static constexpr unsigned kItemsPerColumn = 4;

    // Same contract as CompressedLDL::compute. A spin pool is held for exactly
    // the duration of the call, on success and on failure alike.
    bool compute(const CompressedBlockMatrix<P>& A, const P damping) {
        typename SpinPools::Scoped handle = SpinPools::getSpinPool();
        typename SpinPools::SpinPoolST* pool = handle.get();
        // The stand-by pool is shared by every caller that finds both pooled
        // pools lent; its queue would mix their items. A caller that falls back
        // to it works alone on its own thread instead.
        const bool shared = dynamic_cast<typename SpinPools::SpinPool*>(pool) == nullptr;
        if (shared) return Serial::compute(A, damping);

        pool->startSpinWorkers();
        const bool ok = this->computeWith(A, damping, [this, pool](unsigned i, unsigned di, unsigned dk) {
            updateColumnParallel(*pool, i, di, dk);
        });
        pool->stopSpinWorkers();
        return ok;
    }

private:
    // One column update shared by every participant; lives on the caller's stack.
    struct ColumnJob {
        CompressedLDLMT* ldl;
        std::atomic<uint32_t> next;
        uint32_t count;
        unsigned column;
        unsigned di;
        unsigned dk;
        // Queued items that have finished; the caller's barrier. Each job counts
        // its own items, whoever runs them.
        std::atomic<uint32_t> finished;

        void runEntries() {
            for (;;) {
                const uint32_t idx = next.fetch_add(1);
                if (idx >= count) return;
                ldl->updateColumnEntries(column, di, dk, idx, idx + 1);
            }
        }
        // The queued form: the last touch of the job is the completion count.
        void operator()() {
            runEntries();
            finished.fetch_add(1, std::memory_order_release);
        }
    };

    void updateColumnParallel(typename SpinPools::SpinPoolST& pool, unsigned i, unsigned di, unsigned dk) {
        const uint32_t c = this->columnNZ[i];
        if (c == 0) return;
        if (c == 1) {
            this->updateColumnEntries(i, di, dk, 0, 1);
            return;
        }
        ColumnJob job;
        job.ldl = this;
        job.next.store(0);
        job.count = c;
        job.column = i;
        job.di = di;
        job.dk = dk;
        job.finished.store(0);
        typename SpinPools::SpinPoolST::Queue& queue = pool.getQueue();
        const typename SpinPools::Work item = {&job, &SpinPools::template Caller<ColumnJob>::run};
        uint32_t pushed = 0;
        for (unsigned n = 0; n < kItemsPerColumn; ++n) {
            if (queue.push(item)) ++pushed;
        }
        while (queue.popAndRun()) {
        }
        // Entries of items that could not be queued are claimed here.
        job.runEntries();
        while (job.finished.load(std::memory_order_acquire) != pushed) queue.popAndRun();
    }
};

}  // namespace Optimization
}  // namespace Math
}  // namespace AR

#endif
