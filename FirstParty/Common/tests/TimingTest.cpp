/*
 * Checks the section timer on a clock that moves when the test sets it, and then the clock
 * readings in their various units. The timer keeps two values apart: passing false reads the
 * duration stored by the last endSection(), and passing true reads the time since the open
 * beginSection(). Copies carry the stored duration but not the open section.
 */
#include "AR/Common/Time.h"
#include "AR/Common/Timing.h"

#include "VkTest/PinnedClock.h"
#include "arError.h"
#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using AR::Common::Time;
using AR::Common::Timing;

// Logged for an endSection() without an open section and also for reading the running time without
// one.
const char* const kNotStarted = "arTimingEndSection: Cannot stop if it was not started";

TEST(Timing, EndSectionStoresTheLastSection) {
    VkTest::PinnedClock clock(10000);
    Timing timing;
    EXPECT_EQ(0u, timing.getDurationMicroSeconds(false));
    timing.beginSection(true);
    clock.set(13000);
    // 13000 - 10000 = 3000 microseconds, which the next two getters give as 3 ms and 0.003 s.
    EXPECT_EQ(3000u, timing.getDurationMicroSeconds(true));
    EXPECT_FLOAT_EQ(3.0f, timing.getDurationMilliseconds(true));
    EXPECT_FLOAT_EQ(0.003f, timing.getDuration(true));
    // Reading the running time stores nothing; the stored duration stays 0 until endSection().
    EXPECT_EQ(0u, timing.getDurationMicroSeconds(false));
    timing.endSection();
    EXPECT_EQ(3000u, timing.getDurationMicroSeconds(false));
    EXPECT_FLOAT_EQ(3.0f, timing.getDurationMilliseconds(false));
    EXPECT_FLOAT_EQ(0.003f, timing.getDuration(false));

    // A new section without reset keeps the old duration until it ends, then replaces it.
    timing.beginSection(false);
    clock.set(14000);
    EXPECT_FLOAT_EQ(3.0f, timing.getDurationMilliseconds(false));
    // The section began at 13000, so 1000 microseconds have passed, while the stored 3 ms is still
    // there to read.
    EXPECT_FLOAT_EQ(1.0f, timing.getDurationMilliseconds(true));
    timing.endSection();
    EXPECT_FLOAT_EQ(1.0f, timing.getDurationMilliseconds(false));

    timing.beginSection(true);
    // Passing true to beginSection() clears the stored duration at once, before the section ends.
    EXPECT_FLOAT_EQ(0.0f, timing.getDurationMilliseconds(false));
    timing.endSection();
    timing.reset();
    EXPECT_EQ(0u, timing.getDurationMicroSeconds(false));
}

TEST(Timing, BeginSectionRestartsARunningSection) {
    VkTest::PinnedClock clock(0);
    Timing timing;
    timing.beginSection(true);
    clock.set(5000);
    // Beginning again moves the start to 5000 without an error, so the end at 7000 gives 2000, not
    // 7000.
    timing.beginSection(false);
    clock.set(7000);
    timing.endSection();
    EXPECT_EQ(2000u, timing.getDurationMicroSeconds(false));
}

TEST(Timing, EndingTwiceFailsAndKeepsTheDuration) {
    VkTest::PinnedClock clock(0);
    Timing timing;
    timing.beginSection(true);
    clock.set(3000);
    timing.endSection();
    VkTest::KalLogCapture capture;
    // The clock moves on so that a wrongly accepted second stop would show up as 9000 instead of
    // 3000.
    clock.set(9000);
    timing.endSection();
    EXPECT_EQ(5u, arGetError());
    EXPECT_EQ(3000u, timing.getDurationMicroSeconds(false));
    EXPECT_EQ(0u, timing.getDurationMicroSeconds(true));
    EXPECT_EQ(0.0f, timing.getDuration(true));
    // One text comes from the second endSection() and one from each of the two running reads after
    // it.
    EXPECT_EQ(std::vector<std::string>(3, kNotStarted), capture.texts());
}

TEST(Timing, CopiesTakeTheDurationOnly) {
    VkTest::PinnedClock clock(0);
    Timing running;
    running.beginSection(true);
    clock.set(2000);
    running.endSection();
    // From here the timer holds both a stored 2000 and an open section begun at 2000, so a copy
    // shows which of the two it takes.
    running.beginSection(false);

    Timing copy(running);
    EXPECT_EQ(2000u, copy.getDurationMicroSeconds(false));
    VkTest::KalLogCapture capture;
    // The copy has no open section, so the running read gives 0 and logs.
    EXPECT_EQ(0u, copy.getDurationMicroSeconds(true));
    EXPECT_EQ(std::vector<std::string>{kNotStarted}, capture.texts());

    Timing assigned;
    assigned = running;
    EXPECT_EQ(2000u, assigned.getDurationMicroSeconds(false));
    const Timing& same = assigned;  // a second name for the self-assignment
    assigned = same;
    EXPECT_EQ(2000u, assigned.getDurationMicroSeconds(false));
    // The running state of the target stays as it was.
    clock.set(2500);
    EXPECT_EQ(500u, running.getDurationMicroSeconds(true));
    // Assigning a fresh timer overwrites the stored duration with 0, but the open section goes on
    // and still reads 2500 - 2000 = 500.
    running = Timing();
    EXPECT_EQ(0u, running.getDurationMicroSeconds(false));
    EXPECT_EQ(500u, running.getDurationMicroSeconds(true));
}

TEST(Time, ReadingsInEveryUnit) {
    VkTest::PinnedClock clock(3725123456ull);
    EXPECT_DOUBLE_EQ(3725.123456, Time::getTime());
    // Whole milliseconds drop the remaining 456 microseconds, which the time stamp below keeps as
    // a fraction.
    EXPECT_EQ(3725123u, Time::getTimeMS());
    EXPECT_EQ(3725123456ull, Time::getTimeMicroSeconds());
    EXPECT_EQ(3725123456000ull, Time::getTimeNanoSeconds());
    EXPECT_EQ(0, Time::getTimeZone());
    EXPECT_DOUBLE_EQ(3725123.456, AR::Common::TimeStamp::current().getAsMilliseconds());
}

TEST(Time, MillisecondReadingsAgreeOnTheRunningClock) {
    const double fromStamp = AR::Common::TimeStamp::current().getAsMilliseconds();
    const double fromTime = static_cast<double>(Time::getTimeMS());
    // getTimeMS() drops a fraction of just under 1 ms at most, while the clock may move on between
    // the two reads; the tolerance has to cover both.
    EXPECT_NEAR(fromStamp, fromTime, 1.0);
}

TEST(Time, GMTTimeStringIsEmpty) {
    VkTest::KalLogCapture capture;
    arGetError();
    // The call is not implemented here: it gives an empty string, sets error 6 and logs once.
    EXPECT_STREQ("", Time::getGMTTimeString().c_str());
    EXPECT_EQ(6u, arGetError());
    EXPECT_EQ(std::vector<std::string>{"arTimeGetGMTDateTime: Not implemented for Tessel."}, capture.texts());
}

}  // namespace
