#include "VIO/MapperBridgePostTrackHandler.h"

#include "VkTest/BoundedWait.h"
#include "VkTest/ImuSample.h"
#include "zorb_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace VIO;

namespace {

typedef MapperBridge::PostTrackHandler Handler;

// What the mapping side saw of one hand-over.
struct Seen {
    bool isKeyframe;
    bool imuReset;
    float ratio;
    int64_t frameTimestamp;
    uint32_t sliceFeatures;
    int32_t firstSliceId;
    uint32_t imuSamples;
    int64_t firstImuStamp;
    uint32_t frameIds;
    uint32_t frameCount;
    uint32_t pyramids;
    int pyramidPixel;
    bool pyramidIsACopy;
};

// Records each postTrack; can hold a call until released.
class RecordingMapping : public IVIOMapping {
public:
    bool init(const Attr_Init_In&, const FullStereoCameraCalibration&) override { return true; }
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
        s.sliceFeatures = (*in.featureData)[0].sliceFeatures.size();
        s.firstSliceId = s.sliceFeatures ? (*in.featureData)[0].sliceFeatures[0].id : -1;
        s.imuSamples = in.imuMeasurements->size();
        s.firstImuStamp = s.imuSamples ? (*in.imuMeasurements)[0].timestamp : -1;
        s.frameIds = in.frameIds->size();
        s.frameCount = in.frameCount;
        s.pyramids = in.pyramids->numImgPyramids();
        s.pyramidPixel = s.pyramids ? in.pyramids->getImgPyramid(0).level(0).pixels()[0] : -1;
        s.pyramidIsACopy = s.pyramids && in.pyramids->getImgPyramid(0).level(0).pixels() != sourcePixels;
        std::unique_lock<std::mutex> guard(mutex);
        seen.push_back(s);
        inside = true;
        changed.notify_all();
        changed.wait(guard, [this] { return !holding; });
        inside = false;
        ++finished;
        changed.notify_all();
    }

