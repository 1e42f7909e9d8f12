// A mapping side of the tests' own (and the benchmarks'): it owns the two
// exchange blocks, publishes map points in the mapper-data block as the
// mapping side does and records each hand-over.
#ifndef VIO_TESTS_TESTMAPPING_H
#define VIO_TESTS_TESTMAPPING_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "VIO/features/IVIOMapping.h"
#include "VIO/features/Results.h"
#include "VIO/features/SLAMMapperData.h"
#include "VkTest/BoundedWait.h"

namespace Tracker3_5Test {

// One hand-over as the mapping side saw it.
struct PostTrackRecord {
    uint32_t frameCount;
    bool isKeyframe;
    bool imuReset;
    uint32_t numImuSamples;
    uint32_t numSliceFeatures;  // camera 0
    int64_t frameTimestamp;
};

class TestMapping : public VIO::IVIOMapping {
public:
    // Room for the hand-overs of a benchmark's run: recording one allocates nothing.
    TestMapping() { records.reserve(4096); }

    bool failMapperData = false;
    bool failInit = false;
    bool mappingStarted = false;
    bool sourceMapInitialized = false;
    // A slow mapping side.
    int postTrackDelayMs = 0;
    std::atomic<int> inits{0};

    bool init(const Attr_Init_In& in, const VIO::FullStereoCameraCalibration&) override {
        ++inits;
        initIn = in;
        return !failInit;
    }
    VIO::SLAMMapperData* allocMapperDataMemory() override { return failMapperData ? nullptr : &data; }
    void freeMapPointDataMemory(VIO::SLAMMapperData*) override {}
    VIO::FeatureDataVIOtoSLAMVector* allocFeatureDataMemory() override { return &features; }
    void freeFeatureDataMemory(VIO::FeatureDataVIOtoSLAMVector*) override {}
    void getMapperCondition(const Attr_GetMapperCondition_In&, Attr_GetMapperCondition_Out& out) override {
        out.mapperIdle = true;
        out.mappingStarted = mappingStarted;
        out.sourceMapInitialized = sourceMapInitialized;
    }
    // Runs on the post-track thread.
    void postTrack(const Attr_PostTrack_In& in) override {
        if (postTrackDelayMs > 0) VkTest::pause(std::chrono::milliseconds(postTrackDelayMs));
        PostTrackRecord r;
        r.frameCount = in.frameCount;
        r.isKeyframe = in.isKeyframe;
        r.imuReset = in.imuReset;
        r.numImuSamples = in.imuMeasurements ? in.imuMeasurements->size() : 0;
        r.numSliceFeatures =
            in.featureData && in.featureData->size() > 0 ? (*in.featureData)[0].sliceFeatures.size() : 0;
        r.frameTimestamp = in.results ? in.results->frameTimestamp : -1;
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back(r);
    }

    // Publishes the points into the half not published last, as the mapping side does.
    void publish(const std::vector<VIO::SLAMMapPointData>& points, int32_t loopClosureRevision = 0) {
        const int32_t offset = data.mapPointsDataOffset == 0 ? int32_t(VIO::SLAMMapperData::MAP_POINT_HALF) : 0;
        const uint32_t n = uint32_t(std::min<size_t>(points.size(), VIO::SLAMMapperData::MAP_POINT_HALF));
        for (uint32_t i = 0; i < n; ++i) data.mapPointsData[uint32_t(offset) + i] = points[i];
        data.mapPointsDataSize = n;
        data.loopClosureRevision = loopClosureRevision;
        data.mapPointsDataOffset = offset;
    }

    std::vector<PostTrackRecord> takeRecords() {
        std::lock_guard<std::mutex> lock(mutex);
        return records;
    }

    Attr_Init_In initIn;
    VIO::SLAMMapperData data;
    VIO::FeatureDataVIOtoSLAMVector features;

private:
    std::mutex mutex;
    std::vector<PostTrackRecord> records;
};

}  // namespace Tracker3_5Test

#endif
