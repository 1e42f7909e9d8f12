/*
 * Runs one function as up to four numbered jobs on the platform's worker pool. Each descriptor
 * points at a record that leads the static callback back to its pool, job index and completion
 * token. A pool holds one function and one token, so a submission must finish before the next one
 * to that pool.
 */
#include "TesselPelundi/kiwoWorkerPool.h"

#include "AR/Common/LogError.h"
#include "DspPrint.h"

#include <cstdlib>

thread_local int32_t kiwoWorkerPool::worker_id = 0;
thread_local int32_t kiwoMasterPool::worker_id = 0;

kiwoWorkerPool::kiwoWorkerPool() : token_{} {
    for (int k = 0; k < kMaxJobs; ++k) {
        records_[k] = Record{&token_, k, this};
        descriptors_[k] = kiwo_worker_pool_job_t{&kiwoWorkerPool::callBackForMT, &records_[k]};
    }
}

kiwoWorkerPool& kiwoWorkerPool::get() {
    static kiwoWorkerPool wp;
    return wp;
}

kiwoWorkerPool& kiwoWorkerPool::getFG() {
    static kiwoWorkerPool wpFG;
    return wpFG;
}

void kiwoWorkerPool::submitNoWait(const Job& job, int n) {
    // Only four descriptors exist; more jobs would run past them.
    AR_ASSERT(n >= 0 && n <= kMaxJobs);
    if (n < 0) n = 0;
    if (n > kMaxJobs) n = kMaxJobs;
    // The function and the token's count must be in place before the first descriptor goes out,
    // since a job may start at once and uses both.
    job_ = job;
    kiwo_worker_pool_synctoken_init(&token_, static_cast<unsigned int>(n));
    for (int k = 0; k < n; ++k) kiwo_worker_pool_submit(descriptors_[k]);
}

void kiwoWorkerPool::submit(const Job& job, int n) {
    submitNoWait(job, n);
    // Repeats the clamp of submitNoWait, so that only descriptors really handed out are taken
    // back: n = 6 gives 4.
    const int submitted = n < 0 ? 0 : (n > kMaxJobs ? kMaxJobs : n);
    // Jobs no worker has started yet run here rather than wait for one.
    kiwo_worker_pool_synctoken_wait_taking_back(&token_, descriptors_, static_cast<unsigned int>(submitted));
}

void kiwoWorkerPool::callBackForMT(void* record) {
    Record* r = static_cast<Record*>(record);
    worker_id = r->index;
    if (!r->pool->job_) {
        bexDspPrint(4, "kiwoWorkerPool.cpp", __LINE__, "kiwoWorkerPool: job %d submitted without a function", r->index);
        std::abort();
    }
    r->pool->job_(r->index);
    // Reported last, because a waiter may go on once the jobs are done and drop what the function
    // refers to.
    kiwo_worker_pool_synctoken_jobdone(r->token);
}
