/*
 * Runs the arFile functions against real files in a temporary folder and checks three results of a
 * call together: its return value, the pending error code and the captured log text. Most tests
 * build an ARFilePath around a std::string, open a FILE handle through arFileOpen, work on it and
 * read the file back by a separate route. The record holds just the raw character pointer, so the
 * string has to outlive it. In these tests error 2 goes with bad arguments and error 6 with failed
 * or unavailable operations. Reading the error is expected to reset it, so the order of reads
 * matters.
 */
#include "arError.h"
#include "arFile.h"

#include "VkTest/TempDir.h"
#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// GoogleTest builds a new fixture object for each test, so every test gets its own folder_ and
// short file names such as "x" cannot collide between tests.
class PlatformFile : public ::testing::Test {
protected:
    // The result is dropped on purpose: the read clears an error left by an earlier test, which
    // would otherwise break the checks for 0.
    void SetUp() override { arGetError(); }

    std::string path(const char* name) const { return folder_.path(name); }

    static void writeText(const std::string& file, const std::string& text) { VkTest::TempDir::write(file, text); }
    static std::string readText(const std::string& file) { return VkTest::TempDir::read(file); }

    VkTest::TempDir folder_;
};

// Bit 0x01 reads, 0x02 writes, 0x04 appends, 0x08 and 0x10 accompany "w", 0x20 adds "b" and 0x40
// adds "t". For example 0x3B is 0x20 + 0x1B, so it gives "w+" followed by "b".
TEST(PlatformFileMode, FlagsGiveTheStreamModeText) {
    struct Case {
        uint32_t flags;
        const char* text;
    };
    // With both 0x20 and 0x40 set, as in 0x61, binary wins and the text is "rb". The plus sign
    // comes before the type letter, as in "a+b".
    const Case cases[] = {{0x01, "r"},   {0x1A, "w"},   {0x0C, "a"},  {0x03, "r+"},  {0x1B, "w+"},
                          {0x0D, "a+"},  {0x21, "rb"},  {0x41, "rt"}, {0x61, "rb"},  {0x3A, "wb"},
                          {0x2D, "a+b"}, {0x3B, "w+b"}, {0x5B, "w+t"}};
    for (const Case& c : cases) {
        // Four bytes are just enough for the longest text, three characters and the terminator.
        // The "xxx" filling makes a call that returns true without writing anything fail the
        // comparison.
        char buffer[4] = "xxx";
        EXPECT_TRUE(_ar_pl_file_getFopenModeString(c.flags, buffer, sizeof(buffer))) << c.flags;
        EXPECT_STREQ(c.text, buffer) << c.flags;
    }
    // Write without its companion bits (0x02), append without create (0x04) and append mixed with
    // truncate (0x1C) are refused. A type bit alone (0x20) does not make a mode, nor does it
    // rescue an incomplete one (0x62).
    const uint32_t noModes[] = {0x00, 0x02, 0x04, 0x08, 0x10, 0x1C, 0x20, 0x62, 0xFF};
    for (uint32_t flags : noModes) {
        char buffer[4] = "xxx";
        EXPECT_FALSE(_ar_pl_file_getFopenModeString(flags, buffer, sizeof(buffer))) << flags;
    }
}

