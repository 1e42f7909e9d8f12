/*
 * Checks the alignment, size, sharing and release of reference-counted blocks, and the two ways in
 * which creation can fail. The platform layer's count of aligned buffers is compared before and
 * after each scope, which shows that memory is freed exactly when the last smart pointer goes.
 */
#include "AR/Common/MemoryBlock.h"

#include "AR/Common/OS.h"
#include "AR/Common/SmartPtr.h"

#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using AR::Common::MemoryBlock;
using AR::Common::SmartPtr;

TEST(MemoryBlock, DataIsAlignedAsAskedAndFreedWithTheLastReference) {
    const AR::Common::MEMORY_ALIGNMENT alignments[] = {AR::Common::MEMORY_ALIGNMENT_1, AR::Common::MEMORY_ALIGNMENT_16,
                                                       AR::Common::MEMORY_ALIGNMENT_128,
                                                       AR::Common::MEMORY_ALIGNMENT_256};
    for (AR::Common::MEMORY_ALIGNMENT alignment : alignments) {
        const unsigned before = AR::Common::OS::getNumAlignedBuffers();
        {
            SmartPtr<MemoryBlock> block(MemoryBlock::create(1000, alignment));
            ASSERT_TRUE(block);
            EXPECT_EQ(block->getRefCount(), 1);
            EXPECT_EQ(block->getSize(), 1000u);
            ASSERT_NE(block->getData(), nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block->getData()) % static_cast<unsigned>(alignment), 0u);
            // Writes all 1000 bytes, so the reported size has to be backed by writable memory to
            // its end.
            memset(block->getData(), 0xAB, block->getSize());
            SmartPtr<MemoryBlock> shared = block;
            EXPECT_EQ(block->getRefCount(), 2);
            // Two references still mean one buffer: sharing copies the pointer, not the data.
            EXPECT_EQ(AR::Common::OS::getNumAlignedBuffers(), before + 1);
        }
        EXPECT_EQ(AR::Common::OS::getNumAlignedBuffers(), before);
    }
}

TEST(MemoryBlock, FailedAllocationAnnouncesNoBytes) {
    VkTest::KalLogCapture capture;  // the platform layer logs the refused alignment
    const unsigned before = AR::Common::OS::getNumAlignedBuffers();
    {
        // 3 is no alignment: the platform refuses the allocation.
        SmartPtr<MemoryBlock> block(MemoryBlock::create(64, static_cast<AR::Common::MEMORY_ALIGNMENT>(3)));
        // The block object exists although its allocation failed, so a caller must test getData()
        // and not just the pointer.
        ASSERT_TRUE(block);
        EXPECT_EQ(block->getData(), nullptr);
        EXPECT_EQ(block->getSize(), 0u);
    }
    EXPECT_EQ(AR::Common::OS::getNumAlignedBuffers(), before);
    // 0x100000000 is 2^32, one more than a 32-bit unsigned can hold. Here create itself returns
    // null, unlike the refused alignment above.
    EXPECT_EQ(MemoryBlock::create(0x100000000ull, AR::Common::MEMORY_ALIGNMENT_16), nullptr);
    EXPECT_EQ(AR::Common::OS::getNumAlignedBuffers(), before);
}
