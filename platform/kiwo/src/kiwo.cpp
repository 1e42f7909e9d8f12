#include "kiwo.h"

#include "zorb_spin.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

extern "C" const uint32_t kiwo_num_workers = 4;

namespace {

// More threads than this means a job never finishes; stop growing there.
constexpr int kMaxThreads = 64;

// The name the pool's threads carry: they are the platform's, not their client's.
const char* const kWorkerName = "kiwo_worker";

// A worker has returned into its client's code after it reported a completion:
// the job function still has to return. The tokens it completed stay reserved
// (their `leaving` count raised) until then, so that their waiters return only
// once no worker runs the client's code for them any more, and a client may
// unload its code as soon as its waits have returned.
struct LeavingTokens {
    // A job reports one completion, rarely a few; beyond these the wait does not
    // cover the rest of the job function.
    static constexpr int kMax = 4;
    kiwo_worker_pool_synctoken_t* tokens[kMax];
    int count = 0;
    bool inJob = false;
};
thread_local LeavingTokens t_leaving;

void releaseLeaving(kiwo_worker_pool_synctoken_t* token);

// Takes a lock that is only ever held for a few instructions, polling it first:
// a thread that blocks on it would wait for a kernel wake-up.
void lockPolling(std::unique_lock<std::mutex>& lock) {
    if (!zorb_spin::spinUntil([&lock] { return lock.try_lock(); })) lock.lock();
}

class Pool {
public:
    // False when no thread could be started to run the job.
    bool submit(const kiwo_worker_pool_job_t& job) {
        bool wake = false;
        {
            std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
            lockPolling(lock);
            while (threads_ < static_cast<int>(kiwo_num_workers) ||
                   (idle_ <= static_cast<int>(queue_.count) && threads_ < kMaxThreads)) {
                try {
                    std::thread(&Pool::run, this).detach();
                } catch (...) {
                    break;
                }
                ++threads_;
                ++idle_;
            }
            if (threads_ == 0) return false;
            queue_.push(job);
            queued_.store(startable());
            // The polling threads take the queued jobs; a sleeper is woken through
            // the kernel only for a job beyond them.
            wake = sleepers_ != 0 && polling_ < static_cast<int>(queue_.count);
        }
        if (wake) ready_.notify_one();
        return true;
    }

    int threads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }

    bool takeBack(const kiwo_worker_pool_job_t& job) {
        std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
        lockPolling(lock);
        if (!queue_.removeNewest(job)) return false;
        queued_.store(startable());
        return true;
    }

    void hold(bool on) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = on;
            queued_.store(startable());
        }
        if (!on) ready_.notify_all();
    }