// Runs each mode against a file holding "abc" or against no file. Update mode 0x03 starts at
// offset 0 without truncating, so writing "Z" gives "Zbc", while 0x0C gives "abcZ" and 0x1A leaves
// just "Z".
TEST_F(PlatformFile, OpenModesReadWriteAppendAndTruncate) {
    struct Case {
        uint32_t flags;
        bool existing;  // the file holds "abc" before the open
        bool opens;
        const char* after;  // contents after writing "Z" (when the mode writes) and closing
    };
    const Case cases[] = {
        {0x01, true, true, "abc"},   {0x01, false, false, nullptr}, {0x1A, true, true, "Z"},
        {0x1A, false, true, "Z"},    {0x0C, true, true, "abcZ"},    {0x0C, false, true, "Z"},
        {0x03, true, true, "Zbc"},   {0x03, false, false, nullptr}, {0x1B, true, true, "Z"},
        {0x0D, true, true, "abcZ"},  {0x3A, true, true, "Z"},       {0x2D, false, true, "Z"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The counter gives every case a new name (f0, f1 and so on), so a case marked as not
        // existing really starts without a file.
        const std::string file = path(("f" + std::to_string(n++)).c_str());
        if (c.existing) writeText(file, "abc");
        const ARFilePath record = {file.c_str(), nullptr};
        VkTest::KalLogCapture capture;
        FILE* handle = arFileOpen(&record, c.flags);
        if (!c.opens) {
            EXPECT_EQ(nullptr, handle) << c.flags;
            EXPECT_EQ(6u, arGetError());
            // The log line ends with the path, so the expected text is built per case. Reading
            // error 6 just before this also resets it for the cases that follow.
            EXPECT_EQ(std::vector<std::string>{"arFileOpen(): Failed to open file: " + file}, capture.texts());
            continue;
        }
        ASSERT_NE(nullptr, handle) << c.flags;
        // A read-only handle would refuse the write, so 0x01 is checked just for leaving "abc"
        // untouched.
        if (c.flags & (AR_FILE_WRITE | AR_FILE_APPEND)) {
            EXPECT_EQ(1, arFileWrite(handle, "Z", 1, 1));
        }
        EXPECT_EQ(0, arFileClose(handle));
        // The contents are compared after the close, when nothing can still sit in the stream
        // buffer.
        EXPECT_EQ(c.after, readText(file)) << c.flags;
        EXPECT_EQ(0u, arGetError());
    }
}

// Each bad argument gives a null handle, error 2 and exactly one log line. The record, its name
// and the flags have separate messages, and the flags message includes the refused value.
TEST_F(PlatformFile, OpenReportsBadArguments) {
    const std::string file = path("x");
    const ARFilePath good = {file.c_str(), nullptr};
    const ARFilePath noName = {nullptr, nullptr};
    struct Case {
        const ARFilePath* record;
        uint32_t flags;
        const char* message;
    };
    const Case cases[] = {
        {nullptr, 0x1A, "arFileOpen(): Path parameter is invalid"},
        {&noName, 0x1A, "arFileOpen(): Name parameter is invalid"},
        {&good, 0x02, "arFileOpen(): Invalid mode flags (2)"},
        {&good, 0x00, "arFileOpen(): Invalid mode flags (0)"},
    };
    for (const Case& c : cases) {
        VkTest::KalLogCapture capture;
        EXPECT_EQ(nullptr, arFileOpen(c.record, c.flags));
        EXPECT_EQ(2u, arGetError());
        EXPECT_EQ(std::vector<std::string>{c.message}, capture.texts());
    }
    // The two cases with a good path but bad flags must be refused before anything reaches the
    // disk, so no file may have been created.
    EXPECT_EQ(-1, access(file.c_str(), F_OK));
}

// Asks for 10 elements of 4 bytes from a 12-byte file. The result counts whole elements, 12 / 4 =
// 3, and running into the end leaves the error at 0.
TEST_F(PlatformFile, ShortReadAtTheEndIsNoError) {
    const std::string file = path("twelve");
    writeText(file, "0123456789AB");
    const ARFilePath record = {file.c_str(), nullptr};
    FILE* handle = arFileOpen(&record, AR_FILE_READ | AR_FILE_BINARY);
    ASSERT_NE(nullptr, handle);
    char buffer[40] = {};
    // A stream learns about its end from a read that runs into it, so the answer is false here and
    // true after the short read.
    EXPECT_FALSE(arFileIsEOF(handle));
    EXPECT_EQ(3, arFileRead(handle, buffer, 4, 10));
    EXPECT_EQ(0u, arGetError());
    EXPECT_TRUE(arFileIsEOF(handle));
    EXPECT_EQ(std::string("0123456789AB"), std::string(buffer, 12));
    EXPECT_EQ(0, arFileClose(handle));
}

// The handle is write-only, so the read fails without reaching an end of file. That is what
// separates this case from a short read: it returns 0 elements, sets error 6 and logs 4 * 10 = 40
// expected bytes.
TEST_F(PlatformFile, ReadFailureThatIsNotTheEndSetsError6) {
    const std::string file = path("wo");
    const ARFilePath record = {file.c_str(), nullptr};
    FILE* handle = arFileOpen(&record, 0x1A);
    ASSERT_NE(nullptr, handle);
    char buffer[40];
    VkTest::KalLogCapture capture;
    EXPECT_EQ(0, arFileRead(handle, buffer, 4, 10));
    EXPECT_EQ(6u, arGetError());
    EXPECT_EQ(std::vector<std::string>{"arFileRead(): Failed to read data from file (expected: 40, read: 0)"},
              capture.texts());
    arFileClose(handle);
}

TEST_F(PlatformFile, PrintFlushesAndCountsCharacters) {
    const std::string file = path("print");
    const ARFilePath record = {file.c_str(), nullptr};
    FILE* handle = arFileOpen(&record, AR_FILE_WRITE | AR_FILE_CREATE | AR_FILE_TRUNCATE);
    ASSERT_NE(nullptr, handle);
    // The result is the number of characters, 2 + 1 + 6 = 9, as with fprintf.
    EXPECT_EQ(9, arFilePrint(handle, "%d-%s", 42, "abcdef"));
    // Flushed at once: the file holds the text while the handle is still open.
    EXPECT_EQ("42-abcdef", readText(file));
    // Three elements of two bytes are written, so the result is 3 and not 6. The next check sees
    // the text before the explicit flush, so the write must flush as well.
    EXPECT_EQ(3, arFileWrite(handle, "uvwxyz", 2, 3));
    EXPECT_EQ("42-abcdefuvwxyz", readText(file));
    EXPECT_EQ(0, arFileFlush(handle));
    EXPECT_EQ(0, arFileClose(handle));
}

TEST_F(PlatformFile, PositionsUseSixtyFourBitOffsets) {
    const std::string file = path("pos");
    writeText(file, std::string(100, 'p'));
    const ARFilePath record = {file.c_str(), nullptr};
    FILE* handle = arFileOpen(&record, AR_FILE_READ | AR_FILE_BINARY);
    ASSERT_NE(nullptr, handle);
    struct Case {
        int64_t offset;
        int origin;
        int64_t position;
    };
    // The cases share one handle and depend on their order: the second moves 5 on from 10 to reach
    // 15, and the third counts back from the 100-byte end to 95. The last offset is above
    // 4294967296 and would become 705032704 if cut to 32 bits. Seeking past the end is allowed and
    // does not enlarge the file.
    const Case cases[] = {{10, SEEK_SET, 10}, {5, SEEK_CUR, 15}, {-5, SEEK_END, 95}, {5000000000ll, SEEK_SET, 5000000000ll}};
    for (const Case& c : cases) {
        EXPECT_EQ(0, arFileSetPosition(handle, c.offset, c.origin)) << c.offset;
        // The value -7 is not a possible position, so an output left unwritten is noticed.
        int64_t position = -7;
        EXPECT_EQ(0, arFileGetPosition(handle, &position));
        EXPECT_EQ(c.position, position) << c.offset;
    }
    VkTest::KalLogCapture capture;
    // A target before the start of the file is refused, which gives the -1 and error 6 path with a
    // valid handle.
    EXPECT_EQ(-1, arFileSetPosition(handle, -1, SEEK_SET));
    EXPECT_EQ(6u, arGetError());
    EXPECT_EQ(std::vector<std::string>{"arFileSetPosition(): Failed to reposition file position indicator"},
              capture.texts());
    arFileClose(handle);
}

TEST_F(PlatformFile, NullHandlesAreReported) {
    char buffer[4];
    int64_t position = 0;
    struct Case {
        int result;
        int expected;
        const char* message;
    };
    // The capture must exist before the table, because building the table makes the calls. Braced
    // initialisers run from left to right, so message i belongs to case i.
    VkTest::KalLogCapture capture;
    const Case cases[] = {
        {arFileClose(nullptr), -1, "arFileClose(): Invalid handle value"},
        {arFileRead(nullptr, buffer, 1, 1), -1, "arFileRead(): Invalid parameter values"},
        {arFileWrite(nullptr, buffer, 1, 1), -1, "arFileWrite(): Invalid parameter values"},
        {arFilePrint(nullptr, "%d", 1), -1, "arFilePrint(): Invalid handle value"},
        {arFileFlush(nullptr), -1, "arFileFlush(): Invalid handle value"},
        {arFileIsEOF(nullptr) ? 1 : 0, 1, "arFileIsEOF(): Invalid handle value"},
        {arFileSetPosition(nullptr, 0, SEEK_SET), -1, "arFileSetPosition(): Invalid handle value"},
        {arFileGetPosition(nullptr, &position), -1, "arFileGetPosition(): Invalid handle value"},
    };
    const auto texts = capture.texts();
    // Stops the test on a different count, since the loop below uses one index for both lists.
    ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(cases[i].expected, cases[i].result) << cases[i].message;
        EXPECT_EQ(cases[i].message, texts[i]);
    }
    EXPECT_EQ(2u, arGetError());

    const std::string file = path("rb");
    writeText(file, "x");
    const ARFilePath record = {file.c_str(), nullptr};
    FILE* handle = arFileOpen(&record, AR_FILE_READ);
    capture.clear();
    // A null buffer is refused even with a valid handle. The handle is read-only, yet the write
    // also ends in error 2 and not 6, so the arguments are checked before the stream is used.
    EXPECT_EQ(-1, arFileRead(handle, nullptr, 1, 1));
    EXPECT_EQ(-1, arFileWrite(handle, nullptr, 1, 1));
    EXPECT_EQ(2u, arGetError());
    arFileClose(handle);
}

