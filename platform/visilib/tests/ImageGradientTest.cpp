/*
 * Checks the image gradient kernel, which writes horizontal and vertical differences into two
 * separate 16-bit planes. Random images are compared with differences computed in place in the
 * test, including the zero border and the untouched row padding. Two step images fix the sign and
 * the full range, and the last test covers refused arguments.
 */
#include "visilib_imgfilter.h"

#include "SyntheticImage.h"

#include <gtest/gtest.h>

namespace {

TEST(ImageGradientPlanars16, CentralDifferencesWithZeroBorder) {
    struct Case {
        int width, height, srcStride, gradPitch;
    };
    // Sizes with a width or height of 1 have no interior in that direction, so that plane must be
    // zero throughout; 3x3 has a single pixel where both differences exist.
    const Case cases[] = {{9, 7, 12, 9}, {16, 4, 16, 20}, {3, 3, 3, 3}, {1, 5, 2, 1}, {6, 1, 6, 8}};
    unsigned seed = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        TestImage in(c.width, c.height, c.srcStride);
        in.randomize(seed++);
        // 0x5555 is 21845, well outside the -255 to 255 a difference can reach, so leftover filler
        // cannot pass for a result.
        std::vector<int16_t> dx(static_cast<size_t>(c.gradPitch) * c.height, 0x5555);
        std::vector<int16_t> dy(dx.size(), 0x5555);
        // The gradient stride is in bytes, twice the pitch in entries, and serves both planes.
        ASSERT_EQ(0, vslImageGradientPlanars16_v2(in.data(), c.width, c.height, c.srcStride, dx.data(), dy.data(),
                                                  2 * c.gradPitch));
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const size_t at = static_cast<size_t>(y) * c.gradPitch + x;
                // The plain difference of the two neighbours, not halved. The first and last
                // columns lack a neighbour and are zero; rows behave alike for dy.
                const int wantX = (x > 0 && x < c.width - 1) ? in.at(x + 1, y) - in.at(x - 1, y) : 0;
                const int wantY = (y > 0 && y < c.height - 1) ? in.at(x, y + 1) - in.at(x, y - 1) : 0;
                EXPECT_EQ(wantX, dx[at]) << x << "," << y;
                EXPECT_EQ(wantY, dy[at]) << x << "," << y;
            }
            for (int x = c.width; x < c.gradPitch; ++x) {
                EXPECT_EQ(0x5555, dx[static_cast<size_t>(y) * c.gradPitch + x]);
                EXPECT_EQ(0x5555, dy[static_cast<size_t>(y) * c.gradPitch + x]);
            }
        }
    }
}

TEST(ImageGradientPlanars16, FullScaleStepKeepsSign) {
    TestImage in(4, 4, 4, 0);
    in.fillRect(2, 0, 4, 4, 255);  // right half bright
    std::vector<int16_t> dx(16), dy(16);
    ASSERT_EQ(0, vslImageGradientPlanars16_v2(in.data(), 4, 4, 4, dx.data(), dy.data(), 8));
    // Columns 1 and 2 both straddle the step: 255 - 0 in each case, which would not fit a signed
    // byte.
    EXPECT_EQ(255, dx[1 * 4 + 1]);
    EXPECT_EQ(255, dx[1 * 4 + 2]);
    EXPECT_EQ(0, dy[1 * 4 + 2]);

    TestImage flipped(4, 4, 4, 255);
    flipped.fillRect(0, 2, 4, 4, 0);  // lower half dark
    ASSERT_EQ(0, vslImageGradientPlanars16_v2(flipped.data(), 4, 4, 4, dx.data(), dy.data(), 8));
    // Row 2 is dark and row 0 bright, so lower minus upper gives 0 - 255.
    EXPECT_EQ(-255, dy[1 * 4 + 1]);
    EXPECT_EQ(0, dx[1 * 4 + 1]);
}

TEST(ImageGradientPlanars16, RefusesBadArguments) {
    TestImage in(4, 4, 4, 9);
    std::vector<int16_t> dx(32), dy(32);
    EXPECT_EQ(-1, vslImageGradientPlanars16_v2(nullptr, 4, 4, 4, dx.data(), dy.data(), 8));
    EXPECT_EQ(-1, vslImageGradientPlanars16_v2(in.data(), 4, 4, 4, nullptr, dy.data(), 8));
    EXPECT_EQ(-1, vslImageGradientPlanars16_v2(in.data(), 4, 4, 4, dx.data(), nullptr, 8));
    // 9 bytes is not a whole number of 16-bit entries, and the 6 of the next call hold three
    // entries for a width of 4.
    EXPECT_EQ(-1, vslImageGradientPlanars16_v2(in.data(), 4, 4, 4, dx.data(), dy.data(), 9));
    EXPECT_EQ(-1, vslImageGradientPlanars16_v2(in.data(), 4, 4, 4, dx.data(), dy.data(), 6));
    EXPECT_EQ(-1, vslImageGradientPlanars16_v2(in.data(), 4, 4, 3, dx.data(), dy.data(), 8));
    EXPECT_EQ(-1, vslImageGradientPlanars16_v2(in.data(), 0, 4, 4, dx.data(), dy.data(), 8));
}

}  // namespace
