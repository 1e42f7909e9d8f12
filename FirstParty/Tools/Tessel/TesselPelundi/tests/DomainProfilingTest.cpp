/*
 * Drives the process-wide profiler with a host clock set by hand and checks the text report it
 * writes to the shared log. Begin and log calls hand out numbered slots, end calls close them, and
 * a dump prints the slots and restarts their numbering. Counting slots and registered libraries
 * survive a dump, so tests that use them first read how many are already taken.
 */
#include "TesselPelundi/DomainProfiling.h"

#include "TesselPelundi/BexLogger1M.h"
#include "VkTest/KalLogCapture.h"
#include "kal_host.h"
#include "zorb.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Empties the log while reading it; the buffer has the log's full capacity, so no part of the
// report is cut off.
std::string takeLog() {
    std::vector<char> out(BexLogger1M::kCapacity);
    const int n = BexLogger1M::dump(out.data(), static_cast<uint32_t>(out.size()));
    return std::string(out.data(), static_cast<size_t>(n));
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline strips the newline, so it is put back to let expected lines be written as they are
    // logged.
    for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
    return lines;
}

// The global profiler is shared by every test in the process: start each test
// with slot numbering restarted and an empty log.
class DomainProfilingTest : public ::testing::Test {
protected:
    void SetUp() override {
        profiler = bexProfilingDomainGet();
        // Dumping the profiler writes a report into the log, so the log must be emptied after
        // this, not before.
        profiler->dump();
        BexLogger1M::dump(nullptr, 0);
        kal_host_set_dsp_domain(0);
        // Report lines carry the id of the recording thread, which differs from run to run.
        worker = std::to_string(zorb_thread_get_id());
    }
    // The clock and the domain are global to the host layer; left changed, they would carry over
    // into later tests.
    void TearDown() override {
        kal_host_use_real_time();
        kal_host_set_dsp_domain(0);
    }

    BexProfiler* profiler = nullptr;
    std::string worker;
};

TEST_F(DomainProfilingTest, ReportLinesForEveryKind) {
    kal_host_set_time_us(1000);
    const int alpha = profiler->begin("alpha");
    kal_host_set_time_us(1250);
    profiler->end(alpha);
    // The clock is set back on purpose: beta starts at 900, before alpha at 1000, so the
    // end-to-end line has to search for the earliest start instead of taking slot 0.
    kal_host_set_time_us(900);
    const int beta = bexProfilingBeginII(profiler, "beta", 3, 4);
    kal_host_set_time_us(1500);
    bexProfilingEnd(profiler, beta);
    // Single-stamp entries take slots from the same sequence as regions, hence 2 and 3 after alpha
    // and beta.
    EXPECT_EQ(2, bexProfilingLogI(profiler, "gamma", 7));
    EXPECT_EQ(3, bexProfilingLogII(profiler, "delta", -1, 9));
    EXPECT_EQ(0, alpha);
    EXPECT_EQ(1, beta);

    profiler->dump();
    const std::vector<std::string> lines = splitLines(takeLog());
    // The simulated counter runs 1000 cycles per microsecond: alpha lasts 1250 - 1000 = 250
    // microseconds and 250000 cycles, which gives 1000 MHz.
    const std::vector<std::string> expected = {
        "bexGlobalProfiling[0x0]\n",
        "aXPU:worker[" + worker +
            "]:cxx::alpha: 250000 PCycles(1000000-1250000), [1000-1250] 250 microseconds. Observed clock rate 1000 MHz\n",
        "aXPU:worker[" + worker +
            "]:cxx::beta[3x4]: 600000 PCycles(900000-1500000), [900-1500] 600 microseconds. Observed clock rate 1000 "
            "MHz\n",
        "aXPU:worker[" + worker + "]:cxx::gamma(7): [1500]\n",
        "aXPU:worker[" + worker + "]:cxx::delta(-1)(9): [1500]\n",
        // Earliest start in slot 1 (900), latest end in slot 1 (1500).
        "aXPU:cxx::endToEnd [1]-[1]: 600000 PCycles, 600 microseconds. Observed clock rate 1000 MHz\n",
    };
    // At least two more lines follow, the start and end of the counting statistics; the lines
    // between them depend on which counting slots earlier tests took.
    ASSERT_GE(lines.size(), expected.size() + 2);
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i], lines[i]) << i;
    EXPECT_EQ(0, lines[expected.size()].find("cxxStats::start "));
    EXPECT_EQ("cxxStats::end\n", lines.back());

    // Numbering restarts after a dump.
    EXPECT_EQ(0, profiler->logI("again", 1));
}

