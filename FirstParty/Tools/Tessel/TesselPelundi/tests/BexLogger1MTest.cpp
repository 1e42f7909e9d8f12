/*
 * Exercises the shared text log through both its class methods and its free-function forms, which
 * append to and dump the same buffer. A test appends text, then checks the fill count in
 * statsBufferCurr and the bytes that a dump hands back. Dumping also empties the log, so each
 * expected text can be read out only once.
 */
#include "TesselPelundi/BexLogger1M.h"

#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads the whole log out (which empties it).
std::string takeLog() {
    std::vector<char> out(BexLogger1M::kCapacity);
    const int n = BexLogger1M::dump(out.data(), static_cast<uint32_t>(out.size()));
    return std::string(out.data(), static_cast<size_t>(n));
}

void viaVLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    bexLoggerVLog(format, args);
    va_end(args);
}

class BexLogger1MTest : public ::testing::Test {
protected:
    // A null destination copies nothing but still empties the log, so text left by an earlier test
    // cannot reach the next one.
    void SetUp() override { BexLogger1M::dump(nullptr, 0); }
};

TEST_F(BexLogger1MTest, AppendsFormattedTextAndEmptiesOnDump) {
    BexLogger1M::log("a=%d ", 1);
    bexLoggerLog("b=%s\n", "two");
    viaVLog("c=%03d", 7);
    // "a=1 " is 4 bytes, "b=two\n" 6 and "c=007" 5; terminating zeros are not counted.
    EXPECT_EQ(15, BexLogger1M::statsBufferCurr);
    EXPECT_EQ("a=1 b=two\nc=007", takeLog());
    EXPECT_EQ(0, BexLogger1M::statsBufferCurr);
    EXPECT_EQ("", takeLog());
}

TEST_F(BexLogger1MTest, NewLineOnlyWhenMissing) {
    // An empty log has no closing newline either, so one is added here.
    BexLogger1M::logAddNewLineIfNeeded();
    EXPECT_EQ("\n", takeLog());
    BexLogger1M::log("line\n");
    bexLoggerLogAddNewLineIfNeeded();
    EXPECT_EQ("line\n", takeLog());
    BexLogger1M::log("open");
    BexLogger1M::logAddNewLineIfNeeded();
    BexLogger1M::logAddNewLineIfNeeded();
    EXPECT_EQ("open\n", takeLog());
}

TEST_F(BexLogger1MTest, ShortDumpCopiesPartAndStillEmpties) {
    VkTest::KalLogCapture capture;
    BexLogger1M::log("%s", "0123456789abcdefghijklmno");  // 25 bytes
    char out[16];
    std::memset(out, '#', sizeof out);
    // The result is the number of bytes copied, here 10 of 25; the other 15 are dropped, not kept
    // for a later dump.
    EXPECT_EQ(10, BexLogger1M::dump(out, 10));
    EXPECT_EQ("0123456789", std::string(out, 10));
    EXPECT_EQ('#', out[10]);  // no terminating zero added
    EXPECT_EQ(0, BexLogger1M::statsBufferCurr);

    BexLogger1M::log("xyz");
    EXPECT_EQ(0, dumpLog(nullptr, 100));
    BexLogger1M::log("xyz");
    EXPECT_EQ(0, bexMath_dumpLog(out, 0));
    EXPECT_EQ(0, BexLogger1M::statsBufferCurr);

    const auto lines = capture.lines();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(2, lines[0].level);
    // Each dump reports the requested size and the fill before emptying, even when nothing is
    // copied.
    EXPECT_EQ("dump:size 10 curr 25\n", lines[0].text);
    EXPECT_EQ("dump:size 100 curr 3\n", lines[1].text);
    EXPECT_EQ("dump:size 0 curr 3\n", lines[2].text);
}

TEST_F(BexLogger1MTest, FullBufferDropsFurtherText) {
    const std::string chunk(1000, 'q');
    // 1048 chunks of 1000 bytes leave room for less than one more chunk, so the next call has to
    // be cut.
    for (int i = 0; i < 1048; ++i) BexLogger1M::log("%s", chunk.c_str());
    EXPECT_EQ(1048000, BexLogger1M::statsBufferCurr);
    BexLogger1M::log("%s", chunk.c_str());  // crosses the end: cut, length capped
    EXPECT_EQ(BexLogger1M::kCapacity, BexLogger1M::statsBufferCurr);
    BexLogger1M::log("more");
    BexLogger1M::logAddNewLineIfNeeded();
    EXPECT_EQ(BexLogger1M::kCapacity, BexLogger1M::statsBufferCurr);

    const std::string text = takeLog();
    ASSERT_EQ(static_cast<size_t>(BexLogger1M::kCapacity), text.size());
    EXPECT_EQ(std::string(BexLogger1M::kCapacity - 1, 'q'), text.substr(0, BexLogger1M::kCapacity - 1));
    EXPECT_EQ('\0', text.back());  // the formatter's terminating zero
    BexLogger1M::log("again");
    EXPECT_EQ("again", takeLog());
}

TEST_F(BexLogger1MTest, DumpBufferRegistrationAndTestEntryDoNothingVisible) {
    char buffer[8];
    registerDumpBuffer(buffer);
    bexTest();
    EXPECT_EQ(0, BexLogger1M::statsBufferCurr);
}

}  // namespace
