#include "VIO/trackers/SLAMMapperPostTrackHandler.h"

#include "AR/Common/Logger.h"

namespace VIO {

SLAMMapper::PostTrackHandler::PostTrackHandler(IVIOMapping* mapping)
    : AR::Common::Thread(AR_THREAD_PRIORITY_DEFAULT), mVIOMapping(mapping), pending(false), numProcessed(0) {
    setName("MprPostTrkHdlr");
}

SLAMMapper::PostTrackHandler::~PostTrackHandler() {
    mutex.lock();
    leave();
    condition.signal();
    mutex.unlock();
    waitUntilStopped();
}

void SLAMMapper::PostTrackHandler::process(const IVIOMapping::Attr_PostTrack_In& in) {
    mutex.lock();
    // The slot holds one frame: the previous one is taken first.
    while (pending && !exitASAP()) condition.wait(mutex);
    copy.copyFrom(in);
    pending = true;
    condition.signal();
    mutex.unlock();
}

uint32_t SLAMMapper::PostTrackHandler::getNumProcessed() {
    mutex.lock();
    const uint32_t n = numProcessed;
    mutex.unlock();
    return n;
}

void SLAMMapper::PostTrackHandler::work() {
    const int priority = getPriorityValue() - 2;
    if (priority >= 0) setPriorityValue(unsigned(priority));
    AR_LOG_INFO("SLAMMapper::PostTrackHandler::work()  started.  priority: %d", priority);
    for (;;) {
        mutex.lock();
        while (!pending && !exitASAP()) condition.wait(mutex);
        if (exitASAP()) {
            mutex.unlock();
            return;
        }
        IVIOMapping::Attr_PostTrack_In in = copy.record();
        in.mapFeaturesRebuilt = false;
        pending = false;
        // A camera thread waiting for the slot now waits for the lock.
        condition.signal();
        // Under the lock: the copies do not change while the bridge reads them.
        mVIOMapping->postTrack(in);
        ++numProcessed;
        mutex.unlock();
    }
}

}  // namespace VIO
