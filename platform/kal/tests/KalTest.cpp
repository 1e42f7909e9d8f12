/*
 * Drives the KAL calls and compares what comes back, with the kal_host calls setting up the state
 * behind them. Log tests read delivered lines through a capture object, except one that redirects
 * file descriptor 2 to a temporary file. Clock, runtime log level, DSP domain, power requests and
 * per-process records outlive a single test, so tests clear or restore what they touch, and
 * several depend on that order. ASSERT guards steps whose failure would make the following lines
 * meaningless, such as indexing a list that is too short.
 */
#include "kal.h"
#include "VkTest/KalLogCapture.h"
#include "kal_host.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

TEST(Kal, DebugLinesReachTheSinkWithTheirOrigin) {
    VkTest::KalLogCapture capture;
    // The percent sign followed by a space and a "t" would be read as a conversion if this text
    // were used as a format; it has to arrive unchanged.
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

// Without a sink a line goes to stderr with its origin; a text that ends its
// own line (as the logger's texts do) gets no blank line after it.
TEST(Kal, StderrGetsOneLineEndPerLine) {
    // Text still buffered from before must go to the real stderr, not into the file compared
    // below.
    std::fflush(stderr);
    char path[] = "/tmp/kal_stderr_XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    // Keeps the original stderr reachable while descriptor 2 points at the file, so that it can be
    // put back.
    const int saved = dup(2);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(2, dup2(file, 2));
    KAL_debug(2, "unit.c", 42, "no line end");
    KAL_debug(1, "unit.c", 43, "AR WARNING: own line end\n");
    // An empty text still yields its origin and a line end.
    KAL_debug_v2(3, "other.c", 7, "%s", "");
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text(256, '\0');
    // Descriptor 2 shares its file offset with this one, so the offset stands after the written
    // text and a plain read would find nothing; pread starts at 0 regardless. The expected 77
    // bytes fit in the 256.
    const ssize_t n = pread(file, &text[0], text.size(), 0);
    close(file);
    unlink(path);
    ASSERT_GE(n, 0);
    text.resize(size_t(n));
    EXPECT_EQ("unit.c:42:2: no line end\nunit.c:43:1: AR WARNING: own line end\nother.c:7:3: \n", text);
}

// Short lines are formatted on the stack, longer ones on the heap: both arrive whole.
TEST(Kal, FormattedLinesOfAnyLengthArriveWhole) {
    VkTest::KalLogCapture capture;
    // The lengths straddle 512 bytes: 511 characters and their terminating zero fill exactly 512,
    // while 512 characters need 513.
    for (size_t length : {0u, 1u, 510u, 511u, 512u, 513u, 4000u}) {
        const std::string text(length, 'k');
        KAL_debug_v2(3, "long.c", 1, "%s", text.c_str());
        ASSERT_FALSE(capture.lines().empty());
        EXPECT_EQ(text, capture.lines().back().text) << length;
    }
    // One line per length, so the empty text counts as a line too.
    EXPECT_EQ(7u, capture.lines().size());
}

TEST(Kal, PinnedClockIsReportedAndReleased) {
    kal_host_set_time_us(3725000000ull);
    EXPECT_EQ(KAL_perf_get_time_us(), 3725000000ull);
    // The cycle count follows the pinned clock at 1000 cycles per microsecond.
    EXPECT_EQ(KAL_perf_get_pcycles(), 3725000000000ull);
    kal_host_use_real_time();
    const uint64_t a = KAL_perf_get_time_us();
    const uint64_t b = KAL_perf_get_time_us();
    // Equal values are allowed, since both reads can fall in the same microsecond.
    EXPECT_LE(a, b);
    EXPECT_LT(b, 3725000000ull);
}

TEST(Kal, RuntimeLinesFollowTheRuntimeLevel) {
    VkTest::KalLogCapture capture;
    kal_host_set_runtime_level(1);
    KAL_debug_runtime(1, "rt.c", 9, "%s:value=%d", "routine", 5);
    // The level is a lower bound: at 2, a line of level 1 is dropped and one of level 2 passes.
    kal_host_set_runtime_level(2);
    KAL_debug_runtime(1, "rt.c", 10, "dropped");
    KAL_debug_runtime(2, "rt.c", 11, "kept");
    kal_host_reset_runtime_level();
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[0].file, "rt.c");
    EXPECT_EQ(lines[0].line, 9);
    EXPECT_EQ(lines[0].text, "routine:value=5");
    EXPECT_EQ(lines[1].text, "kept");
}