    void hold() {
        std::lock_guard<std::mutex> guard(mutex);
        holding = true;
    }
    void release() {
        std::lock_guard<std::mutex> guard(mutex);
        holding = false;
        changed.notify_all();
    }
    void waitInside() {
        std::unique_lock<std::mutex> guard(mutex);
        changed.wait(guard, [this] { return inside; });
    }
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
        if (keyframe) pyramids = ImgPyramids::makeEmpty1CamImgPyramidForTesting();
        record.isKeyframe = keyframe;
        record.keyframeDistanceRatio = 0.5f;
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

// Offers the frame until the waiting thread takes it.
bool offerUntilTaken(Handler& handler, const Frame& frame) {
    for (int i = 0; i < 2000; ++i) {
        if (handler.process(frame.record)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace

TEST(MapperBridgePostTrackHandlerTest, AFrameBeforeTheThreadWaitsIsDropped) {
    RecordingMapping mapping;
    std::unique_ptr<Handler> handler(new Handler(&mapping));
    Frame first(1, false);
    EXPECT_FALSE(handler->process(first.record));
    ASSERT_TRUE(handler->start());
    Frame second(2, false);
    ASSERT_TRUE(offerUntilTaken(*handler, second));
    mapping.waitFinished(1);
    handler.reset();
    const std::vector<Seen> seen = mapping.seenSoFar();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].frameCount, 2u);
}

TEST(MapperBridgePostTrackHandlerTest, TheMappingSideGetsCopiesAndTheKeyframePyramidsStay) {
    RecordingMapping mapping;
    std::unique_ptr<Handler> handler(new Handler(&mapping));
    ASSERT_TRUE(handler->start());

    Frame keyframe(7, true);
    mapping.sourcePixels = keyframe.pyramids.getImgPyramid(0).level(0).pixels();
    ASSERT_TRUE(offerUntilTaken(*handler, keyframe));
    // The caller's storage may change at once.
    keyframe.imu.clear();
    (*keyframe.features)[0].sliceFeatures.clear();
    keyframe.results.frameTimestamp = -1;
    mapping.waitFinished(1);

    Frame plain(8, false);
    plain.record.imuReset = true;
    ASSERT_TRUE(offerUntilTaken(*handler, plain));
    mapping.waitFinished(2);
    handler.reset();

    const std::vector<Seen> seen = mapping.seenSoFar();
    ASSERT_EQ(seen.size(), 2u);
    struct Expected {
        bool keyframe;
        bool imuReset;
        int64_t stamp;
        int32_t sliceId;
        int64_t firstImu;
    } expected[] = {{true, false, 7000, 107, 7000}, {false, true, 8000, 108, 8000}};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(seen[i].isKeyframe, expected[i].keyframe);
        EXPECT_EQ(seen[i].imuReset, expected[i].imuReset);
        EXPECT_EQ(seen[i].ratio, 0.5f);
        EXPECT_EQ(seen[i].frameTimestamp, expected[i].stamp);
        EXPECT_EQ(seen[i].sliceFeatures, 1u);
        EXPECT_EQ(seen[i].firstSliceId, expected[i].sliceId);
        EXPECT_EQ(seen[i].imuSamples, 2u);
        EXPECT_EQ(seen[i].firstImuStamp, expected[i].firstImu);
        EXPECT_EQ(seen[i].frameIds, 1u);
        // The keyframe's pixels, copied, also with the frame that brought none.
        EXPECT_EQ(seen[i].pyramids, 1u);
        EXPECT_EQ(seen[i].pyramidPixel, 99);
        EXPECT_TRUE(seen[i].pyramidIsACopy);
    }
}

TEST(MapperBridgePostTrackHandlerTest, AFrameOfferedDuringASlowPostTrackWaitsForIt) {
    RecordingMapping mapping;
    std::unique_ptr<Handler> handler(new Handler(&mapping));
    ASSERT_TRUE(handler->start());
    mapping.hold();
    Frame a(1, false);
    ASSERT_TRUE(offerUntilTaken(*handler, a));
    mapping.waitInside();

    Frame b(2, false);
    bool taken = false;
    int finishedWhenReturned = -1;
    const uint32_t blocked = zorb_host_blocked_threads();
    std::thread camera([&] {
        taken = handler->process(b.record);
        finishedWhenReturned = mapping.finishedCount();
    });
    // The camera waits for the handler's lock, which the held call keeps.
    EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit,
                                          [&] { return zorb_host_blocked_threads() > blocked; }));
    mapping.release();
    camera.join();
    // Not before the held call ended; b itself may be done by the time it is read.
    EXPECT_GE(finishedWhenReturned, 1);
    // Whether b won the lock before the thread emptied the slot is a race;
    // either way it is handled whole.
    mapping.waitFinished(taken ? 2 : 1);
    handler.reset();
    const std::vector<Seen> seen = mapping.seenSoFar();
    ASSERT_EQ(seen.size(), taken ? 2u : 1u);
    if (taken) {
        EXPECT_EQ(seen[1].frameCount, 2u);
    }
}

TEST(MapperBridgePostTrackHandlerTest, DestructionStopsAWaitingThreadAndWaitsForARunningPostTrack) {
    {
        RecordingMapping mapping;
        std::unique_ptr<Handler> handler(new Handler(&mapping));
        ASSERT_TRUE(handler->start());
        Frame a(1, false);
        ASSERT_TRUE(offerUntilTaken(*handler, a));
        mapping.waitFinished(1);
        const auto begin = std::chrono::steady_clock::now();
        handler.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
    }
    RecordingMapping mapping;
    std::unique_ptr<Handler> handler(new Handler(&mapping));
    ASSERT_TRUE(handler->start());
    mapping.hold();
    Frame a(1, false);
    ASSERT_TRUE(offerUntilTaken(*handler, a));
    mapping.waitInside();
    int finishedWhenDestroyed = -1;
    const uint32_t blocked = zorb_host_blocked_threads();
    std::thread owner([&] {
        handler.reset();
        finishedWhenDestroyed = mapping.finishedCount();
    });
    // The destructor waits for the handler's lock, which the held call keeps.
    EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit,
                                          [&] { return zorb_host_blocked_threads() > blocked; }));
    mapping.release();
    owner.join();
    EXPECT_EQ(finishedWhenDestroyed, 1);
}
