// Overhead of a parallel loop on the worker pools for small item counts: the
// whole calling order (lend a pool, dispatch, give it back) and the dispatch alone
// on a pool held across iterations. The items do almost nothing, so the figures
// are the machinery's own cost. Below them, the same for the compute-worker jobs
// the vector kernels hand out (kiwo): n jobs queued, then a wait on their token.
#include "AR/Common/WorkerPool.h"
#include "kiwo.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

namespace {

using AR::Common::WorkerPoolPool;

void BM_ScopedParallelLoop(benchmark::State& state) {
    const uint32_t count = static_cast<uint32_t>(state.range(0));
    std::atomic<uint32_t> sum(0);
    for (auto _ : state) {
        WorkerPoolPool::Scoped pool = WorkerPoolPool::get().getScopedRealPool();
        pool->dispatch([&sum](uint32_t i) { sum.fetch_add(i, std::memory_order_relaxed); }, count, 1);
    }
    benchmark::DoNotOptimize(sum.load());
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ScopedParallelLoop)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->UseRealTime();

void BM_DispatchOnHeldPool(benchmark::State& state) {
    const uint32_t count = static_cast<uint32_t>(state.range(0));
    std::atomic<uint32_t> sum(0);
    WorkerPoolPool::Scoped pool = WorkerPoolPool::get().getScopedRealPool();
    for (auto _ : state) {
        pool->dispatch([&sum](uint32_t i) { sum.fetch_add(i, std::memory_order_relaxed); }, count, 1);
    }
    benchmark::DoNotOptimize(sum.load());
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_DispatchOnHeldPool)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->UseRealTime();

// The same loop on the caller alone, for comparison.
void BM_SerialLoop(benchmark::State& state) {
    const uint32_t count = static_cast<uint32_t>(state.range(0));
    std::atomic<uint32_t> sum(0);
    for (auto _ : state) {
        for (uint32_t i = 0; i < count; ++i) sum.fetch_add(i, std::memory_order_relaxed);
    }
    benchmark::DoNotOptimize(sum.load());
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_SerialLoop)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->UseRealTime();

struct KiwoJob {
    std::atomic<uint32_t>* sum;
    kiwo_worker_pool_synctoken_t* token;
};

void addAndFinish(void* arg) {
    KiwoJob* job = static_cast<KiwoJob*>(arg);
    job->sum->fetch_add(1, std::memory_order_relaxed);
    kiwo_worker_pool_synctoken_jobdone(job->token);
}

void BM_KiwoJobs(benchmark::State& state) {
    const uint32_t count = static_cast<uint32_t>(state.range(0));
    std::atomic<uint32_t> sum(0);
    kiwo_worker_pool_synctoken_t token;
    KiwoJob job{&sum, &token};
    for (auto _ : state) {
        kiwo_worker_pool_synctoken_init(&token, count);
        for (uint32_t i = 0; i < count; ++i) kiwo_worker_pool_submit(kiwo_worker_pool_job_t{addAndFinish, &job});
        kiwo_worker_pool_synctoken_wait(&token);
    }
    benchmark::DoNotOptimize(sum.load());
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_KiwoJobs)->Arg(1)->Arg(2)->Arg(4)->Arg(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
