#include "VIO/MapperBridgePostTrackHandler.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

namespace VIO {

MapperBridge::PostTrackHandler::PostTrackHandler(IVIOMapping* mappingBridge)
    : AR::Common::Thread(AR_THREAD_PRIORITY_DEFAULT), mapping(mappingBridge) {
    frameIds.resize(2);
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
    mapFeaturesRebuilt = in.mapFeaturesRebuilt;
    isKeyframe = in.isKeyframe;
    keyframeDistanceRatio = in.keyframeDistanceRatio;
    if (in.results) results = *in.results;
    if (in.featureData) {
        featureData.resize(in.featureData->size());
        for (uint32_t i = 0; i < in.featureData->size(); ++i) featureData[i] = (*in.featureData)[i];
    } else {
        featureData.clear();
    }
    imuReset = in.imuReset;
    if (in.imuMeasurements) {
        imuMeasurements = *in.imuMeasurements;
    } else {
        imuMeasurements.clear();
    }
    if (in.frameIds) {
        frameIds.resize(in.frameIds->size());
        for (uint32_t i = 0; i < in.frameIds->size(); ++i) frameIds[i] = (*in.frameIds)[i];
    } else {
        frameIds.clear();
    }
    frameCount = in.frameCount;

    // Only keyframes bring pyramids; the copy keeps the last keyframe's.
    if (in.pyramids && in.pyramids->numImgPyramids() > 0) {
        const uint32_t n = in.pyramids->numImgPyramids();
        if (pyramids.numImgPyramids() != n) pyramids.setup(int(n));
        for (uint32_t i = 0; i < n; ++i) {
            AR_ASSERT(i < pyramids.numImgPyramids());
            if (i >= pyramids.numImgPyramids()) break;
            const ImgPyramids::PyramidPtr& source = in.pyramids->getImgPyramidPtr(int(i));
            AR_ASSERT(source.get() != nullptr);
            if (source.get() == nullptr) continue;
            pyramids.getImgPyramidPtr(int(i))->clone(*source);
        }
    }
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
        IVIOMapping::Attr_PostTrack_In in;
        in.mapFeaturesRebuilt = mapFeaturesRebuilt;
        in.isKeyframe = isKeyframe;
        in.keyframeDistanceRatio = keyframeDistanceRatio;
        in.results = &results;
        in.featureData = &featureData;
        in.imuReset = imuReset;
        in.imuMeasurements = &imuMeasurements;
        in.frameIds = &frameIds;
        in.pyramids = &pyramids;
        in.frameCount = frameCount;
        // The lock is held so the copies cannot change under the mapping side.
        mapping->postTrack(in);
        lock.unlock();
    }
}

}  // namespace VIO
