/*
 * Checks sad_16x16 against a per-pixel sum over random blocks with unequal strides, then at its
 * largest value and with a null block.
 */
#include "visilib_sad.h"

#include "SyntheticImage.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(Sad16x16, PlainSumOfAbsoluteDifferences) {
    struct Case {
        int strideA, strideB;
        unsigned seed;
    };
    const Case cases[] = {{16, 16, 1}, {17, 40, 2}, {33, 19, 3}};
    for (const Case& c : cases) {
        TestImage a(16, 16, c.strideA), b(16, 16, c.strideB);
        a.randomize(c.seed);
        b.randomize(c.seed + 100);
        uint32_t expected = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) expected += uint32_t(std::abs(a.at(x, y) - b.at(x, y)));
        EXPECT_EQ(expected, sad_16x16(a.data(), b.data(), c.strideA, c.strideB));
        EXPECT_EQ(0u, sad_16x16(a.data(), a.data(), c.strideA, c.strideA));
    }
}

TEST(Sad16x16, ExtremesAndNullBlocks) {
    TestImage black(16, 16, 16, 0), white(16, 16, 16, 255);
    // 256 pixels times a difference of 255 give 65280, the largest sum possible, so the all-ones
    // result expected for a null block cannot be mistaken for a real sum.
    EXPECT_EQ(65280u, sad_16x16(black.data(), white.data(), 16, 16));
    EXPECT_EQ(65280u, sad_16x16(white.data(), black.data(), 16, 16));
    EXPECT_EQ(0xFFFFFFFFu, sad_16x16(nullptr, white.data(), 16, 16));
    EXPECT_EQ(0xFFFFFFFFu, sad_16x16(white.data(), nullptr, 16, 16));
}

}  // namespace
