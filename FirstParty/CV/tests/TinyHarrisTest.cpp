/*
 * Checks a corner search that turns an image patch into halved gradients, weighted 5x5 sums and a
 * response at 25 positions, then picks the strongest. Some tests run the whole path through
 * getMax; others write the patch or the sums directly and run a single stage. The expected values
 * come from a plain version of the formulas.
 */
#include "AR/CV/TinyHarris.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using AR::CV::Image8;
using AR::CV::PixelPos;
using AR::CV::TinyHarris;
using AR::Math::Vec2I;

namespace {

Image8 makeImage(int w, int h, unsigned char (*f)(int, int)) {
    Image8 image;
    image.allocPixels(PixelPos(w, h), AR::Common::MEMORY_ALIGNMENT_16);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.at(x, y) = f(x, y);
    return image;
}

// The response written out directly from the formulas, for one position.
int referenceResponse(const unsigned char p[11][11], int row, int col, bool minEigen) {
    static const int w[5] = {1, 4, 6, 4, 1};
    long sxx = 0, syy = 0, sxy = 0;
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) {
            // With row and col from 0 to 4, r and c run from 1 to 9, so the neighbours read below
            // stay within the 11x11 patch.
            const int r = row + 1 + i, c = col + 1 + j;
            const int gx = int(std::floor((int(p[r][c - 1]) - int(p[r][c + 1])) / 2.0));
            const int gy = int(std::floor((int(p[r - 1][c]) - int(p[r + 1][c])) / 2.0));
            sxx += long(w[i]) * w[j] * gx * gx;
            syy += long(w[i]) * w[j] * gy * gy;
            sxy += long(w[i]) * w[j] * gx * gy;
        }
    }
    // The weights add up to 16 * 16 = 256, which the shift divides out. A negative sxy is rounded
    // down, so -1 gives -1, not 0.
    const long a = sxx >> 8, b = syy >> 8, c = sxy >> 8;
    // This is twice the smaller eigenvalue. For a = b = 40 and c = 0 it gives 80; the Harris form
    // below gives 1600 - 400 = 1200.
    if (minEigen) return int((a + b) - long(std::sqrt(double((a + b) * (a + b) - 4 * (a * b - c * c)))));
    return int(a * b - c * c - (((a + b) * (a + b)) >> 4));
}

}  // namespace

TEST(TinyHarris, FlatPatchPicksTheFirstPosition) {
    Image8 image = makeImage(20, 20, [](int, int) -> unsigned char { return 77; });
    TinyHarris h;
    Vec2I pos(-1, -1);
    int score = -5;
    ASSERT_TRUE(h.getMax(image, Vec2I(4, 6), false, pos, score));
    // All 25 responses are 0, so the first position stays. The centre of its window lies 3 pixels
    // in from the corner: (4 + 3, 6 + 3).
    EXPECT_EQ(Vec2I(7, 9), pos);
    EXPECT_EQ(0, score);
}

TEST(TinyHarris, GradientsUseFloorHalving) {
    TinyHarris h;
    std::memset(h.patch, 0, sizeof(h.patch));
    h.patch[1][0] = 0, h.patch[1][2] = 3;  // left - right = -3
    h.patch[2][0] = 3, h.patch[2][2] = 0;  // left - right = 3
    h.calcGradients();
    // Entry [0][0] belongs to patch pixel [1][1]. Rounding towards zero would give -1 and a square
    // of 1.
    EXPECT_EQ(4, h.gradXX[0][0]);  // gx = -2
    EXPECT_EQ(1, h.gradXX[1][0]);  // gx = 1
}

TEST(TinyHarris, MatchesTheReferenceOnACorner) {
    Image8 image = makeImage(24, 24, [](int x, int y) -> unsigned char {
        return (x >= 11 && y >= 12) ? 200 : (unsigned char)(20 + (x * 7 + y * 3) % 11);
    });
    for (bool minEigen : {false, true}) {
        TinyHarris h;
        Vec2I pos;
        int score = 0;
        const Vec2I corner(6, 7);
        ASSERT_TRUE(h.getMax(image, corner, minEigen, pos, score));
        unsigned char p[11][11];
        for (int r = 0; r < 11; ++r)
            for (int c = 0; c < 11; ++c) p[r][c] = image.at(6 + c, 7 + r);
        int best = -1, bestK = -1;
        for (int k = 0; k < 25; ++k) {
            const int v = referenceResponse(p, k / 5, k % 5, minEigen);
            // Starting at -1 with a strict comparison lets a response of 0 win and keeps the
            // earliest position on a tie.
            if (v > best) best = v, bestK = k;
        }
        ASSERT_GE(bestK, 0);
        EXPECT_EQ(best, score) << minEigen;
        EXPECT_EQ(Vec2I(6 + bestK % 5 + 3, 7 + bestK / 5 + 3), pos) << minEigen;
        Vec2I local;
        int s2 = 0;
        // Works on the sums left by getMax and reports the position as column and row, without the
        // image offset.
        ASSERT_TRUE(h.findMax(minEigen, local, s2));
        EXPECT_EQ(Vec2I(bestK % 5, bestK / 5), local);
    }
}

TEST(TinyHarris, NoResponseAboveMinusOneGivesFalse) {
    TinyHarris h;
    // A straight edge: sxx large, syy 0, so every Harris response is negative.
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) h.sumXX[r][c] = 256 * 40, h.sumYY[r][c] = 0, h.sumXY[r][c] = 0;
    Vec2I pos(9, 9);
    int score = 123;
    // By the reference formula each response is 0 - 40 * 40 / 16 = -100, so nothing beats -1 and
    // both outputs keep their old values.
    EXPECT_FALSE(h.findMax(false, pos, score));
    EXPECT_EQ(Vec2I(9, 9), pos);
    EXPECT_EQ(123, score);
}
