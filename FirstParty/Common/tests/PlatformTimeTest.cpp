/*
 * Checks clock readings, timestamp conversions, local time and the timing sections. A PinnedClock
 * holds the time at a chosen number of microseconds, which makes the expected values exact.
 * Timestamps count nanoseconds, whereas the timing sections report microseconds. The failure tests
 * also compare the error code and log text, where error 4 stands for a null handle, 2 for a null
 * output and 5 for a section that is not running.
 */
#include "arError.h"
#include "arTime.h"

#include "VkTest/PinnedClock.h"
#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PlatformTime, ClockReadingsInEveryUnit) {
    // 3725123456 microseconds are 3725.123456 seconds, or 3725123456000 nanoseconds, and the
    // timestamp equals the nanosecond reading.
    VkTest::PinnedClock clock(3725123456ull);
    EXPECT_DOUBLE_EQ(3725.123456, arTimeGetSeconds());
    EXPECT_EQ(3725123456000ull, arTimeGetNanoSeconds());
    EXPECT_EQ(3725123456000ull, arTimeGetTimestamp());
    EXPECT_EQ(0, arTimeGetTimeZone());
}

TEST(PlatformTime, TimestampConversions) {
    struct Case {
        double seconds;
        int64_t timestamp;
    };
    // Fractions of a nanosecond are cut toward zero, not rounded: 2.9999999999 seconds are
    // 2999999999.9 nanoseconds and give 2999999999, and -1e-10 gives 0 rather than -1.
    const Case cases[] = {{1.5, 1500000000}, {-0.5, -500000000}, {0.0, 0}, {2.9999999999, 2999999999}, {-1e-10, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.timestamp, arTimeGetTimestampFromSeconds(c.seconds)) << c.seconds;
        EXPECT_DOUBLE_EQ(static_cast<double>(c.timestamp) / 1e9, arTimeGetSecondsFromTimestamp(c.timestamp));
    }
    EXPECT_EQ(123456789ull, arTimeGetTimestampFromNanoSeconds(123456789ull));
    // Nanoseconds and timestamps are the same unit, so the value passes through unchanged even
    // with all 64 bits set.
    EXPECT_EQ(0xFFFFFFFFFFFFFFFFull, arTimeGetNanoSecondsFromTimestamp(0xFFFFFFFFFFFFFFFFull));
}

TEST(PlatformTime, LocalTimeHasAFixedDateAndTheClocksTimeOfDay) {
    struct Case {
        uint64_t microseconds;
        uint32_t hour, minute, second;
    };
    // The time of day is the clock's whole seconds modulo 86400. 3725 seconds are 1:02:05, a
    // fraction of .999999 does not round up, and one day plus 61 seconds wraps to 0:01:01.
    const Case cases[] = {{0, 0, 0, 0},
                          {3725000000ull, 1, 2, 5},
                          {3725999999ull, 1, 2, 5},
                          {86399000000ull, 23, 59, 59},
                          {86400000000ull + 61000000ull, 0, 1, 1}};
    for (const Case& c : cases) {
        VkTest::PinnedClock clock(c.microseconds);
        // 99 is no valid hour, minute or second, so an output left unwritten shows up even where 0
        // is expected.
        uint32_t year = 0, month = 0, day = 0, hour = 99, minute = 99, second = 99;
        EXPECT_EQ(0, arTimeGetLocalTime(&year, &month, &day, &hour, &minute, &second));
        EXPECT_EQ(2015u, year);
        EXPECT_EQ(3u, month);
        EXPECT_EQ(12u, day);
        EXPECT_EQ(c.hour, hour) << c.microseconds;
        EXPECT_EQ(c.minute, minute) << c.microseconds;
        EXPECT_EQ(c.second, second) << c.microseconds;
    }
}

TEST(PlatformTime, GMTDateTimeIsNotAvailable) {
    VkTest::KalLogCapture capture;
    EXPECT_EQ(-1, arTimeGetGMTDateTime());
    EXPECT_EQ(6u, arGetError());
    EXPECT_EQ(std::vector<std::string>{"arTimeGetGMTDateTime: Not implemented for Tessel."}, capture.texts());
}

