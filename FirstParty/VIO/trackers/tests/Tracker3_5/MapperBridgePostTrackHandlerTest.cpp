/*
 * Runs the post-track handler's own thread against a recording mapping side. The handler has a
 * single slot: process() hands a frame over if the thread is waiting for one, and otherwise
 * refuses it at once without queueing it. A frame that is taken is copied, so the caller may reuse
 * its storage while the mapping side works. Tests start the handler, offer frames until one is
 * taken, wait for the recording to finish, then destroy the handler, which joins the thread,
 * before reading what was seen.
 */
#include "VIO/trackers/MapperBridgePostTrackHandler.h"

#include "PostTrackRecording.h"
#include "VkTest/BoundedWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace VIO;

namespace {

using PostTrackTest::Frame;
using PostTrackTest::RecordingMapping;
using PostTrackTest::Seen;
typedef MapperBridge::PostTrackHandler Handler;

// Offers the frame until the waiting thread takes it.
bool offerUntilTaken(Handler& handler, const Frame& frame) {
    // A refused frame is not kept by the handler, so offering the same record again cannot deliver
    // it twice. False means that no offer succeeded within the limit.
    return VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return handler.process(frame.record); });
}

}  // namespace

TEST(MapperBridgePostTrackHandlerTest, AFrameBeforeTheThreadWaitsIsDropped) {
    // Declared before the handler and so destroyed after it, because the handler's thread calls
    // into the mapping.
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
    // Frame 1 was refused and is gone; starting the thread later does not bring it back.
    EXPECT_EQ(seen[0].frameCount, 2u);
}

TEST(MapperBridgePostTrackHandlerTest, TheMappingSideGetsCopiesAndTheKeyframePyramidsStay) {
    RecordingMapping mapping;
    std::unique_ptr<Handler> handler(new Handler(&mapping));
    ASSERT_TRUE(handler->start());

    Frame keyframe(7, true);
    // The recording compares this address with the one it receives, which is how it can tell a
    // copy from the caller's own pixels.
    mapping.sourcePixels = keyframe.pyramids.getImgPyramid(0).level(0).pixels();
    ASSERT_TRUE(offerUntilTaken(*handler, keyframe));
    // The caller's storage may change at once.
    keyframe.imu.clear();
    (*keyframe.features)[0].sliceFeatures.clear();
    // The expected stamp below is still 7000, so neither this change nor the cleared lists may
    // reach the mapping side.
    keyframe.results.frameTimestamp = -1;
    mapping.waitFinished(1);

    Frame plain(8, false);
    plain.record.imuReset = true;
    ASSERT_TRUE(offerUntilTaken(*handler, plain));
    mapping.waitFinished(2);
    handler.reset();

    const std::vector<Seen> seen = mapping.seenSoFar();
    ASSERT_EQ(seen.size(), 2u);
    // The values follow from the frame number n: stamp and first IMU stamp are n * 1000, the slice
    // id is n + 100, so frame 7 gives 7000 and 107.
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

TEST(MapperBridgePostTrackHandlerTest, AFrameOfferedDuringASlowPostTrackIsDroppedAtOnce) {
    RecordingMapping mapping;
    std::unique_ptr<Handler> handler(new Handler(&mapping));
    ASSERT_TRUE(handler->start());
    // Set before the offer, so that the thread is sure to stop inside the call; waitInside then
    // confirms that it has got there.
    mapping.hold();
    Frame a(1, false);
    ASSERT_TRUE(offerUntilTaken(*handler, a));
    mapping.waitInside();

    // The camera is not held up by the mapping side: b is refused while the
    // held call still runs.
    Frame b(2, false);
    // -1 means no answer yet, 0 refused, 1 taken. The offer runs on its own thread so that a
    // blocking process() fails the timed wait below, and does not hang the test before release().
    std::atomic<int> result(-1);
    std::thread camera([&] { result = handler->process(b.record) ? 1 : 0; });
    EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return result.load() != -1; }));
    // Still 0, so the refusal came while the first call was running and not after it.
    EXPECT_EQ(mapping.finishedCount(), 0);
    mapping.release();
    camera.join();
    EXPECT_EQ(result.load(), 0);

    // Once the held call is done the slot takes the next frame.
    mapping.waitFinished(1);
    Frame c(3, false);
    ASSERT_TRUE(offerUntilTaken(*handler, c));
    mapping.waitFinished(2);
    handler.reset();
    const std::vector<Seen> seen = mapping.seenSoFar();
    ASSERT_EQ(seen.size(), 2u);
    const uint32_t expected[] = {1, 3};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(seen[i].frameCount, expected[i]);
        EXPECT_EQ(seen[i].firstSliceId, int32_t(expected[i]) + 100);
        EXPECT_EQ(seen[i].firstImuStamp, int64_t(expected[i]) * 1000);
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
        // The thread is idle in its wait here; the destructor has to wake it, not sit out a long
        // timeout.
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
    // Destroying the handler blocks until the held call ends, so it needs a thread of its own
    // while this one releases the call.
    std::thread owner([&] {
        handler.reset();
        finishedWhenDestroyed = mapping.finishedCount();
    });
    // The destructor joins the thread, which is still in the held call.
    mapping.release();
    owner.join();
    // Had the destructor returned before the post-track was through, the count read after it could
    // still be 0.
    EXPECT_EQ(finishedWhenDestroyed, 1);
}
