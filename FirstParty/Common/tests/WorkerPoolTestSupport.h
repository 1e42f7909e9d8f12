// Test helpers for the worker pools: a rendezvous of a fixed number of threads
// (which proves that many participants run at once) and a guard that puts the
// host zorb settings back.
#ifndef AR_COMMON_TESTS_WORKERPOOLTESTSUPPORT_H
#define AR_COMMON_TESTS_WORKERPOOLTESTSUPPORT_H

#include "zorb_host.h"
#include "zorb_sync.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

class Rendezvous {
public:
    explicit Rendezvous(int parties) : waiting(parties) {}

    // True once every party has arrived. The deadline only keeps a broken pool from
    // hanging the test run; it is far beyond any real wait.
    bool arriveAndWait() {
        std::unique_lock<std::mutex> lock(mutex);
        if (--waiting <= 0) {
            condition.notify_all();
            return true;
        }
        return condition.wait_for(lock, std::chrono::seconds(60), [this] { return waiting <= 0; });
    }

private:
    std::mutex mutex;
    std::condition_variable condition;
    int waiting;
};

// Waits for a count of events, with the same hang guard.
class Countdown {
public:
    explicit Countdown(int count) : remaining(count) {}

    void countDown() {
        std::lock_guard<std::mutex> lock(mutex);
        if (--remaining <= 0) condition.notify_all();
    }

    bool wait() {
        std::unique_lock<std::mutex> lock(mutex);
        return condition.wait_for(lock, std::chrono::seconds(60), [this] { return remaining <= 0; });
    }

private:
    std::mutex mutex;
    std::condition_variable condition;
    int remaining;
};

// The host defaults: 4 hardware threads, 4 vector contexts, thread creation works.
class ZorbHostGuard {
public:
    ZorbHostGuard() = default;
    ~ZorbHostGuard() {
        zorb_host_fail_thread_create(0);
        zorb_host_set_hw_threads(4);
        zorb_host_set_bex_contexts(4);
    }
    ZorbHostGuard(const ZorbHostGuard&) = delete;
    ZorbHostGuard& operator=(const ZorbHostGuard&) = delete;
};

#endif