TEST_F(PlatformFile, ExistsDeleteAndDirectories) {
    const std::string file = path("present");
    writeText(file, "x");
    const std::string dir = path("sub");
    // A path below a regular file makes the lookup fail with "not a directory" instead of "no such
    // entry".
    const std::string underFile = file + "/child";
    const std::string missingFile = path("missing");
    const ARFilePath present = {file.c_str(), nullptr};
    const ARFilePath missing = {missingFile.c_str(), nullptr};
    const ARFilePath empty = {"", nullptr};
    const ARFilePath noName = {nullptr, nullptr};
    const ARFilePath notDir = {underFile.c_str(), nullptr};
    const ARFilePath sub = {dir.c_str(), nullptr};

    EXPECT_TRUE(arFileExists(&present));
    EXPECT_FALSE(arFileExists(&missing));
    EXPECT_FALSE(arFileExists(&empty));
    EXPECT_FALSE(arFileExists(&noName));
    // A failure other than a missing entry counts as present.
    EXPECT_TRUE(arFileExists(&notDir));
    EXPECT_EQ(0u, arGetError());

    EXPECT_EQ(0, arFileCreateDirectory(&sub));
    // Failures reported by the system, here an existing directory and later missing entries, give
    // -1 but leave the error at 0, as the last check of this test confirms.
    EXPECT_EQ(-1, arFileCreateDirectory(&sub));
    struct stat info;
    ASSERT_EQ(0, stat(dir.c_str(), &info));
    // The process mask can be read just by setting it, so it is set to 0 and put back at once.
    const mode_t mask = umask(0);
    umask(mask);
    // Directories are requested with mode 0750 and the mask removes bits from that: a mask of 022
    // leaves 0750, one of 077 leaves 0700.
    EXPECT_EQ(0750u & ~static_cast<unsigned>(mask), info.st_mode & 0777u);
    EXPECT_EQ(0, arFileDeleteEmptyDirectory(&sub));
    EXPECT_EQ(-1, arFileDeleteEmptyDirectory(&sub));
    EXPECT_EQ(0, arFileDeleteFile(&present));
    EXPECT_EQ(-1, arFileDeleteFile(&present));
    EXPECT_FALSE(arFileExists(&present));
    EXPECT_EQ(0u, arGetError());
}

