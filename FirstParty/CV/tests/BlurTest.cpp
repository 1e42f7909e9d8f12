/*
 * Checks the 3x3 smoothing of a block cut from a larger image against a plain per-pixel kernel,
 * and the refusal of blocks whose neighbours fall outside the source.
 */
#include "AR/CV/Image/Blur.h"

#include <gtest/gtest.h>

using AR::CV::Blur;
using AR::CV::Image8;
using AR::CV::PixelPos;

namespace {

Image8 image(int w, int h, int pitch) {
    Image8 out;
    out.allocPixels(PixelPos(w, h), PixelPos(pitch, h), AR::Common::MEMORY_ALIGNMENT_16);
    return out;
}

}  // namespace

TEST(Blur, ConstantStaysConstant) {
    Image8 src = image(12, 12, 16), dst = image(8, 8, 8);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) src.at(x, y) = 93;
    // The kernel weights sum to 16, so 93 * 16 >> 4 gives back exactly 93.
    ASSERT_TRUE(Blur::fast3x3(src, dst, PixelPos(2, 2)));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(93, dst.at(x, y));
}

TEST(Blur, MatchesThePerPixelKernelWithOwnPitches) {
    // Widths below, equal to and above eight, the last not a multiple of it.
    for (int w : {7, 8, 13}) {
        Image8 src = image(w + 2, 10, 32), dst = image(w, 8, 24);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < w + 2; ++x) src.at(x, y) = (unsigned char)((x * 37 + y * 91 + x * y) % 256);
        ASSERT_TRUE(Blur::fast3x3(src, dst, PixelPos(1, 1))) << w;
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < w; ++c) {
                static const int k[3] = {1, 2, 1};
                int sum = 0;
                for (int i = -1; i <= 1; ++i)
                    for (int j = -1; j <= 1; ++j) sum += k[i + 1] * k[j + 1] * src.at(1 + c + j, 1 + r + i);
                // The shift truncates: a sum of 31 gives 1, not 2.
                EXPECT_EQ(sum >> 4, dst.at(c, r)) << w << " " << c << "," << r;
            }
        }
    }
}

TEST(Blur, NeedsAOnePixelMargin) {
    Image8 src = image(10, 10, 10), src9 = image(9, 10, 16), dst = image(8, 8, 8);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) src.at(x, y) = 1;
    EXPECT_TRUE(Blur::fast3x3(src, dst, PixelPos(1, 1)));
    EXPECT_FALSE(Blur::fast3x3(src, dst, PixelPos(0, 1)));
    EXPECT_FALSE(Blur::fast3x3(src, dst, PixelPos(1, 0)));
    // Columns 2 to 9 are smoothed, which needs column 10, but the last one is 9.
    EXPECT_FALSE(Blur::fast3x3(src, dst, PixelPos(2, 1)));
    // Column 9 would fit in the pitch of 16, yet the width of 9 decides.
    EXPECT_FALSE(Blur::fast3x3(src9, dst, PixelPos(1, 1)));
}
