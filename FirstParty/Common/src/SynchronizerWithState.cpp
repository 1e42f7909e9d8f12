/*
 * A flag that threads can wait on: signal sets it under the mutex and wakes a waiter, and wait
 * sleeps until it is set. Because the flag persists, a signal sent before the wait is not lost.
 */
#include "AR/Common/SynchronizerWithState.h"

#include "AR/Common/Condition.h"
#include "AR/Common/Mutex.h"

namespace AR {
namespace Common {

struct SynchronizerWithState::Sync {
    Mutex mutex;
    Condition condition;
};

SynchronizerWithState::SynchronizerWithState(bool initialState) : state_(initialState), sync_(new Sync) {}

SynchronizerWithState::~SynchronizerWithState() = default;

void SynchronizerWithState::reinit(bool state) { state_ = state; }

void SynchronizerWithState::signal() {
    sync_->mutex.lock();
    state_ = true;
    sync_->mutex.unlock();
    sync_->condition.signal();
}

void SynchronizerWithState::wait(bool reset) {
    sync_->mutex.lock();
    while (!state_) sync_->condition.wait(sync_->mutex);
    // Cleared while the mutex is still held, so one signal lets one resetting waiter through.
    if (reset) state_ = false;
    sync_->mutex.unlock();
}

void SynchronizerWithState::wait(unsigned milliseconds) {
    sync_->mutex.lock();
    while (!state_) sync_->condition.wait(sync_->mutex, milliseconds);
    state_ = false;
    sync_->mutex.unlock();
}

}  // namespace Common
}  // namespace AR
