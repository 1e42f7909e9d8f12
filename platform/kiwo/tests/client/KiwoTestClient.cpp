// A client module of the compute-worker pool for the unload test: it queues jobs
// and waits for them, then may be unloaded while the pool's threads live on.
#include "kiwo.h"

#include <atomic>

namespace {

struct Work {
    std::atomic<int> runs{0};
    kiwo_worker_pool_synctoken_t token;
};

void countAndFinish(void* arg) {
    Work* work = static_cast<Work*>(arg);
    work->runs.fetch_add(1);
    kiwo_worker_pool_synctoken_jobdone(&work->token);
}

}  // namespace

// Runs n jobs on the pool and waits for them: the number that ran.
extern "C" __attribute__((visibility("default"))) int kiwo_test_client_run(int n) {
    Work work;
    kiwo_worker_pool_synctoken_init(&work.token, static_cast<unsigned int>(n));
    for (int i = 0; i < n; ++i) {
        if (kiwo_worker_pool_submit(kiwo_worker_pool_job_t{countAndFinish, &work}) != 0) countAndFinish(&work);
    }
    kiwo_worker_pool_synctoken_wait(&work.token);
    return work.runs.load();
}
