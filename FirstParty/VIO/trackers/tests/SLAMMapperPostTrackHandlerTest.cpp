// The default tracker's post-track thread: its start-up line, the keyframe's
// pyramid clones kept for later frames, a camera thread that waits while the
// bridge is busy (nothing dropped), and destruction during a post-track.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PostTrackRecording.h"
#include "VIO/trackers/SLAMMapperPostTrackHandler.h"
#include "VkTest/BoundedWait.h"
#include "VkTest/LogCapture.h"
#include "zorb_host.h"

using namespace VIO;
using PostTrackTest::Frame;
using PostTrackTest::RecordingMapping;
using PostTrackTest::Seen;

namespace {

typedef SLAMMapper::PostTrackHandler Handler;

// A thread of the handler's priority that notes the value it starts with.
class Probe : public AR::Common::Thread {
public:
    // It takes the same default priority the handler is expected to have, so both threads start
    // from an equal value.
    Probe() : AR::Common::Thread(AR_THREAD_PRIORITY_DEFAULT) {}
    // The -1 remains if work() never runs, and the lower bound checked in the test then fails.
    std::atomic<int> priority{-1};

protected:
    void work() override { priority.store(getPriorityValue()); }
};

}  // namespace

// The expected priority is measured on a probe thread rather than written as a constant, since the
// value can depend on the host. If the probe reads 5, the handler's line has to end in 3.
TEST(SLAMMapperPostTrackHandlerTest, TheThreadStartsTwoBelowItsPriority) {
    Probe probe;
    ASSERT_TRUE(probe.start());
    probe.waitUntilStopped();
    // At least 2 is needed for the subtraction below to stay non-negative.
    ASSERT_GE(probe.priority.load(), 2);
    VkTest::LogCapture log;
    RecordingMapping mapping;
    std::unique_ptr<Handler> handler(new Handler(&mapping));
    ASSERT_TRUE(handler->start());
    const std::string line =
        "INFO: SLAMMapper::PostTrackHandler::work()  started.  priority: " + std::to_string(probe.priority.load() - 2);
    // The handler's own thread writes the line at some time after start() returns, so the test
    // polls for it within a limit.
    EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return log.countEnding(line) == 1; })) << line;
    handler.reset();
}

TEST(SLAMMapperPostTrackHandlerTest, LaterFramesSeeTheKeyframesPyramidClones) {
    RecordingMapping mapping;
    std::unique_ptr<Handler> handler(new Handler(&mapping));
    ASSERT_TRUE(handler->start());
    Frame keyframe(7, true);
    keyframe.record.mapFeaturesRebuilt = true;
    // The address of the caller's own pixels is noted before the hand-over, which gives the
    // mapping side something to compare with when it tells a copy from the original.
    mapping.sourcePixels = keyframe.pyramids.getImgPyramid(0).level(0).pixels();
    handler->process(keyframe.record);
    // The caller's storage may change at once.
    keyframe.imu.clear();
    keyframe.results.frameTimestamp = -1;
    Frame plain(8, false);
    plain.record.imuReset = true;
    handler->process(plain.record);
    Frame another(9, false);
    handler->process(another.record);
    mapping.waitFinished(3);
    handler.reset();

    const std::vector<Seen> seen = mapping.seenSoFar();
    ASSERT_EQ(3u, seen.size());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(7u + i, seen[i].frameCount);
        EXPECT_EQ(i == 0, seen[i].isKeyframe);
        EXPECT_EQ(i == 1, seen[i].imuReset);
        // Frame 7 still reports 7000 although the caller's timestamp was overwritten with -1 after
        // process(), so the record was copied at the hand-over.
        EXPECT_EQ(int64_t(7000 + 1000 * i), seen[i].frameTimestamp);
        EXPECT_EQ(2u, seen[i].imuSamples);
        EXPECT_EQ(int32_t(107 + i), seen[i].firstSliceId);
        // The keyframe's pixels, copied, also with the frames that brought none.
        EXPECT_EQ(1u, seen[i].pyramids);
        EXPECT_EQ(99, seen[i].pyramidPixel);
        EXPECT_TRUE(seen[i].pyramidIsACopy);
    }
}

TEST(SLAMMapperPostTrackHandlerTest, TheCameraThreadWaitsWhileTheBridgeIsBusyAndNothingIsDropped) {
    RecordingMapping mapping;
    std::unique_ptr<Handler> handler(new Handler(&mapping));
    // A frame handed over before the thread runs waits for it.
    Frame early(1, false);
    handler->process(early.record);
    ASSERT_TRUE(handler->start());
    mapping.waitFinished(1);

    // From here the next call into the bridge stays inside until release(), which keeps the
    // post-track thread busy for as long as the test needs.
    mapping.hold();
    Frame a(2, false);
    handler->process(a.record);
    mapping.waitInside();
    Frame b(3, false);
    Frame c(4, false);
    std::atomic<int> returned(0);
    // A plain int is enough: the camera thread writes it and the test reads it only after join().
    int finishedWhenBReturned = -1;
    // The baseline is taken before the camera thread exists. Taken later, it could already include
    // that thread's wait, and the growth looked for below would never show.
    const uint32_t blocked = zorb_host_blocked_threads();
    std::thread camera([&] {
        handler->process(b.record);
        finishedWhenBReturned = mapping.finishedCount();
        returned.store(1);
        handler->process(c.record);
        returned.store(2);
    });
    // The camera waits for the handler's lock, which the held call keeps.
    EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return zorb_host_blocked_threads() > blocked; }));
    EXPECT_EQ(0, returned.load());
    mapping.release();
    camera.join();
    // Frames 1 and 2 must be finished by then. The count can already be 3, because the handler may
    // complete frame 3 before the camera thread reads it.
    EXPECT_GE(finishedWhenBReturned, 2);
    mapping.waitFinished(4);
    EXPECT_EQ(4u, handler->getNumProcessed());
    handler.reset();
    const std::vector<Seen> seen = mapping.seenSoFar();
    ASSERT_EQ(4u, seen.size());
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(uint32_t(i + 1), seen[i].frameCount) << i;
}

// Destroying the handler has to wait for the running bridge call, since that call still uses the
// mapping and the record.
TEST(SLAMMapperPostTrackHandlerTest, DestructionDuringAPostTrackReturnsAfterIt) {
    RecordingMapping mapping;
    std::unique_ptr<Handler> handler(new Handler(&mapping));
    ASSERT_TRUE(handler->start());
    // Held before the hand-over, so the post-track cannot finish before the owner thread starts
    // the destruction.
    mapping.hold();
    Frame a(1, false);
    handler->process(a.record);
    mapping.waitInside();
    std::atomic<bool> destroyed(false);
    int finishedWhenDestroyed = -1;
    const uint32_t blocked = zorb_host_blocked_threads();
    std::thread owner([&] {
        handler.reset();
        // Read straight after reset() returns: a 0 here would mean that the destructor had not
        // waited for the held call.
        finishedWhenDestroyed = mapping.finishedCount();
        destroyed.store(true);
    });
    EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return zorb_host_blocked_threads() > blocked; }));
    EXPECT_FALSE(destroyed.load());
    mapping.release();
    owner.join();
    EXPECT_EQ(1, finishedWhenDestroyed);
}
