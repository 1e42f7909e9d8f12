// The completion mark of one asynchronous accelerator run (a level's ZBFC
// conversion, a Harris detection): set by the accelerator's callback, waited
// for without clearing by every reader of the result. The callback also
// records the run's status, so that a run ending in error releases its readers
// with a failure instead of leaving them waiting.
#ifndef KVE_KVESYNCHRONIZER_H
#define KVE_KVESYNCHRONIZER_H

#include <atomic>

#include "AR/Common/SynchronizerWithState.h"

namespace KVE {

class KveSynchronizer {
public:
    KveSynchronizer() : mSync(false), mStatus(0), mPhase(IDLE) {}
    KveSynchronizer(const KveSynchronizer&) = delete;
    KveSynchronizer& operator=(const KveSynchronizer&) = delete;

    // On the caller's thread before a run starts. A run still in flight is
    // waited for first: it still writes the result and would set the mark
    // after the reset.
    void prepare();
    // The run could not be started: readers fail at once.
    void startFailed(int status);
    // From the accelerator's callback.
    void complete(int status);
    // Waits for the run without clearing the mark; false when it ended in
    // error or when no run was ever started (nothing would set the mark).
    bool wait();

private:
    enum Phase { IDLE, RUNNING, DONE };

    AR::Common::SynchronizerWithState mSync;
    std::atomic<int> mStatus;
    Phase mPhase;  // the caller's thread only
};

}  // namespace KVE

#endif