private:
    // An idle thread polls the queue for a while before it sleeps, so that the jobs
    // of a kernel called again and again start without a kernel wake-up.
    void run() {
        pthread_setname_np(pthread_self(), kWorkerName);
        std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
        lockPolling(lock);
        for (;;) {
            while (startable() == 0) {
                ++polling_;
                lock.unlock();
                const bool came = zorb_spin::spinUntil([this] { return queued_.load() != 0; });
                lockPolling(lock);
                --polling_;
                // A job another thread took first sends this one back to polling.
                if (!came && startable() == 0) {
                    ++sleepers_;
                    ready_.wait(lock, [this] { return startable() != 0; });
                    --sleepers_;
                }
            }
            const kiwo_worker_pool_job_t job = queue_.pop();
            queued_.store(startable());
            --idle_;
            lock.unlock();
            if (job.fptr) {
                t_leaving.inJob = true;
                job.fptr(job.dptr);
                t_leaving.inJob = false;
                // Out of the client's code: its waits may return now.
                for (int k = 0; k < t_leaving.count; ++k) releaseLeaving(t_leaving.tokens[k]);
                t_leaving.count = 0;
            }
            lockPolling(lock);
            ++idle_;
        }
    }

    // A ring of jobs that only grows (doubling when full), so that submitting
    // allocates nothing once the pool has seen its busiest moment.
    struct JobRing {
        std::vector<kiwo_worker_pool_job_t> slots;
        size_t head = 0;
        size_t count = 0;

        void push(const kiwo_worker_pool_job_t& job) {
            if (count == slots.size()) {
                std::vector<kiwo_worker_pool_job_t> grown(slots.empty() ? 64 : 2 * slots.size());
                for (size_t k = 0; k < count; ++k) grown[k] = slots[(head + k) % slots.size()];
                slots.swap(grown);
                head = 0;
            }
            slots[(head + count) % slots.size()] = job;
            ++count;
        }

        kiwo_worker_pool_job_t pop() {
            const kiwo_worker_pool_job_t job = slots[head];
            head = (head + 1) % slots.size();
            --count;
            return job;
        }

        // Removes the newest entry equal to job, keeping the others in order.
        bool removeNewest(const kiwo_worker_pool_job_t& job) {
            for (size_t k = count; k-- > 0;) {
                const kiwo_worker_pool_job_t& entry = slots[(head + k) % slots.size()];
                if (entry.fptr != job.fptr || entry.dptr != job.dptr) continue;
                for (size_t j = k; j + 1 < count; ++j)
                    slots[(head + j) % slots.size()] = slots[(head + j + 1) % slots.size()];
                --count;
                return true;
            }
            return false;
        }
    };

    // Queued jobs a thread may start now; under the mutex.
    size_t startable() const { return held_ ? 0 : queue_.count; }

    std::mutex mutex_;
    std::condition_variable ready_;
    JobRing queue_;
    // The queue's length for the polling threads, written under the mutex.
    std::atomic<size_t> queued_{0};
    int threads_ = 0;
    int idle_ = 0;
    int polling_ = 0;
    int sleepers_ = 0;
    bool held_ = false;
};

Pool& pool() {
    // Never destroyed, and the library is never unloaded (it is linked with
    // -z nodelete): its threads stay blocked on it until the process ends.
    static Pool* p = new Pool;
    return *p;
}

// One lock and condition for every token, so a token is plain data and can be
// re-initialised freely once its wait has returned. The count itself is changed
// atomically; a waiter polls it for a while and blocks only when the jobs take
// longer, and a completion takes the lock only when someone blocked.
struct TokenSync {
    std::mutex mutex;
    std::condition_variable done;
    std::atomic<int> sleepers{0};
};

int32_t remainingOf(const kiwo_worker_pool_synctoken_t* token) {
    return __atomic_load_n(&token->remaining, __ATOMIC_SEQ_CST);
}

// Every completion in, and no worker left in a job function that reported one.
bool finished(const kiwo_worker_pool_synctoken_t* token) {
    return remainingOf(token) <= 0 && __atomic_load_n(&token->leaving, __ATOMIC_SEQ_CST) == 0;
}

TokenSync& tokenSync() {
    // Never destroyed: workers may report completions while the process exits.
    static TokenSync* t = new TokenSync;
    return *t;
}

// Wakes the blocked waiters once a token may have finished.
void wakeWaiters() {
    TokenSync& sync = tokenSync();
    // A waiter counts itself before its last look at the token (both sides are
    // sequentially consistent), so either it sees this change or this sees it.
    if (sync.sleepers.load() != 0) {
        std::lock_guard<std::mutex> lock(sync.mutex);
        sync.done.notify_all();
    }
}

void releaseLeaving(kiwo_worker_pool_synctoken_t* token) {
    // The waiter may return and drop the token as soon as this reaches 0.
    if (__atomic_sub_fetch(&token->leaving, 1, __ATOMIC_SEQ_CST) == 0) wakeWaiters();
}

// The calling thread waits for token itself: the completions it reported for it
// came from jobs it ran inline, which have returned.
void releaseOwnLeaving(kiwo_worker_pool_synctoken_t* token) {
    LeavingTokens& own = t_leaving;
    for (int k = 0; k < own.count;) {
        if (own.tokens[k] != token) {
            ++k;
            continue;
        }
        own.tokens[k] = own.tokens[--own.count];
        releaseLeaving(token);
    }
}

std::atomic<int> g_lockAnswer64{64};
std::atomic<int> g_lockAnswer128{128};
std::atomic<int> g_powerOnResult{0};
std::atomic<int> g_locksHeld{0};
std::atomic<int> g_powered{0};
thread_local int t_lockedLength = 0;

}  // namespace

