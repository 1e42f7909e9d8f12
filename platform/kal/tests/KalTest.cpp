#include "kal.h"
#include "kal_capture.h"

#include <gtest/gtest.h>

TEST(Kal, DebugLinesReachTheSinkWithTheirOrigin) {
    KalLogCapture capture;
    KAL_debug(2, "unit.c", 42, "plain 100% text");
    KAL_debug_v2(1, "other.c", 7, "value %d of %s", 3, "x");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_EQ(lines[0].file, "unit.c");
    EXPECT_EQ(lines[0].line, 42);
    EXPECT_EQ(lines[0].text, "plain 100% text");
    EXPECT_EQ(lines[1].text, "value 3 of x");
}

TEST(Kal, PinnedClockIsReportedAndReleased) {
    kal_host_set_time_us(3725000000ull);
    EXPECT_EQ(KAL_perf_get_time_us(), 3725000000ull);
    EXPECT_EQ(KAL_perf_get_pcycles(), 3725000000000ull);
    kal_host_use_real_time();
    const uint64_t a = KAL_perf_get_time_us();
    const uint64_t b = KAL_perf_get_time_us();
    EXPECT_LE(a, b);
    EXPECT_LT(b, 3725000000ull);
}

TEST(Kal, RuntimeLinesFollowTheRuntimeLevel) {
    KalLogCapture capture;
    KAL_debug_runtime(1, "rt.c", 9, "%s:value=%d", "routine", 5);
    kal_host_set_runtime_level(2);
    KAL_debug_runtime(1, "rt.c", 10, "dropped");
    KAL_debug_runtime(2, "rt.c", 11, "kept");
    kal_host_set_runtime_level(0);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[0].file, "rt.c");
    EXPECT_EQ(lines[0].line, 9);
    EXPECT_EQ(lines[0].text, "routine:value=5");
    EXPECT_EQ(lines[1].text, "kept");
}

TEST(Kal, DspDomainIsReported) {
    EXPECT_EQ(KAL_get_dsp_domain(), 0);
    kal_host_set_dsp_domain(3);
    EXPECT_EQ(KAL_get_dsp_domain(), 3);
    kal_host_set_dsp_domain(0);
}
