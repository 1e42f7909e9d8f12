// The thread "MprPostTrkHdlr" of the default tracker's mapper client: it runs
// the bridge's postTrack on copies of one frame's hand-over, so that the
// camera thread only copies. One slot, and nothing is dropped: a hand-over
// made while the bridge is still busy waits for that frame to finish.
#ifndef VIO_SLAMMAPPERPOSTTRACKHANDLER_H
#define VIO_SLAMMAPPERPOSTTRACKHANDLER_H

#include <cstdint>

#include "AR/Common/Condition.h"
#include "AR/Common/Mutex.h"
#include "AR/Common/Thread.h"
#include "VIO/features/IVIOMapping.h"
#include "VIO/trackers/PostTrackCopy.h"
#include "VIO/trackers/SLAMMapper.h"

namespace VIO {

class SLAMMapper::PostTrackHandler : public AR::Common::Thread {
public:
    // Not owned. The owner starts the thread.
    explicit PostTrackHandler(IVIOMapping* mapping);
    // Waits for a running post-track, stops and joins the thread.
    ~PostTrackHandler() override;

    // Copies the frame and wakes the thread; waits while the bridge works on
    // the previous frame, or while a frame handed over before has not been
    // taken yet.
    void process(const IVIOMapping::Attr_PostTrack_In& in);

    // Frames the bridge has been handed; for the tests.
    uint32_t getNumProcessed();

protected:
    void work() override;

private:
    PostTrackCopy copy;
    IVIOMapping* mVIOMapping;
    // A frame waits in the slot, not yet taken by the thread.
    bool pending;
    uint32_t numProcessed;
    // Signalled by a hand-over, by the thread taking a frame, and at shutdown.
    AR::Common::Condition condition;
    // Held by the thread for the whole of the bridge's postTrack.
    AR::Common::Mutex mutex;
};

}  // namespace VIO

#endif
