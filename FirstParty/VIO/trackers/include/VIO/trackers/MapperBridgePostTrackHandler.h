// The thread "MprPostTrkHdlr": it runs the mapping side's postTrack on private
// copies of one frame's hand-over, so the camera path does not wait for the
// map. One slot: a frame offered while the slot is full is dropped. The slot
// stays full while the mapping side works, and the lock is not held then, so
// a hand-over never waits for a postTrack.
#ifndef VIO_MAPPERBRIDGEPOSTTRACKHANDLER_H
#define VIO_MAPPERBRIDGEPOSTTRACKHANDLER_H

#include "AR/Common/Condition.h"
#include "AR/Common/Mutex.h"
#include "AR/Common/Thread.h"
#include "VIO/features/IVIOMapping.h"
#include "VIO/trackers/MapperBridge.h"
#include "VIO/trackers/PostTrackCopy.h"

#include <cstdint>

namespace VIO {

class MapperBridge::PostTrackHandler : public AR::Common::Thread {
public:
    // Not owned. The thread is started by the owner.
    explicit PostTrackHandler(IVIOMapping* mapping);
    ~PostTrackHandler() override;

    // Copies the frame into the slot and wakes the thread; false when the slot
    // was full (a frame waits or the mapping side is busy) and the frame was
    // dropped, so the caller keeps what it would have handed over.
    bool process(const IVIOMapping::Attr_PostTrack_In& in);

protected:
    void work() override;

private:
    PostTrackCopy copy;
    IVIOMapping* mapping;
    // Full while a frame waits or is being processed, and until the thread
    // first waits. Guarded by the lock; the copies belong to the thread while
    // it is full.
    bool slotFull = true;
    AR::Common::Condition condition;
    AR::Common::Mutex lock;
};

}  // namespace VIO

#endif
