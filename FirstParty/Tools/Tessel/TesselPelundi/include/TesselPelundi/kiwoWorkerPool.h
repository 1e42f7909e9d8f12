// The facade through which the vector-unit kernels hand their jobs to the
// platform's compute workers: up to four jobs per submission, each told its index.
// Not AR::Common::Tessel::KiwoWorkerPool (Common's Tessel/KiwoWorkerPool.h), the
// worker pool on operating-system threads.
#ifndef KIWO_WORKER_POOL_H
#define KIWO_WORKER_POOL_H

#include "kiwo.h"

#include <cstdint>
#include <functional>

class kiwoWorkerPool {
public:
    using Job = std::function<void(int)>;

    static constexpr int kMaxJobs = 4;

    // The two instances; the rank-update kernel uses getFG, everything else get.
    static kiwoWorkerPool& get();
    static kiwoWorkerPool& getFG();

    // Runs job(0) .. job(n - 1) on the compute workers and returns when all have
    // finished. n above kMaxJobs is reported and cut to kMaxJobs.
    void submit(const Job& job, int n);

    // As submit without the wait: the caller waits on token() with
    // kiwo_worker_pool_synctoken_wait before the next submission on this instance.
    void submitNoWait(const Job& job, int n);

    kiwo_worker_pool_synctoken_t* token() { return &token_; }

    // The function every descriptor submits; record is one of this facade's records.
    static void callBackForMT(void* record);

    // Index of the job the current thread is running.
    static thread_local int32_t worker_id;

    kiwoWorkerPool(const kiwoWorkerPool&) = delete;
    kiwoWorkerPool& operator=(const kiwoWorkerPool&) = delete;

private:
    struct Record {
        kiwo_worker_pool_synctoken_t* token;
        int index;
        kiwoWorkerPool* pool;
    };

    kiwoWorkerPool();

    Job job_;
    Record records_[kMaxJobs];
    kiwo_worker_pool_job_t descriptors_[kMaxJobs];
    kiwo_worker_pool_synctoken_t token_;
};

class kiwoMasterPool {
public:
    static thread_local int32_t worker_id;
};

#endif