// Reading the elapsed time neither stops nor restarts the section. Every value counts from the
// begin at 1000, so the readings at 1750, 4000 and 5000 give 750, 3000 and 4000.
TEST(PlatformTiming, SectionsMeasureTheClock) {
    VkTest::PinnedClock clock(1000);
    _ARTimingInfo* timing = arTimingCreate();
    ASSERT_NE(nullptr, timing);
    EXPECT_EQ(0, arTimingBeginSection(timing));
    clock.set(1750);
    uint64_t elapsed = 0;
    EXPECT_EQ(0, arTimingGetElapsedTime(timing, &elapsed));
    EXPECT_EQ(750u, elapsed);
    clock.set(4000);
    EXPECT_EQ(0, arTimingGetElapsedTime(timing, &elapsed));
    EXPECT_EQ(3000u, elapsed);
    clock.set(5000);
    EXPECT_EQ(0, arTimingEndSection(timing, &elapsed));
    EXPECT_EQ(4000u, elapsed);
    EXPECT_EQ(0, arTimingDestroy(timing));
}

TEST(PlatformTiming, ReadingOrEndingAnIdleStopwatchFails) {
    _ARTimingInfo* timing = arTimingCreate();
    // An arbitrary start value, used to show that failed calls leave the output alone.
    uint64_t elapsed = 77;
    {
        VkTest::KalLogCapture capture;
        EXPECT_EQ(-1, arTimingEndSection(timing, &elapsed));
        EXPECT_EQ(5u, arGetError());
        EXPECT_EQ(-1, arTimingGetElapsedTime(timing, &elapsed));
        EXPECT_EQ(5u, arGetError());
        // Both functions log under the name arTimingEndSection, so the text alone does not tell
        // which one was called.
        EXPECT_EQ(std::vector<std::string>(2, "arTimingEndSection: Cannot stop if it was not started"),
                  capture.texts());
    }
    EXPECT_EQ(77u, elapsed);
    EXPECT_EQ(0, arTimingBeginSection(timing));
    EXPECT_EQ(0, arTimingEndSection(timing, &elapsed));
    // Ending a section makes the stopwatch idle again, so a second end fails just like one without
    // a begin.
    EXPECT_EQ(-1, arTimingEndSection(timing, &elapsed));
    EXPECT_EQ(5u, arGetError());
    arTimingDestroy(timing);
}

TEST(PlatformTiming, NullHandlesAndOutputs) {
    _ARTimingInfo* timing = arTimingCreate();
    // The section must be running, or the cases with a null output could fail with error 5 instead
    // of 2.
    arTimingBeginSection(timing);
    uint64_t elapsed = 0;
    struct Case {
        // Both functions have this signature, so one table can drive them through a pointer.
        int (*call)(_ARTimingInfo*, uint64_t*);
        _ARTimingInfo* timing;
        uint64_t* out;
        uint32_t error;
        const char* message;
    };
    const Case cases[] = {
        {arTimingEndSection, nullptr, &elapsed, 4, "arTimingEndSection: Invalid timing handle"},
        {arTimingEndSection, timing, nullptr, 2, "arTimingEndSection: Invalid duration parameter"},
        {arTimingGetElapsedTime, nullptr, &elapsed, 4, "arTimingEndSection: Invalid timing handle"},
        {arTimingGetElapsedTime, timing, nullptr, 2, "arTimingEndSection: Invalid duration parameter"},
    };
    for (const Case& c : cases) {
        VkTest::KalLogCapture capture;
        EXPECT_EQ(-1, c.call(c.timing, c.out));
        EXPECT_EQ(c.error, arGetError());
        EXPECT_EQ(std::vector<std::string>{c.message}, capture.texts());
    }
    // A failed end leaves the section running.
    EXPECT_EQ(0, arTimingEndSection(timing, &elapsed));

    VkTest::KalLogCapture capture;
    EXPECT_EQ(-1, arTimingBeginSection(nullptr));
    EXPECT_EQ(4u, arGetError());
    EXPECT_EQ(-1, arTimingDestroy(nullptr));
    EXPECT_EQ(4u, arGetError());
    const std::vector<std::string> expected = {"arTimingBeginSection: timingHandle is NULL", "Invalid timing handle"};
    EXPECT_EQ(expected, capture.texts());
    arTimingDestroy(timing);
}

}  // namespace
