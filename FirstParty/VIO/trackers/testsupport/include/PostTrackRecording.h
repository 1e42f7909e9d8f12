// Test support of the post-track threads: a mapping side that records what
// each postTrack saw (and can hold a call until released), and one frame's
// hand-over with storage the test owns.
#ifndef VIO_TESTS_POSTTRACKRECORDING_H
#define VIO_TESTS_POSTTRACKRECORDING_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "VIO/features/IVIOMapping.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/features/Results.h"
#include "VkTest/ImuSample.h"

namespace PostTrackTest {

using namespace VIO;

// What the mapping side saw of one hand-over.
struct Seen {
    bool isKeyframe;
    bool imuReset;
    float ratio;
    int64_t frameTimestamp;
    uint32_t sliceFeatures;
    // -1 when the hand-over carried no slice features.
    int32_t firstSliceId;
    uint32_t imuSamples;
    int64_t firstImuStamp;
    uint32_t frameIds;
    uint32_t frameCount;
    uint32_t pyramids;
    // First byte of level 0 of the first pyramid, or -1 without pyramids; a byte is 0 to 255, so
    // the two cannot be confused.
    int pyramidPixel;
    bool pyramidIsACopy;
    std::thread::id thread;
};

// Records each postTrack; can hold a call until released.
class RecordingMapping : public IVIOMapping {
public:
    bool init(const Attr_Init_In&, const FullStereoCameraCalibration&) override { return true; }
    // Neither exchange block is provided, so this class suits tests that call postTrack with
    // records of their own, such as Frame's.
    SLAMMapperData* allocMapperDataMemory() override { return nullptr; }
    void freeMapPointDataMemory(SLAMMapperData*) override {}
    FeatureDataVIOtoSLAMVector* allocFeatureDataMemory() override { return nullptr; }
    void freeFeatureDataMemory(FeatureDataVIOtoSLAMVector*) override {}
    void getMapperCondition(const Attr_GetMapperCondition_In&, Attr_GetMapperCondition_Out&) override {}

    void postTrack(const Attr_PostTrack_In& in) override {
        Seen s;
        s.isKeyframe = in.isKeyframe;
        s.imuReset = in.imuReset;
        s.ratio = in.keyframeDistanceRatio;
        s.frameTimestamp = in.results->frameTimestamp;
        // Needs at least one camera record in featureData and non-null pointers in the record;
        // Frame supplies both.
        s.sliceFeatures = (*in.featureData)[0].sliceFeatures.size();
        s.firstSliceId = s.sliceFeatures ? (*in.featureData)[0].sliceFeatures[0].id : -1;
        s.imuSamples = in.imuMeasurements->size();
        s.firstImuStamp = s.imuSamples ? (*in.imuMeasurements)[0].timestamp : -1;
        s.frameIds = in.frameIds->size();
        s.frameCount = in.frameCount;
        s.pyramids = in.pyramids->numImgPyramids();
        s.pyramidPixel = s.pyramids ? in.pyramids->getImgPyramid(0).level(0).pixels()[0] : -1;
        // Compares addresses, not contents. While sourcePixels is null, any pyramid with pixels
        // counts as a copy, so the test sets it before the hand-over.
        s.pyramidIsACopy = s.pyramids && in.pyramids->getImgPyramid(0).level(0).pixels() != sourcePixels;
        s.thread = std::this_thread::get_id();
        std::unique_lock<std::mutex> guard(mutex);
        // Stored before the possible hold, so seenSoFar already includes a call that is still
        // being held.
        seen.push_back(s);
        inside = true;
        changed.notify_all();
        // Waiting gives up the mutex, which lets the test call release, seenSoFar or finishedCount
        // during a hold. Without a hold the condition is true at once and the mutex stays locked
        // through to the end.
        changed.wait(guard, [this] { return !holding; });
        inside = false;
        ++finished;
        changed.notify_all();
    }

    // Takes effect for calls that reach the wait from now on. A call just released stays inside if
    // hold comes again before it has woken.
    void hold() {
        std::lock_guard<std::mutex> guard(mutex);
        holding = true;
    }
    void release() {
        std::lock_guard<std::mutex> guard(mutex);
        holding = false;
        changed.notify_all();
    }
    // Call hold first: without it, inside is set and cleared under one lock and this wait never
    // sees it true. There is no timeout.
    void waitInside() {
        std::unique_lock<std::mutex> guard(mutex);
        changed.wait(guard, [this] { return inside; });
    }
    // n is the total since construction, not a number of further calls: after three finished
    // calls, waitFinished(2) returns immediately and waitFinished(4) waits for one more.
    void waitFinished(int n) {
        std::unique_lock<std::mutex> guard(mutex);
        changed.wait(guard, [this, n] { return finished >= n; });
    }
    int finishedCount() {
        std::lock_guard<std::mutex> guard(mutex);
        return finished;
    }
    std::vector<Seen> seenSoFar() {
        std::lock_guard<std::mutex> guard(mutex);
        return seen;
    }

    const unsigned char* sourcePixels = nullptr;

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Seen> seen;
    bool holding = false;
    bool inside = false;
    int finished = 0;
};

// One frame's hand-over with storage the test owns.
struct Frame {
    // Everything derives from number, so a record can be traced to its frame: number 3 gives frame
    // timestamp 3000, slice id 103, IMU stamps 3000 and 3001, and frame count 3. The cast to 64
    // bits comes before the multiplication, so large numbers do not wrap.
    explicit Frame(uint32_t number, bool keyframe) : features(new FeatureDataVIOtoSLAMVector()) {
        results.frameTimestamp = int64_t(number) * 1000;
        features->resize(1);
        VIOSliceFeatureData slice;
        slice.id = int32_t(number) + 100;
        (*features)[0].sliceFeatures.push_back(slice);
        for (int i = 0; i < 2; ++i) {
            imu.push_back(VkTest::imuSample(int64_t(number) * 1000 + i, AR::Common::SENSOR_ACCELEROMETER));
        }
        ids.push_back(FrameId(AR::Common::TimeStamp::fromNanoSeconds(number), 0));
        // Other frames keep a default-constructed pyramid set.
        if (keyframe) pyramids = ImgPyramids::makeEmpty1CamImgPyramidForTesting();
        record.isKeyframe = keyframe;
        record.keyframeDistanceRatio = 0.5f;
        // The record points into this object, so the Frame must stay alive and in place while the
        // record is in use; a moved Frame's record would still point at the old members.
        record.results = &results;
        record.featureData = features.get();
        record.imuMeasurements = &imu;
        record.frameIds = &ids;
        record.pyramids = &pyramids;
        record.frameCount = number;
    }

    Results results;
    std::unique_ptr<FeatureDataVIOtoSLAMVector> features;
    IMUSampleVector imu;
    FrameIdVector ids;
    ImgPyramids pyramids;
    IVIOMapping::Attr_PostTrack_In record;
};

}  // namespace PostTrackTest

#endif
