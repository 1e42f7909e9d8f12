/*
 * Exercises the OS helpers for memory, alignment, text widening, byte order, time and libraries.
 * Allocation counts are process-wide and go by calls, so they can drift from the number of live
 * blocks; the memory tests note a starting value and compare differences. Unaligned and aligned
 * blocks have separate counts, and createUnicodeString adds to the unaligned one.
 */
#include "AR/Common/OS.h"

#include "AR/Common/String.h"
#include "VkTest/PinnedClock.h"
#include "arError.h"
#include "arMemory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using AR::Common::OS;

TEST(OS, UnalignedCounterCountsEveryAllocAndFree) {
    const unsigned int before = OS::getNumUnalignedBuffers();
    void* a = OS::allocMem(16);
    void* b = OS::allocMem(32);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(before + 2, OS::getNumUnalignedBuffers());
    OS::freeMem(a);
    OS::freeMem(b);
    EXPECT_EQ(before, OS::getNumUnalignedBuffers());
    // Freeing null still lowers the count.
    OS::freeMem(nullptr);
    EXPECT_EQ(before - 1, OS::getNumUnalignedBuffers());
    void* c = OS::allocMem(1);
    EXPECT_EQ(before, OS::getNumUnalignedBuffers());
    // Given straight to the platform, because freeMem would lower the count once more and leave it
    // at before - 1.
    arMemoryFree(c);
}

TEST(OS, AlignedCounterCountsFailedAllocationsToo) {
    const unsigned int before = OS::getNumAlignedBuffers();
    arGetError();
    void* block = OS::allocMemAligned(100, 64);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % 64);
    EXPECT_EQ(before + 1, OS::getNumAlignedBuffers());
    // 3 is not a power of two, so this returns null, yet the count still rises to before + 2.
    EXPECT_EQ(nullptr, OS::allocMemAligned(64, 3));
    EXPECT_EQ(3u, arGetError());
    EXPECT_EQ(before + 2, OS::getNumAlignedBuffers());
    OS::freeMemAligned(block);
    // Freeing null pays back the count left by the failed allocation.
    OS::freeMemAligned(nullptr);
    EXPECT_EQ(before, OS::getNumAlignedBuffers());
}

TEST(OS, AlignmentIsTheLargestPowerOfTwoUpTo128) {
    struct Case {
        uintptr_t address;
        unsigned int alignment;
    };
    // The lowest set bit decides, capped at 128: 48 + 64 = 112 is 64 + 32 + 16, giving 16, and
    // 1024 gives 128. Address 0 has no set bit and gets the cap.
    const Case cases[] = {{0, 128},      {128, 128},    {1024, 128}, {64 + 128, 64}, {48 + 64, 16},
                          {48, 16},      {1001, 1},     {2, 2},      {12, 4},        {8 + 256, 8},
                          {32 + 128, 32}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.alignment, OS::getAlignment(reinterpret_cast<const void*>(c.address))) << c.address;
    }
}

TEST(OS, UnicodeStringWidensBytesWithoutSign) {
    const unsigned int before = OS::getNumUnalignedBuffers();
    // As a negative char, 0xE9 would widen to 0xFFE9 if its sign were kept. The literal is split
    // because A is a hex digit and would join the escape.
    uint16_t* units = OS::createUnicodeString("\xE9" "A");
    ASSERT_NE(nullptr, units);
    EXPECT_EQ(before + 1, OS::getNumUnalignedBuffers());
    EXPECT_EQ(0x00E9, units[0]);
    EXPECT_EQ(0x0041, units[1]);
    EXPECT_EQ(0, units[2]);
    OS::freeMem(units);
    uint16_t* empty = OS::createUnicodeString("");
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0, empty[0]);
    OS::freeMem(empty);
    EXPECT_EQ(before, OS::getNumUnalignedBuffers());
}

TEST(OS, ByteSwapsReverseTheBytes) {
    const unsigned char in[4] = {0x11, 0x22, 0x33, 0x44};
    int value;
    std::memcpy(&value, in, 4);
    int swapped;
    OS::byteSwapInt(&value, &swapped);
    unsigned char out[4];
    std::memcpy(out, &swapped, 4);
    EXPECT_EQ(0x44, out[0]);
    EXPECT_EQ(0x33, out[1]);
    EXPECT_EQ(0x22, out[2]);
    EXPECT_EQ(0x11, out[3]);
    // In place.
    OS::byteSwapInt(&swapped, &swapped);
    EXPECT_EQ(value, swapped);

    const float f = 1.5f;
    float fs;
    OS::byteSwapFloat(&f, &fs);
    unsigned char fb[4], fsb[4];
    std::memcpy(fb, &f, 4);
    std::memcpy(fsb, &fs, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(fb[i], fsb[3 - i]);

    const double d = -1234.5678;
    double ds;
    OS::byteSwapDouble(&d, &ds);
    unsigned char db[8], dsb[8];
    std::memcpy(db, &d, 8);
    std::memcpy(dsb, &ds, 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(db[i], dsb[7 - i]);
    OS::byteSwapDouble(&ds, &ds);
    EXPECT_EQ(d, ds);
}

TEST(OS, ClockReadings) {
    // 3725.123456 seconds are 1 h 2 min 5 s, hence 01:02:05 below; the millisecond reading drops
    // the remaining 456 microseconds.
    VkTest::PinnedClock clock(3725123456ull);
    EXPECT_EQ(3725123u, OS::getTimeMS());
    EXPECT_FLOAT_EQ(3725.123456f, OS::getTime());
    AR::Common::String text("unchanged");
    OS::getTimeString(text);
    EXPECT_STREQ("2015-03-12 01:02:05", text.c_str());
}

TEST(OS, ProcessQueries) {
    EXPECT_FALSE(OS::isDebug());
    arGetError();
    EXPECT_FALSE(OS::freeLibrary(nullptr));
    EXPECT_EQ(4u, arGetError());
}

}  // namespace
