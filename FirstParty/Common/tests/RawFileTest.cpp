/*
 * Checks raw file input and output against real files in a temporary directory. Files are obtained
 * from static open() calls that return null on failure; otherwise the test owns the object and
 * releases it with delete or InFile::destroy(). The input tests follow size, position and
 * end-of-file state through reads and seeks, and through a close. The output test reads the file
 * back through TempDir after its writes, so it compares the bytes on disk and not just the return
 * values.
 */
#include "AR/Common/RawInFile.h"
#include "AR/Common/RawOutFile.h"

#include "VkTest/TempDir.h"
#include "arError.h"
#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <string>

using AR::Common::Path;
using AR::Common::RawInFile;
using AR::Common::RawOutFile;
using AR::Common::String;

namespace {

class RawFile : public ::testing::Test {
protected:
    Path pathOf(const char* name) const { return Path(temp.path(name).c_str()); }
    VkTest::TempDir temp;
};

TEST_F(RawFile, TrailingBytesAreLeftOutOfTheSizeOnly) {
    VkTest::TempDir::write(temp.path("ten.bin"), "0123456789");
    // The third argument is the number of trailing bytes to leave out: 10 bytes on disk minus 4
    // gives a reported size of 6.
    RawInFile* file = RawInFile::open(pathOf("ten.bin"), 0, 4);
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(6u, file->getSize());
    EXPECT_EQ(0u, file->getPosition());
    char buffer[16] = {};
    // Reading is not limited by the reported size, so all 10 bytes arrive although getSize() says
    // 6.
    EXPECT_EQ(10u, file->read(buffer, sizeof(buffer)));
    EXPECT_EQ("0123456789", std::string(buffer, 10));
    EXPECT_TRUE(file->setPosition(2));
    EXPECT_EQ(2u, file->getPosition());
    // A seek to exactly the reported size is a special case: it lands on the real end, 10. The
    // neighbouring target 5 is taken literally.
    EXPECT_TRUE(file->setPosition(6));
    EXPECT_EQ(10u, file->getPosition()) << "the size stands for the real end";
    EXPECT_TRUE(file->setPosition(5));
    EXPECT_EQ(5u, file->getPosition());
    delete file;
}

struct SizeCase {
    size_t length;
    unsigned int trailing;
    unsigned int size;
};

TEST_F(RawFile, SizeTable) {
    // The trailing count is subtracted only while it is smaller than the file: 10 with 9 gives 1,
    // but 10 with 10 or 11 keeps the full 10. An empty file stays at 0 whatever the count.
    const SizeCase cases[] = {{0, 0, 0}, {0, 4, 0}, {10, 0, 10}, {10, 9, 1}, {10, 10, 10}, {10, 11, 10}, {5000, 3, 4997}};
    for (const SizeCase& c : cases) {
        VkTest::TempDir::write(temp.path("s.bin"), std::string(c.length, 'x'));
        RawInFile* file = RawInFile::open(pathOf("s.bin"), 0, c.trailing);
        ASSERT_NE(nullptr, file);
        EXPECT_EQ(c.size, file->getSize()) << c.length << " " << c.trailing;
        EXPECT_EQ(0u, file->getPosition());
        AR::Common::InFile::destroy(file);
    }
}

TEST_F(RawFile, EndOfFileIsSetOnlyByAReadIntoTheEnd) {
    VkTest::TempDir::write(temp.path("empty"), "");
    VkTest::TempDir::write(temp.path("abc"), "abc");
    for (const char* name : {"empty", "abc"}) {
        RawInFile* file = RawInFile::open(pathOf(name), 4, 0);
        ASSERT_NE(nullptr, file);
        EXPECT_FALSE(file->isEOF()) << name;
        char buffer[8];
        const unsigned int size = file->getSize();
        // For the empty file this is a read of 0 bytes, which must not set the end-of-file state
        // either.
        EXPECT_EQ(size, file->read(buffer, size));
        EXPECT_FALSE(file->isEOF()) << name << ": an exact read does not run into the end";
        // Asking for one byte more than the file has is what sets the state; the read itself
        // returns 0.
        EXPECT_EQ(0u, file->read(buffer, 1));
        EXPECT_TRUE(file->isEOF()) << name;
        EXPECT_TRUE(file->canSetPosition());
        delete file;
    }
}

TEST_F(RawFile, ClosedFileReportsFailure) {
    VkTest::TempDir::write(temp.path("c.txt"), "data");
    RawInFile* file = RawInFile::open(pathOf("c.txt"), 0, 0);
    ASSERT_NE(nullptr, file);
    EXPECT_NE(nullptr, file->getPointer());
    EXPECT_TRUE(pathOf("c.txt") == file->getPath());
    EXPECT_TRUE(file->close());
    // A second close reports false. From here on the object answers with zeros, an empty path and
    // a null pointer, and it must still be deleted.
    EXPECT_FALSE(file->close());
    EXPECT_EQ(0u, file->getSize());
    EXPECT_FALSE(file->setPosition(0));
    EXPECT_EQ(0u, file->getPosition());
    char buffer[4];
    EXPECT_EQ(0u, file->read(buffer, 4));
    EXPECT_EQ(0u, file->getPath().length());
    EXPECT_EQ(nullptr, file->getPointer());
    delete file;

    // Objects that were never opened follow the same rules as a closed one; a failed write gives
    // -1, which differs from the 0 of an empty write.
    RawInFile unopened;
    EXPECT_FALSE(unopened.close());
    EXPECT_EQ(0u, unopened.getSize());
    RawOutFile notOpen;
    EXPECT_FALSE(notOpen.setPosition(0));
    EXPECT_EQ(0u, notOpen.getPosition());
    EXPECT_EQ(-1, notOpen.write("x", 1));
    EXPECT_EQ(0u, notOpen.getPath().length());
}

TEST_F(RawFile, OpenFailuresGiveNull) {
    VkTest::KalLogCapture capture;
    EXPECT_EQ(nullptr, RawInFile::open(pathOf("missing"), 0, 0));
    // Without flag 2 a missing output file is not created, so this open fails. The next one fails
    // because its directory does not exist.
    EXPECT_EQ(nullptr, RawOutFile::open(pathOf("missing"), 0));
    EXPECT_EQ(nullptr, RawOutFile::open(pathOf("no/such/file"), 1));
    EXPECT_EQ(nullptr, RawInFile::open(Path(temp.path("x").c_str(), Path::NOT_MAPPED), 0, 0));
    arGetError();
}

TEST_F(RawFile, OutputWritesPositionsAndAppends) {
    RawOutFile* out = RawOutFile::open(pathOf("o.txt"), 2);
    ASSERT_NE(nullptr, out);
    EXPECT_TRUE(pathOf("o.txt") == out->getPath());
    EXPECT_EQ(6, out->write("abcdef", 6));
    EXPECT_EQ(6u, out->getPosition());
    EXPECT_EQ(0, out->write(String()));
    // Flushed after every write: the bytes are on disk while the file is open.
    EXPECT_EQ("abcdef", VkTest::TempDir::read(temp.path("o.txt")));
    EXPECT_TRUE(out->setPosition(2));
    // XY replaces cd and leaves the position at 4. The six formatted characters then run from 4 to
    // 10, over ef and past the old end, giving abXY-n-007.
    EXPECT_EQ(2, out->write(String("XY")));
    EXPECT_EQ(6, out->writeFormated("-%s-%03d", "n", 7));
    EXPECT_EQ("abXY-n-007", VkTest::TempDir::read(temp.path("o.txt")));
    delete out;

    // Flag 1 starts writing at the end of the existing text.
    out = RawOutFile::open(pathOf("o.txt"), 1);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(1, out->write("!", 1));
    delete out;
    EXPECT_EQ("abXY-n-007!", VkTest::TempDir::read(temp.path("o.txt")));

    // Without flag 2 an existing file is updated in place.
    out = RawOutFile::open(pathOf("o.txt"), 0);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(1, out->write("_", 1));
    delete out;
    EXPECT_EQ("_bXY-n-007!", VkTest::TempDir::read(temp.path("o.txt")));

    // Opening with these flags empties the file even though nothing is written before the delete.
    out = RawOutFile::open(pathOf("o.txt"), 2 | 4);
    ASSERT_NE(nullptr, out);
    delete out;
    EXPECT_EQ("", VkTest::TempDir::read(temp.path("o.txt")));
}

}  // namespace
