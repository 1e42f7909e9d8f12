/*
 * Checks the 8x8 template dot products, both for a row of neighbouring blocks and for a grid of 11
 * rows by 12 columns, against a plain double loop. The fixture supplies a random image and
 * template from fixed seeds, and naiveDot computes the expected value for one block position.
 * Output buffers are filled with a sentinel beforehand, which exposes writes past the end and
 * writes made by refused calls.
 */
#include "visilib_match.h"

#include "SyntheticImage.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Sums of products of unsigned bytes are never negative, so no real result can equal this value.
const int32_t kSentinel = -7;

// Dot product of the template with the block whose pixel (4, 4) is (x, y).
int32_t naiveDot(const uint8_t* tmpl, const TestImage& img, int x, int y) {
    int32_t sum = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) sum += tmpl[8 * r + c] * img.at(x - 4 + c, y - 4 + r);
    return sum;
}

class DotProductTest : public testing::Test {
protected:
    void SetUp() override {
        img.randomize(21);
        // Stride equals width, so the pixels are the 64 contiguous bytes the kernels take as a
        // template.
        TestImage t(8, 8, 8);
        t.randomize(22);
        tmpl = t.pixels;
    }
    // 30 visible columns in rows of 32: the kernels may read the spare columns.
    TestImage img{30, 24, 32};
    std::vector<uint8_t> tmpl;
};

TEST_F(DotProductTest, RowOfBlocks) {
    struct Case {
        int x, y, count;
    };
    // The last case ends with a block whose right column is the last of the row.
    const Case cases[] = {{4, 4, 2}, {10, 9, 6}, {4, 20, 12}, {27, 12, 2}, {5, 17, 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " count " << c.count);
        // One entry more than requested, to catch a kernel that writes past count.
        std::vector<int32_t> out(static_cast<size_t>(c.count) + 1, kSentinel);
        ASSERT_EQ(0, vslDotProduct8x8u8(tmpl.data(), img.data(), 32, 24, c.x, c.y, c.count, out.data()));
        for (int k = 0; k < c.count; ++k) EXPECT_EQ(naiveDot(tmpl.data(), img, c.x + k, c.y), out[k]) << k;
        EXPECT_EQ(kSentinel, out[c.count]);
    }
}

TEST_F(DotProductTest, RowRefusesOddCountAndBlocksOutside) {
    struct Case {
        int x, y, count;
    };
    // In order: odd count, zero count, column -1, row -1, a second block reaching column 32, a
    // block reaching row 24, and a long row whose last block at x = 30 reaches column 33.
    const Case cases[] = {{10, 10, 3}, {10, 10, 0}, {3, 10, 2}, {10, 3, 2}, {28, 10, 2}, {10, 21, 2}, {5, 17, 26}};
    for (const Case& c : cases) {
        std::vector<int32_t> out(32, kSentinel);
        EXPECT_EQ(-1, vslDotProduct8x8u8(tmpl.data(), img.data(), 32, 24, c.x, c.y, c.count, out.data()))
            << c.x << "," << c.y << " count " << c.count;
        for (int32_t v : out) EXPECT_EQ(kSentinel, v);
    }
    EXPECT_EQ(-1, vslDotProduct8x8u8(nullptr, img.data(), 32, 24, 10, 10, 2, nullptr));
}

TEST_F(DotProductTest, GridOf132Blocks) {
    struct Case {
        int x, y;
    };
    // Grid rule: 4 <= x <= stride - 15 and 4 <= y <= height - 14.
    const Case cases[] = {{4, 4}, {17, 10}, {9, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        std::vector<int32_t> out(133, kSentinel);
        ASSERT_EQ(0, vslDotProduct11x12u8(tmpl.data(), img.data(), 32, 24, c.x, c.y, out.data()));
        for (int r = 0; r < 11; ++r)
            for (int col = 0; col < 12; ++col)
                EXPECT_EQ(naiveDot(tmpl.data(), img, c.x + col, c.y + r), out[12 * r + col]) << r << "," << col;
        EXPECT_EQ(kSentinel, out[132]);
    }
    // Each call steps just over one limit: x = 18, y = 11, then x = 3.
    std::vector<int32_t> out(132, kSentinel);
    EXPECT_EQ(-1, vslDotProduct11x12u8(tmpl.data(), img.data(), 32, 24, 18, 10, out.data()));
    EXPECT_EQ(-1, vslDotProduct11x12u8(tmpl.data(), img.data(), 32, 24, 10, 11, out.data()));
    EXPECT_EQ(-1, vslDotProduct11x12u8(tmpl.data(), img.data(), 32, 24, 3, 10, out.data()));
    for (int32_t v : out) EXPECT_EQ(kSentinel, v);
}

TEST_F(DotProductTest, FullScaleValuesFit) {
    TestImage white(16, 16, 16, 255);
    const std::vector<uint8_t> full(64, 255);
    int32_t out[2] = {0, 0};
    ASSERT_EQ(0, vslDotProduct8x8u8(full.data(), white.data(), 16, 16, 4, 4, 2, out));
    // 64 * 255 * 255, the largest sum a template can give, which needs 23 bits.
    EXPECT_EQ(4161600, out[0]);
    EXPECT_EQ(4161600, out[1]);
}

}  // namespace