extern "C" {

void kiwo_worker_pool_synctoken_init(kiwo_worker_pool_synctoken_t* token, unsigned int njobs) {
    __atomic_store_n(&token->leaving, 0u, __ATOMIC_SEQ_CST);
    __atomic_store_n(&token->remaining, static_cast<int32_t>(njobs), __ATOMIC_SEQ_CST);
}

int kiwo_worker_pool_submit(kiwo_worker_pool_job_t job) {
    if (job.fptr == nullptr) return -1;
    return pool().submit(job) ? 0 : -1;
}

int kiwo_worker_pool_take_back(kiwo_worker_pool_job_t job) {
    if (job.fptr == nullptr) return -1;
    return pool().takeBack(job) ? 0 : -1;
}

void kiwo_worker_pool_synctoken_jobdone(kiwo_worker_pool_synctoken_t* token) {
    // On a worker, the token stays reserved until the job function has returned;
    // the reservation is made before the completion, so a waiter that sees the
    // completion sees the reservation too.
    LeavingTokens& own = t_leaving;
    if (own.inJob && own.count < LeavingTokens::kMax) {
        __atomic_add_fetch(&token->leaving, 1u, __ATOMIC_SEQ_CST);
        own.tokens[own.count++] = token;
    }
    // Without a reservation the waiter may return and drop the token as soon as
    // the count reaches 0: nothing here touches the token after the decrement.
    if (__atomic_sub_fetch(&token->remaining, 1, __ATOMIC_SEQ_CST) > 0) return;
    wakeWaiters();
}

void kiwo_worker_pool_synctoken_wait(kiwo_worker_pool_synctoken_t* token) {
    releaseOwnLeaving(token);
    if (zorb_spin::spinUntil([token] { return finished(token); })) return;
    TokenSync& sync = tokenSync();
    std::unique_lock<std::mutex> lock(sync.mutex);
    sync.sleepers.fetch_add(1);
    sync.done.wait(lock, [token] { return finished(token); });
    sync.sleepers.fetch_sub(1);
}

void kiwo_worker_pool_synctoken_wait_taking_back(kiwo_worker_pool_synctoken_t* token,
                                                 const kiwo_worker_pool_job_t* jobs, unsigned int njobs) {
    for (unsigned int k = njobs; k-- > 0;) {
        while (kiwo_worker_pool_take_back(jobs[k]) == 0) jobs[k].fptr(jobs[k].dptr);
    }
    kiwo_worker_pool_synctoken_wait(token);
}

int kiwo_bex_lock(int mode, int readonly) {
    (void)readonly;
    int answer = 0;
    if (mode == KIWO_BEX_MODE_128B) answer = g_lockAnswer128.load();
    if (mode == KIWO_BEX_MODE_64B) answer = g_lockAnswer64.load();
    if (answer <= 0) return 0;
    if (t_lockedLength == 0) ++g_locksHeld;
    t_lockedLength = answer;
    return answer;
}

int kiwo_bex_unlock(void) {
    if (t_lockedLength == 0) return -1;
    t_lockedLength = 0;
    --g_locksHeld;
    return 0;
}

int kiwo_bex_power_on(void) {
    const int result = g_powerOnResult.load();
    if (result == 0) g_powered = 1;
    return result;
}

int kiwo_bex_power_off(void) {
    g_powered = 0;
    return 0;
}

void kiwo_host_set_bex_lock_answer(int mode, int answer) {
    if (mode == KIWO_BEX_MODE_128B) g_lockAnswer128 = answer < 0 ? 128 : answer;
    if (mode == KIWO_BEX_MODE_64B) g_lockAnswer64 = answer < 0 ? 64 : answer;
}

void kiwo_host_set_bex_power_on_result(int result) { g_powerOnResult = result; }

int kiwo_host_bex_locks_held(void) { return g_locksHeld.load(); }

int kiwo_host_bex_powered(void) { return g_powered.load(); }

int kiwo_host_pool_threads(void) { return pool().threads(); }

void kiwo_host_hold_workers(int hold) { pool().hold(hold != 0); }

}  // extern "C"
