/*
 * Checks integer square root, base-two logarithm, rounding to powers of two and to multiples, and
 * bit counting. Fixed examples pin the results at zero and past the range. The other tests
 * recompute a defining property, such as r*r <= x < (r+1)*(r+1), over edge values and a
 * deterministic pseudo-random sequence, so failures repeat exactly.
 */
#include "AR/Math/Integer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

using AR::Math::Integer;

TEST(FixedPointIntegerTest, Examples) {
    EXPECT_EQ(3u, Integer::sqrt(uint32_t(15)));
    EXPECT_EQ(4u, Integer::sqrt(uint32_t(16)));
    EXPECT_EQ(0u, Integer::logTwo(1u));
    EXPECT_EQ(10u, Integer::logTwo(1024u));
    // Zero has no logarithm; the result is pinned to 0, the same as for 1.
    EXPECT_EQ(0u, Integer::logTwo(0u));
    EXPECT_EQ(0, Integer::getNextPowerOfTwo(65537));
    EXPECT_EQ(16, Integer::getNextMultiple2(13, 8));
    EXPECT_EQ(16, Integer::getNextMultiple2(16, 8));
    EXPECT_EQ(0, Integer::getNextMultiple2(0, 4));
}

TEST(FixedPointIntegerTest, SquareRootsAreFloors) {
    const uint32_t edges32[] = {0u, 1u, 2u, 3u, 4u, 65535u, 65536u, 4294836224u, 4294836225u, 4294967295u};
    for (uint32_t x : edges32) {
        // Held in 64 bits because (r + 1)^2 can leave 32: x = 4294967295 gives r = 65535 and
        // 65536^2 = 2^32.
        const uint64_t r = Integer::sqrt(x);
        EXPECT_LE(r * r, x) << x;
        EXPECT_GT((r + 1) * (r + 1), x) << x;
    }
    const uint64_t edges64[] = {0ull, 1ull, 3ull, 4294967295ull, 4294967296ull,
                                18446744065119617025ull /* (2^32-1)^2 */, 18446744073709551615ull};
    for (uint64_t x : edges64) {
        const unsigned __int128 r = Integer::sqrt(x);
        EXPECT_LE(r * r, x) << x;
        EXPECT_GT((r + 1) * (r + 1), x) << x;
    }
    uint64_t state = 12345;
    for (int k = 0; k < 20000; ++k) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The shift of 0 to 63 varies the magnitude, so small and large roots are both tried.
        const uint64_t x64 = state >> (state % 64);
        const unsigned __int128 r64 = Integer::sqrt(x64);
        ASSERT_LE(r64 * r64, x64);
        ASSERT_GT((r64 + 1) * (r64 + 1), x64);
        const uint32_t x32 = static_cast<uint32_t>(x64 >> 17);
        const uint64_t r32 = Integer::sqrt(x32);
        ASSERT_LE(r32 * r32, x32);
        ASSERT_GT((r32 + 1) * (r32 + 1), x32);
    }
}

TEST(FixedPointIntegerTest, LogTwoIsTheTopBitIndex) {
    for (int bit = 0; bit < 32; ++bit) {
        const uint32_t low = 1u << bit;
        EXPECT_EQ(static_cast<uint32_t>(bit), Integer::logTwo(low));
        // Filling the lower bits must not change the result: for bit 3, both 8 and 15 give 3.
        EXPECT_EQ(static_cast<uint32_t>(bit), Integer::logTwo(low | (low - 1)));
    }
}

TEST(FixedPointIntegerTest, NextPowerOfTwoAndItsBitCount) {
    struct Case {
        int value;
        int power;
        int bits;
    };
    // Values up to 1 give power 1 with 0 bits. Above 65536 both results are 0, so a bit count of 0
    // alone does not tell the two apart.
    const Case cases[] = {{-5, 1, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 1}, {3, 4, 2}, {4, 4, 2}, {5, 8, 3},
                          {1000, 1024, 10}, {1024, 1024, 10}, {32769, 65536, 16}, {65536, 65536, 16},
                          {65537, 0, 0}, {1 << 30, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.power, Integer::getNextPowerOfTwo(c.value)) << c.value;
        EXPECT_EQ(c.bits, Integer::getNextPowerOfTwoBitCount(c.value)) << c.value;
    }
}

TEST(FixedPointIntegerTest, CountBitsMatchesPopulationCount) {
    uint32_t state = 3;
    for (int k = 0; k < 1000; ++k) {
        state = state * 1664525u + 1013904223u;
        EXPECT_EQ(static_cast<uint32_t>(__builtin_popcount(state)), Integer::countBits_sparse(state));
    }
    EXPECT_EQ(0u, Integer::countBits_sparse(0u));
    EXPECT_EQ(32u, Integer::countBits_sparse(0xFFFFFFFFu));
}

}  // namespace
