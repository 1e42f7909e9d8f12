#include "VIO/trackers/MapperBridgePostTrackHandler.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

namespace VIO {

MapperBridge::PostTrackHandler::PostTrackHandler(IVIOMapping* mappingBridge)
    : AR::Common::Thread(AR_THREAD_PRIORITY_DEFAULT), mapping(mappingBridge) {
    setName("MprPostTrkHdlr");
}

MapperBridge::PostTrackHandler::~PostTrackHandler() {
    lock.lock();
    leave();
    condition.signal();
    lock.unlock();
    waitUntilStopped();
}

bool MapperBridge::PostTrackHandler::process(const IVIOMapping::Attr_PostTrack_In& in) {
    lock.lock();
    if (slotFull) {
        lock.unlock();
        return false;
    }
    slotFull = true;
    copy.copyFrom(in);
    condition.signal();
    lock.unlock();
    return true;
}

void MapperBridge::PostTrackHandler::work() {
    const int priority = getPriorityValue() - 2;
    if (priority >= 0) setPriorityValue(unsigned(priority));
    AR_LOG_INFO("MapperBridge::PostTrackHandler::work()  started.  priority: %d", priority);
    for (;;) {
        lock.lock();
        slotFull = false;
        while (!exitASAP() && !slotFull) condition.wait(lock);
        if (exitASAP()) {
            lock.unlock();
            return;
        }
        const IVIOMapping::Attr_PostTrack_In in = copy.record();
        // The slot stays full, so process leaves the copies alone while the
        // mapping side reads them; without the lock a frame offered meanwhile
        // is dropped at once instead of waiting out the whole postTrack.
        lock.unlock();
        mapping->postTrack(in);
    }
}

}  // namespace VIO