TEST(Kal, RuntimeLevelComesFromTheEnvironment) {
    struct Case {
        const char* value;  // null: the variable is unset
        int firstWritten;   // lowest level written
    };
    // The whole value has to be a number that fits: "1x", "two" and the eleven-digit value fall
    // back to 2 like an unset variable, while "-1" is accepted.
    const Case cases[] = {
        {nullptr, 2}, {"", 2}, {"0", 0}, {"1", 1}, {"3", 3}, {"-1", -1}, {"two", 2}, {"1x", 2}, {"99999999999", 2},
    };
    for (const Case& c : cases) {
        if (c.value)
            setenv("KAL_HOST_LOG_LEVEL", c.value, 1);
        else
            unsetenv("KAL_HOST_LOG_LEVEL");
        // Must follow the change of the variable, because the reset is what makes the new value
        // take effect.
        kal_host_reset_runtime_level();
        VkTest::KalLogCapture capture;
        for (int level = -2; level <= 4; ++level) KAL_debug_runtime(level, "env.c", level, "level %d", level);
        const auto lines = capture.lines();
        ASSERT_FALSE(lines.empty()) << (c.value ? c.value : "unset");
        EXPECT_EQ(c.firstWritten, lines.front().level) << (c.value ? c.value : "unset");
        // Levels run up to 4, so a lowest level of 2 gives 4 - 2 + 1 = 3 lines and -1 gives 6.
        EXPECT_EQ(static_cast<size_t>(4 - c.firstWritten + 1), lines.size()) << (c.value ? c.value : "unset");
    }
    // Unset first, then reset; the other order would leave the last case's value in force for
    // later tests.
    unsetenv("KAL_HOST_LOG_LEVEL");
    kal_host_reset_runtime_level();
}

TEST(Kal, DroppedRuntimeLineIsNotFormatted) {
    VkTest::KalLogCapture capture;
    kal_host_reset_runtime_level();
    // %n stores the characters written so far: it shows whether formatting ran.
    int written = -1;
    KAL_debug_runtime(1, "fmt.c", 1, "abc%n", &written);
    EXPECT_EQ(-1, written);
    KAL_debug_runtime(2, "fmt.c", 2, "abc%n", &written);
    EXPECT_EQ(3, written);
    const auto lines = capture.lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("abc", lines[0].text);
}

TEST(Kal, DspDomainIsReported) {
    EXPECT_EQ(KAL_get_dsp_domain(), 0);
    kal_host_set_dsp_domain(3);
    EXPECT_EQ(KAL_get_dsp_domain(), 3);
    kal_host_set_dsp_domain(0);
}

TEST(Kal, PowerRequestsAreRecordedPerClient) {
    kal_host_power_clear();
    int clientA = 0;
    int clientB = 0;
    KAL_power_request_t vote{};
    vote.type = KAL_POWER_SET_DCVS_V2;
    vote.u.dcvs_v2.participation = 1;
    vote.u.dcvs_v2.target_corner = 4;
    KAL_power_request_t vector{};
    vector.type = KAL_POWER_SET_VECTOR_UNIT;
    vector.u.vector_unit.power_up = 1;
    EXPECT_EQ(0, KAL_power_set(&clientA, &vote));
    EXPECT_EQ(0, KAL_power_set(&clientA, &vector));
    // The same struct is reused for the second client. Reading 4 back for clientA below shows its
    // recorded vote did not change with it.
    vote.u.dcvs_v2.target_corner = 2;
    EXPECT_EQ(0, KAL_power_set(&clientB, &vote));
    EXPECT_EQ(-1, KAL_power_set(&clientB, nullptr));

    // Three, not four: the refused null request leaves no record.
    ASSERT_EQ(3u, kal_host_power_request_count());
    void* context = nullptr;
    KAL_power_request_t out{};
    ASSERT_EQ(0, kal_host_power_request_at(1, &context, &out));
    EXPECT_EQ(&clientA, context);
    // Compares the whole struct, unused union bytes included, which is why both start out
    // value-initialised.
    EXPECT_EQ(0, std::memcmp(&out, &vector, sizeof(out)));
    EXPECT_EQ(-1, kal_host_power_request_at(3, &context, &out));

    KAL_power_request_t query{};
    query.type = KAL_POWER_SET_DCVS_V2;
    // The newest request of clientA is the vector one, so the answer must be picked by client and
    // type, not by recency alone.
    ASSERT_EQ(0, KAL_power_get(&clientA, &query));
    EXPECT_EQ(4, query.u.dcvs_v2.target_corner);
    query = KAL_power_request_t{};
    query.type = KAL_POWER_SET_DCVS_V2;
    ASSERT_EQ(0, KAL_power_get(&clientB, &query));
    EXPECT_EQ(2, query.u.dcvs_v2.target_corner);
    query = KAL_power_request_t{};
    query.type = 3;
    EXPECT_EQ(-1, KAL_power_get(&clientB, &query));

    kal_host_power_clear();
    EXPECT_EQ(0u, kal_host_power_request_count());
}