TEST_F(DomainProfilingTest, EqualStampsReportARateOfZero) {
    // Domain 1 changes the line prefix from aXPU to mXPU.
    kal_host_set_dsp_domain(1);
    kal_host_set_time_us(5000);
    const int slot = profiler->begin("instant");
    // The clock has not moved since begin, so the duration is zero and the rate has to be printed
    // as 0 instead of dividing by it.
    profiler->end(slot);
    profiler->dump();
    const std::vector<std::string> lines = splitLines(takeLog());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ("mXPU:worker[" + worker +
                  "]:cxx::instant: 0 PCycles(5000000-5000000), [5000-5000] 0 microseconds. Observed clock rate 0 MHz\n",
              lines[1]);
    EXPECT_EQ("mXPU:cxx::endToEnd [0]-[0]: 0 PCycles, 0 microseconds. Observed clock rate 0 MHz\n", lines[2]);
}

TEST_F(DomainProfilingTest, SlotsRunOutAfterTenThousandTwoHundredForty) {
    // The small clock value and one-letter name keep the lines short: the log holds about a
    // million bytes, roughly 102 per slot, and lines that did not fit would be missing from the
    // count below.
    kal_host_set_time_us(7);
    for (int i = 0; i < 10240; ++i) ASSERT_EQ(i, profiler->begin("e"));
    EXPECT_EQ(-1, profiler->begin("e"));
    EXPECT_EQ(-1, profiler->logII("e", 1, 2));
    // -1 is what a failed begin returns, and 10240 is the first index past the last slot; ending
    // either one must be harmless.
    profiler->end(-1);
    profiler->end(10240);
    profiler->dump();
    const std::vector<std::string> lines = splitLines(takeLog());
    int regions = 0;
    for (const std::string& line : lines) {
        // The leading "]:" keeps the end-to-end line out, since it names no worker.
        if (line.find("]:cxx::e: ") != std::string::npos) ++regions;
    }
    EXPECT_EQ(10240, regions);
    EXPECT_EQ(0, profiler->begin("after"));
}

TEST_F(DomainProfilingTest, DisabledProfilerRecordsNothing) {
    profiler->disabled = 1;
    // A disabled profiler answers 0, not -1, so the result looks like the first slot; only the
    // unchanged next counter shows that nothing was taken.
    EXPECT_EQ(0, profiler->begin("x"));
    EXPECT_EQ(0, profiler->beginII("x", 1, 2));
    EXPECT_EQ(0, profiler->logI("x", 1));
    EXPECT_EQ(0, profiler->logII("x", 1, 2));
    EXPECT_EQ(0u, profiler->next.load());
    // The profiler is shared, so it has to be enabled again for the tests that follow.
    profiler->disabled = 0;
    EXPECT_EQ(0, profiler->logI("x", 1));
    EXPECT_EQ(1u, profiler->next.load());
}

TEST_F(DomainProfilingTest, ScopedTimingClosesItsSlot) {
    kal_host_set_time_us(100);
    {
        ScopedTiming timing(profiler, profiler->beginII("scoped", 148, 50));
        kal_host_set_time_us(130);
    }
    // Moving the clock after the scope shows when the slot was closed: an end taken at the dump
    // would read 400 instead of 130.
    kal_host_set_time_us(400);
    profiler->dump();
    const std::vector<std::string> lines = splitLines(takeLog());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ("aXPU:worker[" + worker +
                  "]:cxx::scoped[148x50]: 30000 PCycles(100000-130000), [100-130] 30 microseconds. Observed clock "
                  "rate 1000 MHz\n",
              lines[1]);
}

