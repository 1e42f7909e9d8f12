/*
 * Pins how a time stamp converts its 64-bit nanosecond count, how stamps compare, and how they
 * relate to the clock and the startup time. The sign needs care: nanosecond and millisecond
 * readings take the count as unsigned, while seconds and comparisons take it as signed. The test
 * of the current time pins the clock, which counts microseconds, so its expected counts are exact.
 */
#include "AR/Common/TimeStamp.h"

#include "AR/Common/Time.h"
#include "VkTest/PinnedClock.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using AR::Common::Time;
using AR::Common::TimeStamp;

TEST(TimeStamp, SecondsConversions) {
    struct Case {
        double seconds;
        int64_t count;
    };
    // 3725.000001 has no exact binary form, yet the count must come out at the full 3725000001000.
    const Case cases[] = {{1.5, 1500000000}, {-0.5, -500000000}, {0.0, 0}, {3725.000001, 3725000001000}};
    for (const Case& c : cases) {
        const TimeStamp stamp = TimeStamp::fromSeconds(c.seconds);
        // The cast turns -500000000 into 2^64 - 500000000, which is how the unsigned getter
        // returns it.
        EXPECT_EQ(static_cast<uint64_t>(c.count), stamp.getAsNanoSeconds()) << c.seconds;
        EXPECT_DOUBLE_EQ(static_cast<double>(c.count) / 1e9, stamp.getAsSeconds()) << c.seconds;
        TimeStamp set;
        set.setAsSeconds(c.seconds);
        EXPECT_EQ(stamp, set);
    }
    EXPECT_DOUBLE_EQ(-0.5, TimeStamp::fromSeconds(-0.5).getAsSeconds());
}

TEST(TimeStamp, NanosecondsAndMilliseconds) {
    const TimeStamp stamp = TimeStamp::fromNanoSeconds(1234567890123ull);
    EXPECT_EQ(1234567890123ull, stamp.getAsNanoSeconds());
    EXPECT_DOUBLE_EQ(1234567.890123, stamp.getAsMilliseconds());
    TimeStamp set;
    set.setAsNanoSeconds(42);
    EXPECT_EQ(42u, set.getAsNanoSeconds());
    // Milliseconds take the count as unsigned.
    EXPECT_DOUBLE_EQ(18446744073709.551615, TimeStamp::fromSeconds(-1e-9).getAsMilliseconds());
}

TEST(TimeStamp, OrderTakesCountsAsSigned) {
    const TimeStamp negative = TimeStamp::fromSeconds(-1.0);
    const TimeStamp zero = TimeStamp::fromNanoSeconds(0);
    const TimeStamp positive = TimeStamp::fromSeconds(1.0);
    // Compared as unsigned, the count of -1 s would be close to 2^64 and sort last.
    EXPECT_TRUE(negative < zero);
    EXPECT_TRUE(zero < positive);
    EXPECT_TRUE(positive > negative);
    EXPECT_TRUE(negative <= negative);
    EXPECT_TRUE(positive >= zero);
    EXPECT_FALSE(positive < negative);
    EXPECT_TRUE(zero != positive);
}

TEST(TimeStamp, CurrentReadsTheClock) {
    VkTest::PinnedClock clock(3725000123ull);
    // 3725000123 microseconds times 1000 gives the nanosecond count.
    EXPECT_EQ(3725000123000ull, TimeStamp::current().getAsNanoSeconds());
    TimeStamp stamp;
    clock.set(7);
    stamp.setCurrent();
    EXPECT_EQ(7000u, stamp.getAsNanoSeconds());
}

TEST(TimeStamp, SecondsSinceStartup) {
    EXPECT_DOUBLE_EQ(0.0, Time::getStartupTimeStamp().getAsSecondsSinceAppStartup());
    EXPECT_DOUBLE_EQ(Time::getStartupTime(), Time::getStartupTimeStamp().getAsSeconds());
    const TimeStamp now = TimeStamp::current();
    EXPECT_GE(now.getAsSecondsSinceAppStartup(), 0.0);
    // The tolerance covers rounding, since the two sides may subtract in a different order.
    EXPECT_NEAR(now.getAsSeconds() - Time::getStartupTime(), now.getAsSecondsSinceAppStartup(), 1e-9);
    // Stamps older than the load are negative.
    const TimeStamp before = TimeStamp::fromNanoSeconds(Time::getStartupTimeStamp().getAsNanoSeconds() - 2000000000ull);
    // The stamp lies 2000000000 ns before startup, hence -2 seconds.
    EXPECT_NEAR(-2.0, before.getAsSecondsSinceAppStartup(), 1e-9);
}

}  // namespace
