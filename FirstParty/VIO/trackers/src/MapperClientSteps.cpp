/*
 * Holds the steps a client of IVIOMapping takes around the mapper: building its init input,
 * exchanging the shared records, asking for its condition and reading what it has published. Map
 * points and anchors are published as an offset and a size within fixed lists, and both are
 * checked here before use. rebuildSliceFeatures() then turns the map points into slice features on
 * several threads.
 */
#include "VIO/trackers/MapperClientSteps.h"

#include <algorithm>
#include <atomic>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/WorkerPool.h"

namespace VIO {

IVIOMapping::Attr_Init_In mappingInitInput(const SensorFusionParameters& params, const AR::Common::ConfigNode* config) {
    IVIOMapping::Attr_Init_In in;
    in.pixelNoiseVariance = params.Measurementnoise.varPixelNoise;
    // The detector needs one level more than it detects on, and there is at least one level. With
    // 4 tracking and 4 detection levels the result is 5.
    in.numPyramidLevels =
        uint32_t(std::max({params.Tracker.numTrackingLevels, params.Keypointdetector.numDetectionLevels + 1, 1}));
    in.config = config;
    return in;
}

bool takeExchangeRecords(IVIOMapping& mapping, SLAMMapperData*& mapperData, FeatureDataVIOtoSLAMVector*& featureData,
                         const char* noMapperData, const char* noFeatureData) {
    mapping.freeMapPointDataMemory(mapperData);
    mapping.freeFeatureDataMemory(featureData);
    // Both records are given back before new ones are taken. Clearing this pointer as well means
    // that a failure of the first allocation leaves both null, with no pointer to freed memory.
    featureData = nullptr;
    mapperData = mapping.allocMapperDataMemory();
    if (!mapperData) {
        AR_LOG_ERROR("%s", noMapperData);
        AR::Common::logError("mapperData", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    featureData = mapping.allocFeatureDataMemory();
    if (!featureData) {
        AR_LOG_ERROR("%s", noFeatureData);
        return false;
    }
    return true;
}

IVIOMapping::Attr_GetMapperCondition_Out queryMapperCondition(IVIOMapping& mapping, const Results& results,
                                                              SLAMMapperData* mapperData) {
    IVIOMapping::Attr_GetMapperCondition_In in;
    in.pose = results.cameraPose.inverse();
    in.shouldResetMap = results.shouldResetMap;
    IVIOMapping::Attr_GetMapperCondition_Out out;
    out.mapperData = mapperData;
    mapping.getMapperCondition(in, out);
    return out;
}

uint32_t publishedMapPointCount(const SLAMMapperData& data) {
    const int32_t start = data.mapPointsDataOffset;
    if (start == SLAMMapperData::NONE_PUBLISHED) return 0;
    const uint32_t capacity = data.mapPointsData.size();
    const uint32_t n = data.mapPointsDataSize;
    // A publication is a contiguous run inside the list.
    if (start < 0 || uint32_t(start) > capacity || n > capacity - uint32_t(start)) {
        AR::Common::logError("mapPointsDataOffset+mapPointsDataSize<=capacity", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
        return start < 0 || uint32_t(start) > capacity ? 0 : capacity - uint32_t(start);
    }
    return n;
}

uint32_t rebuildSliceFeatures(AR::Common::Vector<SliceFeature>& features, const SLAMMapPointData* points, uint32_t n,
                              uint32_t numCameras, uint32_t workers, const char* failureMessage) {
    if (n == 0 || !points) return 0;
    if (features.size() < n) {
        AR::Common::logError("block!=0 && index<numItems", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        n = features.size();
    }
    SliceFeature* slice = features.begin();
    std::atomic<uint32_t> next(0);
    std::atomic<uint32_t> refused(0);
    const auto job = [&](int) {
        for (;;) {
            // The shared counter gives each index to exactly one worker, so the slots need no
            // lock. Relaxed order is enough because the counter only has to hand out distinct
            // numbers.
            const uint32_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= n) return;
            slice[i].clear();
            if (!slice[i].init(numCameras, points[i])) {
                refused.fetch_add(1, std::memory_order_relaxed);
                AR_LOG_ERROR("%s", failureMessage);
                AR::Common::logError("false", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            }
        }
    };
    AR::Common::WorkerPoolPool::Scoped pool = AR::Common::WorkerPoolPool::get().getScopedRealPool();
    // The job refers to locals of this function, so the dispatch must not return before the
    // workers are done.
    pool->realDispatch(job, 1, workers);
    return refused.load();
}

AR::Common::ArrayView<const AnchorPoint> publishedAnchors(const SLAMMapperData& data) {
    const int32_t start = data.anchorDataOffset;
    const uint32_t count = data.anchorDataSize;
    const uint32_t capacity = data.anchorData.size();
    // Unlike map points, a run of anchors that does not fit is dropped whole and not shortened.
    if (start < 0 || count == 0 || uint32_t(start) >= capacity || count > capacity - uint32_t(start))
        return AR::Common::ArrayView<const AnchorPoint>();
    return AR::Common::ArrayView<const AnchorPoint>(&data.anchorData[uint32_t(start)], count);
}

TrackerInterface::AnchorList toAnchorList(const AR::Common::ArrayView<const AnchorPoint>& anchors) {
    TrackerInterface::AnchorList list;
    for (uint32_t i = 0; i < anchors.size(); ++i) {
        const AnchorPoint& a = anchors[i];
        TrackerInterface::AnchorEntry e;
        e.id = int32_t(a.id);
        e.revision = int32_t(a.revision);
        for (size_t r = 0; r < 3; ++r) {
            // The rotation is stored row by row: row 1, column 2 goes to index 5.
            for (size_t c = 0; c < 3; ++c) e.rotation[r * 3 + c] = a.pose.rotation().getItem(r, c);
            e.translation[r] = a.pose.translation().getItem(r);
        }
        list.push_back(e);
    }
    return list;
}

}  // namespace VIO
