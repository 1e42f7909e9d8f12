// Benchmarks of pooled parallel loops on one job: while it lives, both pooled
// worker pools are held, so every dispatch runs on the caller alone. With any
// other count nothing is held and dispatches get a real pool.
#ifndef BENCH_HELDWORKERPOOLS_H
#define BENCH_HELDWORKERPOOLS_H

#include "AR/Common/WorkerPool.h"

#include <memory>

class HeldWorkerPools {
public:
    explicit HeldWorkerPools(int jobs) {
        if (jobs == 1) {
            first.reset(new AR::Common::WorkerPoolPool::Scoped(AR::Common::WorkerPoolPool::get().getScopedRealPool()));
            second.reset(new AR::Common::WorkerPoolPool::Scoped(AR::Common::WorkerPoolPool::get().getScopedRealPool()));
        }
    }

private:
    std::unique_ptr<AR::Common::WorkerPoolPool::Scoped> first, second;
};

#endif
