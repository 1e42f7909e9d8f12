/*
 * Checks the 2:1 and 4:1 reductions of 8-bit images against means worked out pixel by pixel.
 * Random sources, some with padded rows, give the general cases, and small fixed blocks pin down
 * that the mean is truncated, not rounded. Destinations in the random and refusal tests start as
 * 0xAB, so a write into row padding, or a refused call that writes at all, shows up as a changed
 * byte.
 */
#include "visilib_scale.h"

#include "SyntheticImage.h"

#include <gtest/gtest.h>

namespace {

TEST(ScaleDownBy2, TruncatedMeanOfEachBlock) {
    struct Case {
        int width, height, srcStride, dstStride;
    };
    // The first two are packed, the smallest possible size among them; the last two pad source and
    // destination rows.
    const Case cases[] = {{2, 2, 2, 1}, {16, 8, 16, 8}, {10, 6, 14, 7}, {40, 30, 48, 24}};
    unsigned seed = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        TestImage in(c.width, c.height, c.srcStride);
        in.randomize(seed++);
        TestImage out(c.width / 2, c.height / 2, c.dstStride, 0xAB);
        ASSERT_EQ(0, vslScaleDownBy2u8_v2(in.data(), c.width, c.height, c.srcStride, out.data(), c.dstStride));
        for (int y = 0; y < c.height / 2; ++y) {
            for (int x = 0; x < c.width / 2; ++x) {
                const int sum = in.at(2 * x, 2 * y) + in.at(2 * x + 1, 2 * y) + in.at(2 * x, 2 * y + 1) +
                                in.at(2 * x + 1, 2 * y + 1);
                EXPECT_EQ(sum / 4, out.at(x, y)) << x << "," << y;
            }
            for (int x = c.width / 2; x < c.dstStride; ++x) EXPECT_EQ(0xAB, out.at(x, y)) << "padding written";
        }
    }
}

TEST(ScaleDownBy2, BlockOneTwoThreeFiveGivesTwo) {
    const uint8_t in[4] = {1, 2, 3, 5};
    uint8_t out = 0;
    ASSERT_EQ(0, vslScaleDownBy2u8_v2(in, 2, 2, 2, &out, 1));
    // The sum 11 over 4 is 2.75, which rounding would turn into 3.
    EXPECT_EQ(2, out);
}

TEST(ScaleDownBy2, RefusesOddSizesAndBadArguments) {
    TestImage in(8, 8, 8, 3);
    TestImage out(4, 4, 4, 0xAB);
    // Each call breaks one rule: odd width, odd height, zero width, a source stride below 8, a
    // destination stride below 4, then either pointer null.
    EXPECT_EQ(-1, vslScaleDownBy2u8_v2(in.data(), 7, 8, 8, out.data(), 4));
    EXPECT_EQ(-1, vslScaleDownBy2u8_v2(in.data(), 8, 7, 8, out.data(), 4));
    EXPECT_EQ(-1, vslScaleDownBy2u8_v2(in.data(), 0, 8, 8, out.data(), 4));
    EXPECT_EQ(-1, vslScaleDownBy2u8_v2(in.data(), 8, 8, 6, out.data(), 4));
    EXPECT_EQ(-1, vslScaleDownBy2u8_v2(in.data(), 8, 8, 8, out.data(), 3));
    EXPECT_EQ(-1, vslScaleDownBy2u8_v2(nullptr, 8, 8, 8, out.data(), 4));
    EXPECT_EQ(-1, vslScaleDownBy2u8_v2(in.data(), 8, 8, 8, nullptr, 4));
    for (uint8_t p : out.pixels) EXPECT_EQ(0xAB, p);
}

}  // namespace

namespace {

TEST(ScaleDownBy4, TruncatedMeanOfEachBlock) {
    struct Case {
        int width, height, srcStride, dstStride;
    };
    // Widths with and without whole steps of eight outputs, padded strides.
    const Case cases[] = {{4, 4, 4, 1}, {32, 8, 32, 8}, {36, 12, 40, 11}, {160, 120, 176, 48}, {644, 8, 644, 161}};
    unsigned seed = 90;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        TestImage in(c.width, c.height, c.srcStride);
        in.randomize(seed++);
        TestImage out(c.width / 4, c.height / 4, c.dstStride, 0xAB);
        ASSERT_EQ(0, vslScaleDownBy4u8_v2(in.data(), c.width, c.height, c.srcStride, out.data(), c.dstStride));
        for (int y = 0; y < c.height / 4; ++y) {
            for (int x = 0; x < c.width / 4; ++x) {
                int sum = 0;
                for (int j = 0; j < 4; ++j)
                    for (int i = 0; i < 4; ++i) sum += in.at(4 * x + i, 4 * y + j);
                // One truncation over all 16 pixels, which differs from halving twice: 2x2 sums of
                // 7, 7, 7 and 3 total 24 and give 1, while two halvings give 1, 1, 1, 0 and then
                // 0.
                ASSERT_EQ(sum / 16, out.at(x, y)) << x << "," << y;
            }
            for (int x = c.width / 4; x < c.dstStride; ++x) EXPECT_EQ(0xAB, out.at(x, y)) << "padding written";
        }
    }
}

TEST(ScaleDownBy4, BlockOfZeroToFifteenGivesSeven) {
    uint8_t in[16];
    for (int i = 0; i < 16; ++i) in[i] = uint8_t(i);
    uint8_t out = 0;
    ASSERT_EQ(0, vslScaleDownBy4u8_v2(in, 4, 4, 4, &out, 1));
    // The sum is 120, and 120 / 16 = 7.5 truncates to 7.
    EXPECT_EQ(7, out);
    // All-white blocks sum to 4080, far beyond 8 bits, and must still come out as 255; the eight
    // outputs fill one whole step.
    TestImage white(32, 4, 32, 255);
    TestImage row(8, 1, 8, 0);
    ASSERT_EQ(0, vslScaleDownBy4u8_v2(white.data(), 32, 4, 32, row.data(), 8));
    for (uint8_t p : row.pixels) EXPECT_EQ(255, p);
}

TEST(ScaleDownBy4, RefusesSizesNotMultipleOfFourAndBadArguments) {
    TestImage in(16, 16, 16, 3);
    TestImage out(4, 4, 4, 0xAB);
    // 14 and 10 are even but not multiples of four, so a check for even sizes alone would let them
    // through.
    EXPECT_EQ(-1, vslScaleDownBy4u8_v2(in.data(), 14, 16, 16, out.data(), 4));
    EXPECT_EQ(-1, vslScaleDownBy4u8_v2(in.data(), 16, 10, 16, out.data(), 4));
    EXPECT_EQ(-1, vslScaleDownBy4u8_v2(in.data(), 0, 16, 16, out.data(), 4));
    EXPECT_EQ(-1, vslScaleDownBy4u8_v2(in.data(), 16, 16, 12, out.data(), 4));
    EXPECT_EQ(-1, vslScaleDownBy4u8_v2(in.data(), 16, 16, 16, out.data(), 3));
    EXPECT_EQ(-1, vslScaleDownBy4u8_v2(nullptr, 16, 16, 16, out.data(), 4));
    EXPECT_EQ(-1, vslScaleDownBy4u8_v2(in.data(), 16, 16, 16, nullptr, 4));
    for (uint8_t p : out.pixels) EXPECT_EQ(0xAB, p);
}

}  // namespace
