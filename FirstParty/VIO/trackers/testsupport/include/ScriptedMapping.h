// A mapping side of the mapper clients' tests: it hands out the exchange
// blocks, publishes what the test puts into them, answers the mapper's
// condition as the test sets it and records each postTrack.
#ifndef VIO_TESTS_SCRIPTEDMAPPING_H
#define VIO_TESTS_SCRIPTEDMAPPING_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "AR/Math/SO3.h"
#include "VIO/features/FeatureDataVIOtoSLAM.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/features/IVIOMapping.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/features/SLAMMapperData.h"

namespace ScriptedTest {

using namespace VIO;

// Three seconds; published map points carry this stamp in their frame id.
const int64_t kStampNs = 3000000000ll;
const AR::Common::TimeStamp kStamp = AR::Common::TimeStamp::fromNanoSeconds(uint64_t(kStampNs));
const float kWidth = 640.0f;
const float kHeight = 480.0f;

// A 640 x 480 pinhole camera without distortion, centred.
inline IntrinsicCamera pinhole(float focal) {
    IntrinsicCamera camera;
    // The principal point is (320, 240). With focal 320 the image edge lies at 320 / 320 = 1,
    // which is 45 degrees to each side.
    camera.set(IntrinsicCamera::Vec2(kWidth, kHeight), IntrinsicCamera::Vec2(focal, focal),
               IntrinsicCamera::Vec2(kWidth / 2.0f, kHeight / 2.0f), IntrinsicCamera::Vec8(0, 0, 0, 0, 0, 0, 0, 0),
               false);
    camera.initialize();
    return camera;
}

// Two of them, the second 0.1 m along x.
inline FullStereoCameraCalibration stereoRig(float focal) {
    FullStereoCameraCalibration cameras;
    cameras.push_back(FullCamera(pinhole(focal), SE3Pose(), 0));
    // The translation is the negated camera position: a point at x = 0.1 before camera 0 has x = 0
    // in the second camera. With focal 320 and depth 2 the two images differ by 320 * 0.1 / 2 = 16
    // pixels.
    cameras.push_back(FullCamera(pinhole(focal), SE3Pose(AR::Math::SO3<float>(), V3(-0.1f, 0.0f, 0.0f)), 1));
    return cameras;
}

// What the mapping side saw of one hand-over.
struct Seen {
    bool isKeyframe;
    bool mapFeaturesRebuilt;
    bool imuReset;
    uint32_t frameCount;
    std::vector<int64_t> imuStamps;
    uint32_t frameIds;
    uint32_t pyramids;
    // Kept to compare addresses with the set the test expects; it does not keep the pyramids
    // alive.
    const ImgPyramids* pyramidSet;
    // Copies of the slice features of camera 0 alone; empty when there was no camera record.
    std::vector<VIOSliceFeatureData> slices;
    float keyframeDistanceRatio;
    std::thread::id thread;
    // Per camera record: the list sizes.
    struct Lists {
        uint32_t in, out, tracked, failed, relocated, sumMapPointObservations;
    };
    std::vector<Lists> lists;
};

// The test mapping bridge: hands out the exchange blocks, publishes what the
// test puts into them and records each postTrack.
class ScriptedMapping : public IVIOMapping {
public:
    bool init(const Attr_Init_In& in, const FullStereoCameraCalibration&) override {
        initRecord = in;
        // Counted whether or not initResult lets the call succeed.
        ++initCalls;
        return initResult;
    }
    SLAMMapperData* allocMapperDataMemory() override {
        // A refused request is not counted, so the alloc and free counters can still be compared
        // for balance.
        if (refuseMapperData) return nullptr;
        ++mapperDataAllocs;
        // The caller owns the block and returns it through freeMapPointDataMemory; data is the
        // test's view of the latest one. It is not cleared on free, so use it only between the two
        // calls.
        data = new SLAMMapperData();
        return data;
    }
    void freeMapPointDataMemory(SLAMMapperData* block) override {
        // Returning null is allowed and leaves the counter alone, matching a refused allocation.
        if (!block) return;
        ++mapperDataFrees;
        delete block;
    }
    FeatureDataVIOtoSLAMVector* allocFeatureDataMemory() override {
        if (refuseFeatureData) return nullptr;
        ++featureDataAllocs;
        return new FeatureDataVIOtoSLAMVector();
    }
    void freeFeatureDataMemory(FeatureDataVIOtoSLAMVector* block) override {
        if (!block) return;
        ++featureDataFrees;
        delete block;
    }
    void getMapperCondition(const Attr_GetMapperCondition_In& in, Attr_GetMapperCondition_Out& out) override {
        conditionPose = in.pose;
        // The pose is recorded even when no answer is given; out then keeps the values the caller
        // put in.
        if (!answer) return;
        out.processFrame = processFrame;
        out.mapperIdle = mapperIdle;
        out.mappingStarted = mappingStarted;
        out.keyframeDistance = keyframeDistance;
        out.keyframeAngle = keyframeAngle;
        // A request to reset the map is answered with false even while the test has
        // sourceMapInitialized set.
        out.sourceMapInitialized = sourceMapInitialized && !in.shouldResetMap;
    }
    void postTrack(const Attr_PostTrack_In& in) override {
        Seen s;
        s.isKeyframe = in.isKeyframe;
        s.mapFeaturesRebuilt = in.mapFeaturesRebuilt;
        s.imuReset = in.imuReset;
        s.frameCount = in.frameCount;
        for (uint32_t i = 0; i < in.imuMeasurements->size(); ++i)
            s.imuStamps.push_back((*in.imuMeasurements)[i].timestamp);
        s.frameIds = in.frameIds->size();
        s.pyramids = in.pyramids->numImgPyramids();
        s.pyramidSet = in.pyramids;
        if (in.featureData->size() > 0) {
            const FeatureDataVIOtoSLAM& first = (*in.featureData)[0];
            for (uint32_t i = 0; i < first.sliceFeatures.size(); ++i) s.slices.push_back(first.sliceFeatures[i]);
        }
        s.keyframeDistanceRatio = in.keyframeDistanceRatio;
        s.thread = std::this_thread::get_id();
        for (uint32_t c = 0; c < in.featureData->size(); ++c) {
            const FeatureDataVIOtoSLAM& r = (*in.featureData)[c];
            // Filled by position, so the order here must match the declaration order in Lists. A
            // stereo hand-over adds two entries.
            s.lists.push_back(Seen::Lists{r.inFeatures.size(), r.outFeatures.size(), r.trackedFeatures.size(),
                                          r.failedFeatures.size(), r.relocatedFeatures.size(),
                                          r.sumMapPointObservations});
        }
        // The record is complete before the lock is taken; the mutex covers just the list shared
        // with the test's thread.
        std::lock_guard<std::mutex> guard(mutex);
        seen.push_back(s);
        changed.notify_all();
    }