TEST(Kal, PowerResponseTypesAnswerThePlatformValues) {
    kal_host_power_clear();
    kal_host_set_power_value(KAL_POWER_GET_MIPS_MAX, 1500);
    // Needs 33 bits; cut to 32 it would come back as 0x23456789.
    kal_host_set_power_value(KAL_POWER_GET_BUS_BW_MAX, 0x123456789ull);
    kal_host_set_power_value(KAL_POWER_GET_CLK_FREQ, 960000000);
    KAL_power_request_t r{};
    r.type = KAL_POWER_GET_MIPS_MAX;
    ASSERT_EQ(0, KAL_power_get(nullptr, &r));
    EXPECT_EQ(1500u, r.u.mips_max.value);
    r = KAL_power_request_t{};
    r.type = KAL_POWER_GET_BUS_BW_MAX;
    ASSERT_EQ(0, KAL_power_get(nullptr, &r));
    EXPECT_EQ(0x123456789ull, r.u.bus_bw_max.value);
    r = KAL_power_request_t{};
    r.type = KAL_POWER_GET_CLK_FREQ;
    ASSERT_EQ(0, KAL_power_get(nullptr, &r));
    EXPECT_EQ(960000000u, r.u.clk_freq.value);
    // The switch works per type: 1 makes reads of this type fail, 0 lets them through again.
    kal_host_fail_power_get(KAL_POWER_GET_CLK_FREQ, 1);
    EXPECT_EQ(-1, KAL_power_get(nullptr, &r));
    kal_host_fail_power_get(KAL_POWER_GET_CLK_FREQ, 0);
    r.type = 3;
    EXPECT_EQ(-1, KAL_power_get(nullptr, &r));
}

namespace {

struct PlsLog {
    int constructed = 0;
    int destroyed = 0;
    int lastValue = 0;
};
PlsLog g_plsLog;

// Stores the context's value, or 7 without a context, and fails for a negative one. The counter
// goes up before the result is known, so failed runs count too.
int plsCtor(void* context, void* record) {
    ++g_plsLog.constructed;
    *static_cast<int*>(record) = context ? *static_cast<int*>(context) : 7;
    return context && *static_cast<int*>(context) < 0 ? -1 : 0;
}

void plsDtor(void* record) {
    ++g_plsLog.destroyed;
    g_plsLog.lastValue = *static_cast<int*>(record);
}

}  // namespace

TEST(Kal, PerProcessRecordsAreMadeOnceFoundByKeyAndDestroyedAtTeardown) {
    kal_host_pls_teardown();
    // Cleared after the teardown, which may itself run plsDtor on leftover records and raise the
    // counters.
    g_plsLog = PlsLog{};
    // Function addresses serve as keys because two different functions never share one.
    const uintptr_t keyA = reinterpret_cast<uintptr_t>(&plsCtor);
    const uintptr_t keyB = reinterpret_cast<uintptr_t>(&plsDtor);
    void* found = nullptr;
    EXPECT_EQ(-1, KAL_pls_lookup(keyA, 0, &found));

    int value = 42;
    void* a = nullptr;
    ASSERT_EQ(0, KAL_pls_add_lookup(keyA, 0, 64, plsCtor, &value, plsDtor, &a));
    EXPECT_EQ(42, *static_cast<int*>(a));
    void* again = nullptr;
    // With a null context a second construction would store 7 and raise the counter; the same
    // pointer and a count of 1 show that neither happened.
    ASSERT_EQ(0, KAL_pls_add_lookup(keyA, 0, 64, plsCtor, nullptr, plsDtor, &again));
    EXPECT_EQ(a, again);
    EXPECT_EQ(1, g_plsLog.constructed);
    ASSERT_EQ(0, KAL_pls_lookup(keyA, 0, &found));
    EXPECT_EQ(a, found);
    // The second number is part of the key: the record stored under 0 is not found under 1.
    EXPECT_EQ(-1, KAL_pls_lookup(keyA, 1, &found));

    int failing = -1;
    void* b = nullptr;
    // A failing constructor leaves nothing behind, so the same key can be added again right after.
    EXPECT_EQ(-1, KAL_pls_add_lookup(keyB, 0, 8, plsCtor, &failing, plsDtor, &b));
    EXPECT_EQ(-1, KAL_pls_lookup(keyB, 0, &found));
    ASSERT_EQ(0, KAL_pls_add_lookup(keyB, 0, 8, plsCtor, nullptr, plsDtor, &b));
    EXPECT_EQ(2, kal_host_pls_count());

    // Newest first: b (7) then a (42).
    kal_host_pls_teardown();
    // The constructor ran three times, but the failed record gets no destructor call.
    EXPECT_EQ(2, g_plsLog.destroyed);
    EXPECT_EQ(42, g_plsLog.lastValue);
    EXPECT_EQ(0, kal_host_pls_count());
    EXPECT_EQ(-1, KAL_pls_lookup(keyA, 0, &found));
    // Adding after a teardown works, as the start of this test shows, so it is the size of 0 that
    // is refused here.
    EXPECT_EQ(-1, KAL_pls_add_lookup(keyA, 0, 0, plsCtor, nullptr, plsDtor, &found));
}
