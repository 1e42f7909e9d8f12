/*
 * Opens files through OS for writing, appending and reading, then works on the returned handles
 * with the platform's arFile calls and rereads the bytes from disk. The pending platform error is
 * one shared value that arGetError hands out and clears, so the fixture empties it before each
 * test. Writing and appending leave the error of a failed open pending, while reading takes it
 * away. Log captures are in place before the call whose messages they check.
 */
#include "AR/Common/OS.h"

#include "VkTest/TempDir.h"
#include "arError.h"
#include "arFile.h"
#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <string>

using AR::Common::OS;
using AR::Common::Path;

namespace {

// Collects up to 64 bytes per call until the read returns zero or less, so a read error ends the
// loop just as the end of the file does.
std::string readHandle(FILE* handle) {
    std::string out;
    char buffer[64];
    int got;
    while ((got = arFileRead(handle, buffer, 1, sizeof(buffer))) > 0) out.append(buffer, static_cast<size_t>(got));
    return out;
}

class OSFiles : public ::testing::Test {
protected:
    void SetUp() override { arGetError(); }
    VkTest::TempDir temp;
};

TEST_F(OSFiles, WritingWithoutCreateNeedsAnExistingFile) {
    const Path path(temp.path("w.bin").c_str());
    VkTest::KalLogCapture capture;
    EXPECT_EQ(nullptr, OS::openFileForWriting(path, 0));
    EXPECT_EQ(AR_ERROR_OPERATION_FAILED, arGetError()) << "the error value stays pending";
    const auto texts = capture.texts();
    ASSERT_EQ(1u, texts.size());
    EXPECT_NE(std::string::npos, texts[0].find("arFileOpen(): Failed to open file: " + temp.path("w.bin")));

    // Flag 2 creates the missing file. With an item size of 1, the returned item count equals the
    // byte count.
    FILE* handle = OS::openFileForWriting(path, 2);
    ASSERT_NE(nullptr, handle);
    EXPECT_EQ(6, arFileWrite(handle, "abcdef", 1, 6));
    EXPECT_EQ(0, arFileClose(handle));

    // Update mode keeps the rest of the file.
    handle = OS::openFileForWriting(path, 0);
    ASSERT_NE(nullptr, handle);
    // A new handle starts at offset 0, so XY replaces ab and cdef survives.
    EXPECT_EQ(2, arFileWrite(handle, "XY", 1, 2));
    EXPECT_EQ(0, arFileClose(handle));
    EXPECT_EQ("XYcdef", VkTest::TempDir::read(temp.path("w.bin")));

    // Create truncates.
    handle = OS::openFileForWriting(path, 2 | 4);
    ASSERT_NE(nullptr, handle);
    EXPECT_EQ(1, arFileWrite(handle, "z", 1, 1));
    EXPECT_EQ(0, arFileClose(handle));
    EXPECT_EQ("z", VkTest::TempDir::read(temp.path("w.bin")));
}

TEST_F(OSFiles, AppendingCreatesAndAppends) {
    VkTest::KalLogCapture quiet;
    const Path path(temp.path("log.txt").c_str());
    // Flags 0 come first, while the file does not exist yet: appending creates it without the
    // create flag that writing needs. Each pass adds abc, giving nine bytes after three passes.
    for (unsigned int flags : {0u, 4u, 1u}) {
        FILE* handle = OS::openFileForAppending(path, flags);
        ASSERT_NE(nullptr, handle) << flags;
        EXPECT_EQ(2, arFileWrite(handle, "ab", 1, 2));
        // An append stream writes at the end whatever the position.
        EXPECT_EQ(0, arFileSetPosition(handle, 0, SEEK_SET));
        EXPECT_EQ(1, arFileWrite(handle, "c", 1, 1));
        EXPECT_EQ(0, arFileClose(handle));
    }
    EXPECT_EQ("abcabcabc", VkTest::TempDir::read(temp.path("log.txt")));
    EXPECT_EQ(nullptr, OS::openFileForAppending(Path(temp.path("none/log.txt").c_str()), 0));
    EXPECT_EQ(AR_ERROR_OPERATION_FAILED, arGetError());
}

TEST_F(OSFiles, ReadingDiscardsTheErrorOfAFailedOpen) {
    // The carriage return must come back untouched, which shows that reading does no newline
    // translation.
    VkTest::TempDir::write(temp.path("r.txt"), "line\r\nnext");
    for (unsigned int flags : {0u, 4u}) {
        FILE* handle = OS::openFileForReading(Path(temp.path("r.txt").c_str()), flags);
        ASSERT_NE(nullptr, handle) << flags;
        EXPECT_EQ("line\r\nnext", readHandle(handle));
        EXPECT_EQ(0, arFileClose(handle));
    }
    VkTest::KalLogCapture capture;
    EXPECT_EQ(nullptr, OS::openFileForReading(Path(temp.path("missing").c_str()), 0));
    EXPECT_EQ(AR_ERROR_NONE, arGetError());
    const auto texts = capture.texts();
    ASSERT_EQ(1u, texts.size()) << "the platform's own message stays in the log";
    EXPECT_NE(std::string::npos, texts[0].find("arFileOpen(): Failed to open file: "));
}

TEST_F(OSFiles, KindsAreReportedAndRefusedKindsAreNotOpened) {
    VkTest::TempDir::write(temp.path("k.txt"), "k");
    const std::string text = temp.path("k.txt");
    Path::TYPE type = Path::NOT_MAPPED;
    FILE* handle = OS::openFileForReading(Path(text.c_str()), 0, type);
    ASSERT_NE(nullptr, handle);
    EXPECT_EQ(Path::FILE_SYSTEM, type);
    arFileClose(handle);

    VkTest::KalLogCapture capture;
    // A planted error shows whether the platform was reached: a platform failure or a cleared
    // error would replace it.
    arSetError(AR_ERROR_TIMEOUT);
    type = Path::FILE_SYSTEM;
    EXPECT_EQ(nullptr, OS::openFileForReading(Path(text.c_str(), Path::NOT_MAPPED), 0, type));
    EXPECT_EQ(Path::NOT_MAPPED, type);
    EXPECT_EQ(AR_ERROR_TIMEOUT, arGetError()) << "no platform call for a refused kind";
    type = Path::FILE_SYSTEM;
    // Flag 2 would truncate k.txt if the refusal came after the open; the last check of the test
    // reads k back.
    EXPECT_EQ(nullptr, OS::openFileForWriting(Path(text.c_str(), Path::NOT_MAPPED), 2, type));
    EXPECT_EQ(Path::NOT_MAPPED, type);
    EXPECT_EQ(nullptr, OS::openFileForAppending(Path(text.c_str(), Path::NOT_MAPPED), 0, type));
    EXPECT_TRUE(capture.texts().empty());

    // A kind outside the two used above is also refused and handed back, but it logs an assert
    // where NOT_MAPPED stays silent.
    const Path odd(text.c_str(), static_cast<Path::TYPE>(9));
    EXPECT_EQ(nullptr, OS::openFileForWriting(odd, 2, type));
    EXPECT_EQ(9, static_cast<int>(type));
    const auto texts = capture.texts();
    ASSERT_EQ(1u, texts.size());
    // With a start of 0, rfind can match just at the beginning, so this is a prefix test and the
    // rest of the message is free to change.
    EXPECT_EQ(0u, texts[0].rfind("AR ERROR: AR_ASSERT false ", 0)) << texts[0];
    EXPECT_EQ("k", VkTest::TempDir::read(text));
}

TEST_F(OSFiles, OpeningCountsNoBuffersLeftOver) {
    VkTest::KalLogCapture quiet;
    VkTest::TempDir::write(temp.path("c.txt"), "c");
    const unsigned int before = OS::getNumUnalignedBuffers();
    FILE* handle = OS::openFileForReading(Path(temp.path("c.txt").c_str()), 0);
    ASSERT_NE(nullptr, handle);
    arFileClose(handle);
    EXPECT_EQ(nullptr, OS::openFileForReading(Path(temp.path("none").c_str()), 0));
    EXPECT_EQ(before, OS::getNumUnalignedBuffers());
}

}  // namespace
