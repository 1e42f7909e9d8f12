/*
 * Checks a file interface over memory with two kinds of backing: a fixed, shared block, or a
 * private buffer that grows through addData. The two differ in their rules for the end position,
 * for reset and for appending, so each has its own test. Further tests cover cloning, the path
 * made from an address, and the block's lifetime, which is followed through reference counts and
 * the platform layer's buffer count.
 */
#include "AR/Common/MemoryInFile.h"

#include "AR/Common/OS.h"
#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using AR::Common::InFile;
using AR::Common::MemoryBlock;
using AR::Common::MemoryInFile;
using AR::Common::OS;
using AR::Common::Path;
using AR::Common::SmartPtr;

namespace {

// Byte i holds the value i, so a byte read back tells its own position. This holds up to 256
// bytes, after which the values repeat.
SmartPtr<MemoryBlock> blockOf(size_t n) {
    SmartPtr<MemoryBlock> block(MemoryBlock::create(n, AR::Common::MEMORY_ALIGNMENT_16));
    for (size_t i = 0; i < n; ++i) block->getData()[i] = static_cast<uint8_t>(i);
    return block;
}

// Builds the expected path text with %p, so the comparison follows the C library's own way of
// printing pointers. The 19-character prefix leaves ample room for a 64-bit address.
std::string nameOf(const void* address) {
    char text[64];
    snprintf(text, sizeof(text), "Memory Mapped File %p", address);
    return text;
}

struct PositionCase {
    unsigned int position;
    bool accepted;
};

TEST(MemoryInFile, BlockBackedPositionRules) {
    MemoryInFile file(blockOf(100));
    EXPECT_EQ(100u, file.getSize());
    EXPECT_EQ(0u, file.getPosition());
    EXPECT_FALSE(file.isEOF());
    // A block-backed file accepts its size, 100, as a position; 101 is the first one refused.
    const PositionCase cases[] = {{0, true}, {99, true}, {100, true}, {101, false}, {0xFFFFFFFFu, false}, {60, true}};
    for (const PositionCase& c : cases) {
        // Starts each case from 7, so a refusal can be told from a move: 101 must leave 7, while
        // 99 must give 99.
        ASSERT_TRUE(file.setPosition(7));
        EXPECT_EQ(c.accepted, file.setPosition(c.position)) << c.position;
        EXPECT_EQ(c.accepted ? c.position : 7u, file.getPosition()) << c.position;
    }
    ASSERT_TRUE(file.setPosition(100));
    EXPECT_TRUE(file.isEOF());

    ASSERT_TRUE(file.setPosition(60));
    uint8_t buffer[150];
    // From position 60 just 40 of the 100 bytes remain, so the read is cut short.
    EXPECT_EQ(40u, file.read(buffer, 150));
    for (unsigned int i = 0; i < 40; ++i) EXPECT_EQ(60 + i, buffer[i]);
    EXPECT_TRUE(file.isEOF());
    EXPECT_EQ(0u, file.read(buffer, 150));

    // Rewinds but keeps the block, whereas reset on a buffer-backed file also drops the data.
    file.reset();
    EXPECT_EQ(0u, file.getPosition());
    EXPECT_EQ(100u, file.getSize());
    EXPECT_FALSE(file.addData("x", 1)) << "a block-backed file has no buffer";
    EXPECT_TRUE(file.close());
    EXPECT_TRUE(file.canSetPosition());
    EXPECT_EQ(100u, file.getSize()) << "close does nothing";
}

TEST(MemoryInFile, BufferBackedPositionRules) {
    // Without a block the file starts with an empty buffer of its own and is at its end at once.
    MemoryInFile file;
    EXPECT_EQ(0u, file.getSize());
    EXPECT_TRUE(file.isEOF());
    std::vector<uint8_t> bytes(100);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(200 - i);
    EXPECT_TRUE(file.addData(bytes.data(), 60));
    EXPECT_TRUE(file.addData(bytes.data() + 60, 40));
    EXPECT_EQ(100u, file.getSize());
    EXPECT_FALSE(file.setPosition(100)) << "the buffer refuses its end position";
    EXPECT_TRUE(file.setPosition(99));
    EXPECT_EQ(99u, file.getPosition());
    uint8_t byte = 0;
    EXPECT_EQ(1u, file.read(&byte, 1));
    EXPECT_EQ(bytes[99], byte);
    EXPECT_TRUE(file.isEOF());

    file.reset();
    EXPECT_EQ(0u, file.getSize());
    EXPECT_EQ(0u, file.getPosition());
    EXPECT_EQ(0u, file.read(&byte, 1));
}

TEST(MemoryInFile, TwoReadersOfOneBlockKeepSeparatePositions) {
    SmartPtr<MemoryBlock> block = blockOf(50);
    MemoryInFile a(block);
    MemoryInFile b(block);
    // One reference is held by the local pointer and one by each file.
    EXPECT_EQ(3, block->getRefCount());
    uint8_t buffer[10];
    EXPECT_EQ(10u, a.read(buffer, 10));
    EXPECT_EQ(5u, b.read(buffer, 5));
    EXPECT_EQ(10u, a.getPosition());
    EXPECT_EQ(5u, b.getPosition());
    EXPECT_EQ(1u, a.read(buffer, 1));
    // The value 10 shows that a went on from its own position and not from b's 5.
    EXPECT_EQ(10u, buffer[0]);
}

TEST(MemoryInFile, CloneSharesTheBlockAndRewinds) {
    SmartPtr<MemoryBlock> block = blockOf(20);
    MemoryInFile original(block);
    ASSERT_TRUE(original.setPosition(12));
    MemoryInFile copy;
    // The copy gives up its buffer and takes a reference to the original's block. It starts at 0,
    // while the original stays at 12.
    copy.clone(original);
    EXPECT_EQ(0u, copy.getPosition());
    EXPECT_EQ(20u, copy.getSize());
    EXPECT_TRUE(original.getPath() == copy.getPath());
    EXPECT_EQ(12u, original.getPosition());
    EXPECT_EQ(3, block->getRefCount());
    // Starts at 99 so that the expected 0 has to come from the read.
    uint8_t byte = 99;
    EXPECT_EQ(1u, copy.read(&byte, 1));
    EXPECT_EQ(0u, byte);
    EXPECT_FALSE(copy.addData("x", 1)) << "the clone's own buffer was released";

    copy.clone(copy);
    EXPECT_EQ(20u, copy.getSize()) << "cloning from itself keeps the block";
    EXPECT_EQ(0u, copy.getPosition());
}

TEST(MemoryInFile, CloneOfABufferIsReportedAndEmpty) {
    MemoryInFile growing;
    ASSERT_TRUE(growing.addData("abc", 3));
    MemoryInFile reader(blockOf(8));
    VkTest::KalLogCapture capture;
    // A buffer cannot be shared, so clone reports one assertion and carries on. The reader loses
    // its 8-byte block and ends up empty, yet it still takes over the other file's path.
    reader.clone(growing);
    const auto texts = capture.texts();
    ASSERT_EQ(1u, texts.size());
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(0u, texts[0].rfind("AR ERROR: AR_ASSERT !nOther.memBuffer ", 0)) << texts[0];
    EXPECT_EQ(0u, reader.getSize());
    EXPECT_EQ(0u, reader.getPosition());
    EXPECT_FALSE(reader.setPosition(0));
    uint8_t byte;
    EXPECT_EQ(0u, reader.read(&byte, 1));
    EXPECT_TRUE(growing.getPath() == reader.getPath());
    EXPECT_EQ(3u, growing.getSize());
}

TEST(MemoryInFile, NamesCarryTheWholeAddress) {
    SmartPtr<MemoryBlock> block = blockOf(4);
    MemoryInFile file(block);
    EXPECT_EQ(nameOf(block.get()), file.getPath().getFull().c_str());
    EXPECT_EQ(Path::FILE_SYSTEM, file.getPath().type());

    // An address whose text is longer than ten characters is not cut.
    void* high = reinterpret_cast<void*>(static_cast<uintptr_t>(0x7f12345678abULL));
    // This address prints as 14 characters: 0x and twelve hex digits.
    file.init(high);
    EXPECT_EQ(nameOf(high), file.getPath().getFull().c_str());
    EXPECT_STREQ("Memory Mapped File 0x7f12345678ab", file.getPath().getFull().c_str());
    // A path with just the beginning of the address must not compare equal.
    EXPECT_FALSE(Path("Memory Mapped File 0x7f1234") == file.getPath());
    EXPECT_EQ(4u, file.getSize()) << "init sets the name only";

    // The braces matter: with parentheses this line would declare a function. A null block gives
    // size 0, and even position 0 is refused.
    MemoryInFile empty{SmartPtr<MemoryBlock>()};
    EXPECT_EQ(0u, empty.getSize());
    EXPECT_EQ(0u, empty.getPosition());
    EXPECT_FALSE(empty.setPosition(0));
    EXPECT_TRUE(empty.isEOF());
}

TEST(MemoryInFile, DataLivesWhileAReaderHoldsIt) {
    const unsigned int before = OS::getNumAlignedBuffers();
    InFile* reader = nullptr;
    {
        SmartPtr<MemoryBlock> block = blockOf(30);
        reader = new MemoryInFile(block);
    }
    // The local pointer is gone, so the reader's reference alone keeps the buffer alive.
    EXPECT_EQ(before + 1, OS::getNumAlignedBuffers());
    uint8_t buffer[30];
    EXPECT_EQ(30u, reader->read(buffer, 30));
    EXPECT_EQ(29u, buffer[29]);
    // Destroying through the base type must still release the block, or the count below would stay
    // one too high.
    InFile::destroy(reader);
    EXPECT_EQ(before, OS::getNumAlignedBuffers());
}

}  // namespace