// Null records and null names have separate messages for delete and the directory calls, compared
// here in call order. This test has no fixture, so it clears the error itself.
TEST(PlatformFilePaths, NullRecordsAndNamesAreReported) {
    const ARFilePath noName = {nullptr, nullptr};
    VkTest::KalLogCapture capture;
    arGetError();
    EXPECT_FALSE(arFileExists(nullptr));
    EXPECT_EQ(-1, arFileDeleteFile(nullptr));
    EXPECT_EQ(-1, arFileDeleteFile(&noName));
    EXPECT_EQ(-1, arFileCreateDirectory(nullptr));
    EXPECT_EQ(-1, arFileCreateDirectory(&noName));
    EXPECT_EQ(-1, arFileDeleteEmptyDirectory(nullptr));
    EXPECT_EQ(-1, arFileDeleteEmptyDirectory(&noName));
    EXPECT_EQ(2u, arGetError());
    const std::vector<std::string> expected = {
        "arFileExists(): Path parameter is invalid",
        "arFileDeleteFile(): Path parameter is invalid",
        "arFileDeleteFile(): Path name is invalid",
        "arFileCreateDirectory(); Path parameter is invalid",
        "arFileCreateDirectory(): Path name is invalid",
        "arFileDeleteEmptyDirectory(): Path parameter is invalid",
        "arFileDeleteEmptyDirectory(): Path name is invalid",
    };
    EXPECT_EQ(expected, capture.texts());
}

