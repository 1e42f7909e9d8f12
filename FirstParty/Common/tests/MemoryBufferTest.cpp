/*
 * Checks a growing byte buffer that stores its data in a chain of 4092-byte blocks. Writes and
 * reads are sized to end just before, on and just after block borders, and what is read is
 * compared with a generated pattern. The count of unaligned buffers shows when blocks are taken
 * and freed, and a log capture shows that reading and appending in turn raises no assertion.
 */
#include "AR/Common/MemoryBuffer.h"

#include "AR/Common/OS.h"
#include "AR/Common/SmartPtr.h"
#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using AR::Common::MemoryBuffer;
using AR::Common::OS;
using AR::Common::SmartPtr;

namespace {

// The i / 4092 term shifts the sequence by one more in each block, so equal offsets in
// neighbouring blocks hold different bytes. With seed 1, byte 0 is 1 and byte 4092 is 134, so a
// read from the wrong block is noticed.
std::vector<uint8_t> pattern(size_t n, unsigned int seed) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((i * 31 + seed + i / 4092) & 0xFF);
    return bytes;
}

TEST(MemoryBuffer, BlocksHoldTheirDataBytes) {
    EXPECT_EQ(4092u, MemoryBuffer::BLOCK_DATA_SIZE);
    const unsigned int before = OS::getNumUnalignedBuffers();
    {
        SmartPtr<MemoryBuffer> buffer(MemoryBuffer::create());
        buffer->addData("x", 0);
        EXPECT_EQ(before, OS::getNumUnalignedBuffers()) << "no block for 0 bytes";
        const std::vector<uint8_t> bytes = pattern(4092 * 2 + 1, 1);
        buffer->addData(bytes.data(), 4092);
        EXPECT_EQ(before + 1, OS::getNumUnalignedBuffers());
        // The first block is exactly full, so 4092 of these bytes fill a second one and the last
        // byte needs a third.
        buffer->addData(bytes.data() + 4092, 4093);
        EXPECT_EQ(before + 3, OS::getNumUnalignedBuffers());
        EXPECT_EQ(8185u, buffer->getFullSize());
        buffer->reset();
        EXPECT_EQ(before, OS::getNumUnalignedBuffers());
        EXPECT_EQ(0u, buffer->getFullSize());
        // Leaves a block in use after the reset, so the end of the scope has something to free.
        buffer->addData(bytes.data(), 10);
    }
    EXPECT_EQ(before, OS::getNumUnalignedBuffers()) << "the last reference frees every block";
}

// Both lists of a case must have the same sum, since the reads have to return everything written:
// 5000 + 5000 + 3000 and 3 * 4092 + 724 are both 13000.
struct ChunkCase {
    std::vector<unsigned int> writes;
    std::vector<unsigned int> reads;
};

TEST(MemoryBuffer, ChunksWrittenAndReadInAnySizes) {
    const ChunkCase cases[] = {
        {{10}, {10}},
        {{4092, 4092}, {8184}},
        {{4091, 2, 4092}, {1, 4091, 4093}},
        {{5000, 5000, 3000}, {4092, 4092, 4092, 724}},
        {{1, 1, 1, 9000}, {3, 4090, 4910}},
        {{12276}, {2000, 2092, 4092, 4092}},
    };
    for (const ChunkCase& c : cases) {
        SmartPtr<MemoryBuffer> buffer(MemoryBuffer::create());
        std::vector<uint8_t> all;
        for (unsigned int n : c.writes) {
            // Seeding with the bytes written so far makes equal-sized writes differ, so swapped or
            // repeated chunks are caught.
            const std::vector<uint8_t> part = pattern(n, static_cast<unsigned int>(all.size()));
            buffer->addData(part.data(), n);
            all.insert(all.end(), part.begin(), part.end());
        }
        ASSERT_EQ(all.size(), buffer->getFullSize());
        std::vector<uint8_t> got;
        for (unsigned int n : c.reads) {
            std::vector<uint8_t> part(n + 5);
            EXPECT_EQ(n, buffer->readData(part.data(), n));
            got.insert(got.end(), part.begin(), part.begin() + n);
            EXPECT_EQ(got.size(), buffer->getReadPosition());
        }
        EXPECT_EQ(all, got);
        uint8_t extra;
        // Reading at the end returns 0 bytes.
        EXPECT_EQ(0u, buffer->readData(&extra, 1));
    }
}

TEST(MemoryBuffer, ReadPositionRules) {
    SmartPtr<MemoryBuffer> buffer(MemoryBuffer::create());
    uint8_t byte = 0;
    EXPECT_FALSE(buffer->setReadPosition(0)) << "empty";
    const std::vector<uint8_t> bytes = pattern(8184, 3);
    buffer->addData(bytes.data(), 8184);

    EXPECT_TRUE(buffer->setReadPosition(4092));
    EXPECT_EQ(4092u, buffer->getReadPosition());
    EXPECT_EQ(1u, buffer->readData(&byte, 1));
    EXPECT_EQ(bytes[4092], byte) << "the start of the second block";
    // Goes back from the second block to the last byte of the first.
    EXPECT_TRUE(buffer->setReadPosition(4091));
    EXPECT_EQ(1u, buffer->readData(&byte, 1));
    EXPECT_EQ(bytes[4091], byte);
    EXPECT_TRUE(buffer->setReadPosition(8183));
    EXPECT_FALSE(buffer->setReadPosition(8184)) << "the end position cannot be set";
    // A refused position leaves the old one in place.
    EXPECT_EQ(8183u, buffer->getReadPosition());
    EXPECT_FALSE(buffer->setReadPosition(100000));

    EXPECT_TRUE(buffer->setReadPosition(0));
    std::vector<uint8_t> all(9000);
    // Asking for more than is left gives a short read: 8184 of 9000.
    EXPECT_EQ(8184u, buffer->readData(all.data(), 9000));
    all.resize(8184);
    EXPECT_EQ(bytes, all);

    // Reading and appending alternate: the full last block waits for the next one.
    VkTest::KalLogCapture capture;
    const std::vector<uint8_t> more = pattern(10, 9);
    // 8184 bytes fill two blocks exactly, so these 10 start a third while the reader stands at the
    // end of the second. The next read has to cross into it.
    buffer->addData(more.data(), 10);
    EXPECT_EQ(8184u, buffer->getReadPosition()) << "appending never moves the read position";
    std::vector<uint8_t> tail(20);
    EXPECT_EQ(10u, buffer->readData(tail.data(), 20));
    tail.resize(10);
    EXPECT_EQ(more, tail);
    EXPECT_TRUE(capture.texts().empty()) << "no chain assertion fires on a sound chain";
}

}  // namespace
