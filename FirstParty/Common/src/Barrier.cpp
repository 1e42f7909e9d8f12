#include "AR/Common/Barrier.h"

#include "AR/Common/Condition.h"
#include "AR/Common/Mutex.h"

namespace AR {
namespace Common {

struct Barrier::Sync {
    Mutex mutex;
    Condition condition;
    // Advances each time the waiters are released; a waiter leaves only when it
    // has moved, so a spurious wake-up does not release a party early.
    uint64_t generation = 0;
};

Barrier::Barrier() : numParties(1), numWaiting_(0), sync_(new Sync) {}

Barrier::~Barrier() = default;

void Barrier::wait() {
    sync_->mutex.lock();
    const uint64_t arrival = sync_->generation;
    numWaiting_ += 1;
    if (numWaiting_ == numParties) {
        numWaiting_ = 0;
        sync_->generation += 1;
        sync_->condition.broadcast();
    } else {
        while (sync_->generation == arrival) sync_->condition.wait(sync_->mutex);
    }
    sync_->mutex.unlock();
}

void Barrier::unWaitAll() {
    // Takes the mutex so that a party about to wait cannot miss the release.
    sync_->mutex.lock();
    sync_->generation += 1;
    sync_->condition.broadcast();
    sync_->mutex.unlock();
}

}  // namespace Common
}  // namespace AR