TEST_F(DomainProfilingTest, CountingSlotsAccumulateAndRunOut) {
    // Slots handed out earlier in this process stay handed out.
    const int before = profiler->countingSlots.load();
    if (before >= 20) GTEST_SKIP() << "counting slots already used up in this process";
    const int slot = bexProfilingDomainGetNextCountingSlot(profiler, "conv");
    ASSERT_EQ(before, slot);
    EXPECT_EQ(0, bexProfilingDomainUpdateCountingSlot(profiler, slot, 1000, 1));
    EXPECT_EQ(0, profiler->updateCountingSlot(slot, 2000, 2));
    // Indexes on either side of 0..19 are ignored, yet the call still returns 0.
    EXPECT_EQ(0, profiler->updateCountingSlot(-1, 5, 5));
    EXPECT_EQ(0, profiler->updateCountingSlot(20, 5, 5));
    profiler->dump();
    const std::string text = takeLog();
    // The start line gives how many counting slots have been requested so far, this one included.
    EXPECT_NE(std::string::npos, text.find("cxxStats::start " + std::to_string(before + 1) + "\n"));
    // The count is the number of updates, not a sum of their arguments: 1000 + 2000 = 3000 cycles
    // over 1 + 2 = 3 microseconds gives 1000 MHz.
    EXPECT_NE(std::string::npos,
              text.find("cxxStats::conv: count(2): 3000 total PCycles, 3 total microseconds. Observed clock rate "
                        "1000 MHz\n"));

    // Zeroed by the dump; a slot with no time reports a rate of 0.
    profiler->dump();
    EXPECT_NE(std::string::npos,
              takeLog().find("cxxStats::conv: count(0): 0 total PCycles, 0 total microseconds. Observed clock rate "
                             "0 MHz\n"));

    // Starts from the slots already taken, this test's own included, so the loop must end at 20
    // whatever ran earlier.
    int handed = slot + 1;
    while (profiler->getNextCountingSlot("more") >= 0) ++handed;
    EXPECT_EQ(20, handed);
    EXPECT_EQ(-1, profiler->getNextCountingSlot("late"));
    profiler->dump();
    const std::string after = takeLog();
    // Refused requests raise the counter too: 20 granted, the one that ended the loop and "late"
    // make 22, while only 20 slots are listed.
    EXPECT_NE(std::string::npos, after.find("cxxStats::start 22\n"));
    size_t listed = 0;
    for (size_t at = after.find("cxxStats::"); at != std::string::npos; at = after.find("cxxStats::", at + 1)) ++listed;
    EXPECT_EQ(20u + 2u, listed);  // 20 slots plus start and end
}

TEST_F(DomainProfilingTest, LibrariesAreLoggedUpToTen) {
    const int before = profiler->libraryCount.load();
    VkTest::KalLogCapture capture;
    bexProfilingRegisterLib(profiler, "libvelkor_skel.so", 0x1234);
    // Twelve more registrations exceed the ten places even when none were taken before.
    for (int i = 0; i < 12; ++i) profiler->registerLib("libextra.so", 0xABCDEF);
    const auto lines = capture.lines();
    // Registrations beyond the tenth are not logged: with before = 3, seven lines are expected.
    const int logged = before >= 10 ? 0 : 10 - before;
    ASSERT_EQ(static_cast<size_t>(logged), lines.size());
    if (logged > 0) {
        char expected[128];
        std::snprintf(expected, sizeof expected, "registerLib(%p)[%d] libvelkor_skel.so offset 00001234",
                      static_cast<void*>(profiler), before);
        EXPECT_EQ(expected, lines[0].text);
        EXPECT_EQ(2, lines[0].level);
        EXPECT_STREQ("libvelkor_skel.so", profiler->libraries[before].name);
        EXPECT_EQ(0x1234u, profiler->libraries[before].offset);
    }
}

TEST_F(DomainProfilingTest, SingleGlobalInstance) {
    EXPECT_EQ(profiler, bexProfilingDomainGet());
    // Create hands out no second profiler; the one instance comes from the get call.
    EXPECT_EQ(nullptr, bexProfilingDomainCreate());
    EXPECT_STREQ("bexGlobalProfiling", profiler->name);
    profiler->logI("released", 1);
    // Releasing the global instance writes the report and restarts numbering but leaves the object
    // usable, as the read of next below relies on.
    bexProfilingDomainRelease(profiler);
    EXPECT_EQ(0u, profiler->next.load());
    EXPECT_NE(std::string::npos, takeLog().find("cxx::released(1): ["));
}

TEST_F(DomainProfilingTest, ReleasingWhatCreateGaveDoesNothing) {
    profiler->logI("kept", 2);
    // Create returns null, so this releases a null pointer: the slot stays taken and no report is
    // written.
    bexProfilingDomainRelease(bexProfilingDomainCreate());
    EXPECT_EQ(1u, profiler->next.load());
    EXPECT_EQ(std::string::npos, takeLog().find("kept"));
}

}  // namespace