TEST(PlatformFilePaths, PathQueriesAreNotAvailable) {
    VkTest::KalLogCapture capture;
    // The result is 0 although error 6 is set, so a caller cannot detect this failure from the
    // return value. The absolute path query does return -1.
    EXPECT_EQ(0, arFileGetPathInfo());
    EXPECT_EQ(6u, arGetError());
    char out[8];
    uint32_t length = sizeof(out);
    const ARFilePath record = {"a", nullptr};
    EXPECT_EQ(-1, arFileGetAbsolutePath(&record, out, &length));
    EXPECT_EQ(6u, arGetError());
    const std::vector<std::string> expected = {"arFileGetPathInfo(): Not implemented for Tessel.",
                                               "arFileGetAbsolutePath(): Not implemented for Tessel."};
    EXPECT_EQ(expected, capture.texts());
}

// One call writes at most 1999 characters and drops the rest without reporting it: the result is 0
// for the cut text and for the short one. The file therefore holds 1999 + 3 characters, and the
// second call continues right after the cut.
TEST_F(PlatformFile, OwnFprintfCutsAt1999Characters) {
    const std::string file = path("fprintf");
    FILE* stream = std::fopen(file.c_str(), "wb");
    ASSERT_NE(nullptr, stream);
    std::string long3000;
    for (int i = 0; i < 3000; ++i) long3000.push_back(static_cast<char>('a' + i % 26));
    EXPECT_EQ(0, arFprintf(stream, "%s", long3000.c_str()));
    EXPECT_EQ(0, arFprintf(stream, "|%d|", 7));
    std::fclose(stream);
    EXPECT_EQ(long3000.substr(0, 1999) + "|7|", readText(file));
}

}  // namespace
