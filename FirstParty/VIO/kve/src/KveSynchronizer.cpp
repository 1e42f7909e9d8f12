/*
 * Pairs one run's status with its completion signal: the status is stored before the signal is
 * raised, so a reader released by wait sees how that run ended.
 */
#include "KveSynchronizer.h"

namespace KVE {

void KveSynchronizer::prepare() {
    if (mPhase == RUNNING) mSync.wait(false);
    mSync.reinit(false);
    mStatus.store(0);
    mPhase = RUNNING;
}

void KveSynchronizer::startFailed(int status) {
    mStatus.store(status != 0 ? status : -1);
    mSync.signal();
    mPhase = RUNNING;
}

void KveSynchronizer::complete(int status) {
    mStatus.store(status);
    mSync.signal();
}

bool KveSynchronizer::wait() {
    if (mPhase == IDLE) return false;
    mSync.wait(false);
    mPhase = DONE;
    return mStatus.load() == 0;
}

}  // namespace KVE
