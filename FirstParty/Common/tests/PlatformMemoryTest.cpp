/*
 * Checks the plain and the aligned allocation functions, including their error codes and debug
 * output. An aligned block keeps its heap address in the pointer-sized slot just before the
 * address handed out, so it has to go back through arMemoryFreeAligned and not arMemoryFree.
 */
#include "arError.h"
#include "arMemory.h"

#include "AR/Common/Logger.h"
#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

TEST(PlatformMemory, PlainBlocksAllocateGrowAndFree) {
    char* block = static_cast<char*>(arMemoryAlloc(8));
    ASSERT_NE(nullptr, block);
    std::memcpy(block, "1234567", 8);
    // Growing may move the block, so the old pointer is replaced by the result. The eight bytes,
    // terminator included, must survive.
    block = static_cast<char*>(arMemoryRealloc(block, 64));
    ASSERT_NE(nullptr, block);
    EXPECT_STREQ("1234567", block);
    arMemoryFree(block);
    arMemoryFree(nullptr);
}

TEST(PlatformMemory, AlignedBlocksForEveryAllowedAlignment) {
    arGetError();
    // Size 0 must still give a non-null, aligned block that can be freed.
    const uint32_t sizes[] = {0, 1, 13, 1000};
    for (uint32_t alignment = 1; alignment <= 256; alignment *= 2) {
        for (uint32_t size : sizes) {
            unsigned char* block = static_cast<unsigned char*>(arMemoryAllocAligned(size, alignment));
            ASSERT_NE(nullptr, block) << alignment << " " << size;
            EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % alignment) << alignment;
            // Every byte of the block is usable (the address sanitizer checks the bounds).
            std::memset(block, 0xA5, size);
            arMemoryFreeAligned(block);
        }
    }
    EXPECT_EQ(0u, arGetError());
    arMemoryFreeAligned(nullptr);
}

TEST(PlatformMemory, DisallowedAlignmentsFailWithError3) {
    // Covers zero, values that are not powers of two (3, 6, 24) and powers of two above the limit
    // of 256.
    const uint32_t alignments[] = {0, 3, 6, 24, 512, 1024, 0x80000000u};
    for (uint32_t alignment : alignments) {
        VkTest::KalLogCapture capture;
        arGetError();
        EXPECT_EQ(nullptr, arMemoryAllocAligned(64, alignment)) << alignment;
        EXPECT_EQ(3u, arGetError()) << alignment;
        EXPECT_EQ(std::vector<std::string>{"Invalid alignment value"}, capture.texts()) << alignment;
    }
}

TEST(PlatformMemory, FreeingABlockWithoutHeapAddressWritesADebugLine) {
    // A hand-made block whose stored heap address is 0: only the line is written.
    alignas(16) unsigned char fake[32] = {};
    // Starting at offset 16 leaves room for the slot in front of the pointer, and the array's
    // alignment makes that slot readable as a pointer.
    void* pointer = fake + 16;
    VkTest::KalLogCapture capture;
    arMemoryFreeAligned(pointer);
    const auto texts = capture.texts();
    ASSERT_EQ(1u, texts.size());
    char expected[128];
    std::snprintf(expected, sizeof(expected), "AR DEBUG: arMemoryFreeAligned %p *((void **)ptr-1) %p\n", pointer,
                  static_cast<void*>(nullptr));
    EXPECT_EQ(expected, texts[0]);

    capture.clear();
    // The line needs level 3. The logger is shared by the whole process, so the level is set back
    // before the check.
    AR::Common::Logger::getInstance().setLevel(2);
    arMemoryFreeAligned(pointer);
    AR::Common::Logger::getInstance().setLevel(3);
    EXPECT_TRUE(capture.texts().empty());
}

}  // namespace