    // Writes n map points with ids firstId, firstId + 2, ... at offset and publishes them.
    void publishMapPoints(int32_t offset, uint32_t n, int firstId, uint32_t observations = 3) {
        // Needs a block from allocMapperDataMemory, room for offset + n points, and an even
        // firstId, since the last id is stored as the largest even one. With firstId 10 and n 3
        // the ids are 10, 12 and 14, and the maximum is 14.
        for (uint32_t i = 0; i < n; ++i) {
            SLAMMapPointData& p = data->mapPointsData[uint32_t(offset) + i];
            p = SLAMMapPointData();
            p.id = uint32_t(firstId + 2 * int(i));
            // Points lie 0.1 m apart at depth 2, so i = 3 is at x = 0.3. The measurement does not
            // follow: each point gets the image centre, where normalised (0, 0) and pixel (320,
            // 240) are the same ray for pinhole().
            p.pos3D = V3(0.1f * float(i), 0.0f, 2.0f);
            p.measurement = PointWithCov(FrameId(kStamp, 0));
            p.measurement.cam = V2(0.0f, 0.0f);
            p.measurement.pix = V2(kWidth / 2.0f, kHeight / 2.0f);
            p.numBundleAdjustedObservations = observations;
        }
        // Offset and size come after the points they announce. An n of 0 publishes an empty range
        // and sets the maximum to firstId - 2.
        data->mapPointsDataOffset = offset;
        data->mapPointsDataSize = n;
        data->maxEvenMapPointId = firstId + 2 * int(n - 1);
    }

    std::vector<Seen> seenSoFar() {
        std::lock_guard<std::mutex> guard(mutex);
        return seen;
    }
    void waitSeen(size_t n) {
        std::unique_lock<std::mutex> guard(mutex);
        // Gives up silently after 20 seconds so that a missing hand-over cannot hang the test; the
        // caller must check the size of seenSoFar afterwards.
        changed.wait_for(guard, std::chrono::seconds(20), [this, n] { return seen.size() >= n; });
    }

    Attr_Init_In initRecord;
    int initCalls = 0;
    bool initResult = true;
    bool refuseMapperData = false;
    bool refuseFeatureData = false;
    int mapperDataAllocs = 0, mapperDataFrees = 0, featureDataAllocs = 0, featureDataFrees = 0;
    SLAMMapperData* data = nullptr;
    SE3Pose conditionPose;

    // These answers are read without the mutex, so set them while no client thread is asking for
    // the condition.
    bool answer = true;
    bool processFrame = true;
    bool mapperIdle = true;
    bool mappingStarted = true;
    float keyframeDistance = 0.0f;
    float keyframeAngle = 0.0f;
    bool sourceMapInitialized = false;

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Seen> seen;
};

}  // namespace ScriptedTest

#endif
