// The frame clock: the start, the advance and the non-increasing times.
#include <gtest/gtest.h>

#include "VIO/common/FrameTime.h"
#include "VkTest/LogCapture.h"

namespace {

const char* const kNotIncreasing = "FrameTime::newFrameUpdate: Time is not increasing.";

TEST(FrameTimeTest, FreshClockHasNoFrame) {
    const VIO::FrameTime clock;
    EXPECT_EQ(-1, clock.mFrameIdx);
    EXPECT_EQ(0, clock.mFrameTime);
    EXPECT_EQ(0, clock.mFrameDeltaTime);
    EXPECT_EQ(0, clock.mFirstFrameTime);
    EXPECT_FALSE(clock.mFirstFrameTimeSet);
}

TEST(FrameTimeTest, AdvanceCases) {
    struct Case {
        const char* name;
        bool setFirst;   // setFirstFrameTime(start) before the updates
        int64_t start;
        int64_t updates[3];
        int numUpdates;
        int index;
        int64_t interval;
        int errors;
    };
    // setFirstFrameTime puts the index at 0, so one update after it gives 1, while a fresh clock
    // goes from -1 to 0. The first update may repeat the start time without an error. A fresh
    // clock measures from time 0, so an update to 5000 gives an interval of 5000, and an update to
    // 0 counts as not increasing.
    const Case cases[] = {
        {"first time then the same time", true, 1000, {1000}, 1, 1, 0, 0},
        {"fresh clock", false, 0, {5000}, 1, 0, 5000, 0},
        {"fresh clock at time 0", false, 0, {0}, 1, 0, 0, 1},
        {"equal time at index 3", true, 100, {100, 200, 300}, 3, 3, 100, 0},
        {"steady 33 ms", true, 0, {0, 33000000, 66000000}, 3, 3, 33000000, 0},
    };
    for (const Case& c : cases) {
        VkTest::LogCapture log;
        VIO::FrameTime clock;
        if (c.setFirst) clock.setFirstFrameTime(c.start);
        for (int i = 0; i < c.numUpdates; ++i) clock.newFrameUpdate(c.updates[i]);
        EXPECT_EQ(c.index, clock.mFrameIdx) << c.name;
        EXPECT_EQ(c.interval, clock.mFrameDeltaTime) << c.name;
        EXPECT_EQ(c.updates[c.numUpdates - 1], clock.mFrameTime) << c.name;
        EXPECT_EQ(c.errors, log.count(kNotIncreasing)) << c.name;
        EXPECT_EQ(c.errors, log.asserts("0")) << c.name;
    }
}

TEST(FrameTimeTest, NonIncreasingTimeIsReportedAndAccepted) {
    VIO::FrameTime clock;
    clock.setFirstFrameTime(100);
    clock.newFrameUpdate(100);
    clock.newFrameUpdate(200);
    clock.newFrameUpdate(300);
    ASSERT_EQ(3, clock.mFrameIdx);
    // The capture opens only now, so the counts below cover just the bad updates. The message is
    // built before the clock advances: it names index 3, although the index is 4 after the call.
    VkTest::LogCapture log;
    clock.newFrameUpdate(300);
    EXPECT_EQ(4, clock.mFrameIdx);
    EXPECT_EQ(0, clock.mFrameDeltaTime);
    EXPECT_EQ(1, log.countEnding(
                     "ERROR: FrameTime::newFrameUpdate: Time is not increasing. This can happen if timestamps are "
                     "broken, or if we call predict 2x, or if stereo='true' is missing from the end of "
                     "Camera/MetaInfo.xml. mFrameIdx=3 newFrameTime=300 mFrameTime=300"));
    EXPECT_EQ(1, log.asserts("0"));
    // Going back from 300 to 250 still advances the index and stores a negative interval, so users
    // of mFrameDeltaTime can't assume it is at least 0.
    clock.newFrameUpdate(250);
    EXPECT_EQ(5, clock.mFrameIdx);
    EXPECT_EQ(-50, clock.mFrameDeltaTime);
    EXPECT_EQ(2, log.asserts("0"));
}

TEST(FrameTimeTest, SecondFirstTimeOnlyRestartsTheIndex) {
    VIO::FrameTime clock;
    clock.setFirstFrameTime(1000);
    clock.newFrameUpdate(2000);
    VkTest::LogCapture log;
    // The second call is reported and takes the index from 1 back to 0, but leaves the first time
    // at 1000 and the frame time at 2000.
    clock.setFirstFrameTime(5000);
    EXPECT_EQ(1, log.asserts("!mFirstFrameTimeSet"));
    EXPECT_EQ(0, clock.mFrameIdx);
    EXPECT_EQ(1000, clock.mFirstFrameTime);
    EXPECT_EQ(2000, clock.mFrameTime);

    // reset clears the flag as well as the index, so the next start time is accepted and adds no
    // assertion to the one already counted.
    clock.reset();
    EXPECT_EQ(-1, clock.mFrameIdx);
    EXPECT_FALSE(clock.mFirstFrameTimeSet);
    clock.setFirstFrameTime(7000);
    EXPECT_EQ(7000, clock.mFirstFrameTime);
    EXPECT_EQ(1, log.allAsserts());
}

}  // namespace
