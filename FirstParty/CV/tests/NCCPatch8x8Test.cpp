/*
 * Checks 8x8 patch extraction and scoring against hand-computed numbers and plain loops. The plain
 * and wrapped extraction tests read an image whose values encode position, so a shifted or
 * transposed copy shows up, while the blurred one repeats the filter by hand. A patch carries
 * cached sums and an inverse norm tracked by its flags: new pixels clear them and matching fills
 * them in for both operands. That is why the tests look at flags as well as scores.
 */
#include "AR/CV/Match/NCCPatch8x8.h"
#include "MatchTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace AR::CV;

namespace {

// Image pixel (x, y) = (x + 20 y) mod 256: every pixel tells where it came from.
void makeIndexImage(Image8& image, int width, int height) {
    image.allocPixels(PixelPos(width, height), AR::Common::MEMORY_ALIGNMENT_16);
    // Row-major index for the 20-wide images used here: (8, 4) holds 8 + 80 = 88. The mask starts
    // the values again at 0 from (16, 12), index 256.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.at(x, y) = static_cast<unsigned char>((x + 20 * y) & 255);
}

// f is a plain function pointer, so only lambdas without captures fit; it gets the row-major index
// 0 to 63.
NCCPatch8x8 patchOf(int (*f)(int)) {
    uint8_t pixels[64];
    for (int i = 0; i < 64; ++i) pixels[i] = static_cast<uint8_t>(f(i));
    NCCPatch8x8 p;
    p.setPixels(pixels);
    return p;
}

}  // namespace

TEST(NCCPatch8x8Test, PlainExtractionBounds) {
    Image8 image;
    makeIndexImage(image, 20, 16);
    struct Case {
        unsigned x, y;
        bool ok;
    };
    // The window runs from centre - 4 to centre + 3. Accepted centres go from 4 to size - 5, that
    // is 15 for 20 columns and 11 for 16 rows.
    const Case cases[] = {{3, 8, false}, {8, 3, false}, {4, 4, true}, {15, 8, true},
                          {16, 8, false}, {8, 11, true}, {8, 12, false}};
    for (const Case& c : cases) {
        NCCPatch8x8 p;
        // Marker that a refused extraction must leave in place.
        p.pixels[0] = 77;
        EXPECT_EQ(p.extractFromImage(image, c.x, c.y), c.ok) << c.x << "," << c.y;
        if (!c.ok) {
            EXPECT_EQ(p.pixels[0], 77);
            continue;
        }
        for (int r = 0; r < 8; ++r)
            for (int col = 0; col < 8; ++col)
                EXPECT_EQ(p.pixels[8 * r + col], image.at(int(c.x) - 4 + col, int(c.y) - 4 + r));
    }
}

TEST(NCCPatch8x8Test, WrappedExtractionTakesColumnsFromTheOtherSide) {
    Image8 image;
    makeIndexImage(image, 20, 16);
    struct Case {
        unsigned x;
        bool ok;
        int columns[8];
    };
    // For x = 18 the window covers columns 14 to 21, and 20 and 21 become 0 and 1. The centre
    // itself must lie inside the image, so x = 20 is refused.
    const Case cases[] = {
        {0, true, {16, 17, 18, 19, 0, 1, 2, 3}},
        {18, true, {14, 15, 16, 17, 18, 19, 0, 1}},
        {16, true, {12, 13, 14, 15, 16, 17, 18, 19}},
        {20, false, {0}},
    };
    for (const Case& c : cases) {
        NCCPatch8x8 p;
        p.flags = 3;
        EXPECT_EQ(p.extractFromImageWrappedX(image, c.x, 8), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(p.flags, 0);
        for (int r = 0; r < 8; ++r)
            for (int col = 0; col < 8; ++col) EXPECT_EQ(p.pixels[8 * r + col], image.at(c.columns[col], 4 + r));
    }
    NCCPatch8x8 p;
    // Rows do not wrap: they keep the limits of the plain extraction.
    EXPECT_FALSE(p.extractFromImageWrappedX(image, 5, 3));
    EXPECT_FALSE(p.extractFromImageWrappedX(image, 5, 12));
}

TEST(NCCPatch8x8Test, BlurredExtraction) {
    Image8 flat;
    MatchTest::fillImage(flat, 20, 20, 93);
    NCCPatch8x8 p;
    // The 3 x 3 blur reads one pixel beyond the window on each side, so the first centre moves
    // from 4 to 5.
    EXPECT_FALSE(p.extractFromImageBlurred(flat, 4, 8));
    EXPECT_FALSE(p.extractFromImageBlurred(flat, 15, 8));
    ASSERT_TRUE(p.extractFromImageBlurred(flat, 5, 5));
    for (int i = 0; i < 64; ++i) EXPECT_EQ(p.pixels[i], 93);

    MatchTest::Texture texture(24, 24, 3u);
    Image8 image;
    texture.render(image, 24, 24);
    ASSERT_TRUE(p.extractFromImageBlurred(image, 12, 11));
    static const int w[3] = {1, 2, 1};
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            int total = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) total += w[i + 1] * w[j + 1] * image.at(8 + c + i, 7 + r + j);
            // The weights sum to 16 and the shift truncates: a total of 1503 gives 93, not 94.
            EXPECT_EQ(p.pixels[8 * r + c], total >> 4);
        }
}

TEST(NCCPatch8x8Test, DifferencesAndCaches) {
    const NCCPatch8x8 black = patchOf([](int) { return 0; });
    const NCCPatch8x8 white = patchOf([](int) { return 255; });
    // 64 pixels times 255 squared; the absolute form below is 64 * 255.
    EXPECT_EQ(black.matchSDD(white), 4161600u);
    EXPECT_EQ(black.matchSAD(white), 16320);
    EXPECT_EQ(white.matchSDD(white), 0u);

    const NCCPatch8x8 ramp = patchOf([](int i) { return 3 * i; });
    NCCPatch8x8 copy = ramp;
    EXPECT_EQ(copy.flags, 0);
    copy.calculateSums();
    EXPECT_EQ(copy.flags, 1);
    EXPECT_EQ(copy.sum, 3u * 2016u);
    uint32_t sq = 0;
    for (int i = 0; i < 64; ++i) sq += uint32_t(9 * i * i);
    EXPECT_EQ(copy.sumSq, sq);
    NCCPatch8x8 other = ramp;
    EXPECT_GE(copy.matchNCC(other), 127);
    // Bit 1 joins bit 0 once the inverse norm is known as well.
    EXPECT_EQ(copy.flags, 3);
    EXPECT_EQ(other.flags, 3);
    // 768096 - 6048 * 6048 / 64 = 196560; invNorm holds 1 / sqrt(v) scaled by 2^32.
    const double v = double(sq) - double(copy.sum) * copy.sum / 64.0;
    EXPECT_NEAR(double(copy.invNorm) / 4294967296.0, 1.0 / std::sqrt(v), 2e-5 / std::sqrt(v));
    other.setPixels(white.pixels);
    EXPECT_EQ(other.flags, 0);
}

TEST(NCCPatch8x8Test, FlatPatchesScoreZero) {
    const NCCPatch8x8 flat = patchOf([](int) { return 120; });
    const NCCPatch8x8 flat2 = patchOf([](int) { return 7; });
    const NCCPatch8x8 ramp = patchOf([](int i) { return 2 * i + 10; });
    EXPECT_EQ(flat.matchNCC(ramp), 0);
    EXPECT_EQ(ramp.matchNCC(flat), 0);
    EXPECT_EQ(flat.matchNCC(flat), 0);
    EXPECT_EQ(flat.matchNCC(flat2), 0);
    // Zero variance has no inverse root, so the largest signed 64-bit value stands in. The const
    // patch shows that matching fills the caches through const.
    EXPECT_EQ(flat.invNorm, 0x7FFFFFFFFFFFFFFFull);
}

TEST(NCCPatch8x8Test, ScoresAgainstDirectComputation) {
    MatchTest::Texture texture(48, 48, 5u);
    Image8 image;
    texture.render(image, 48, 48);
    NCCPatch8x8 a, inverted;
    ASSERT_TRUE(a.extractFromImage(image, 20, 20));
    uint8_t inv[64];
    for (int i = 0; i < 64; ++i) inv[i] = static_cast<uint8_t>(255 - a.pixels[i]);
    inverted.setPixels(inv);
    // Inverting negates each deviation from the mean, so the correlation is exactly -1.
    EXPECT_EQ(a.matchNCC(inverted), -128);
    int compared = 0;
    for (int y = 8; y < 40; y += 3) {
        for (int x = 8; x < 40; x += 3) {
            NCCPatch8x8 b;
            ASSERT_TRUE(b.extractFromImage(image, unsigned(x), unsigned(y)));
            const double ncc = MatchTest::referenceNCC(a.pixels, image, x, y);
            const int score = a.matchNCC(b);
            EXPECT_GE(score, -128);
            EXPECT_LE(score, 128);
            // Rounded down from NCC * 128, with the fixed-point root accurate to about 1e-5.
            EXPECT_NEAR(score, std::floor(128.0 * ncc), 1.0) << x << "," << y;
            ++compared;
        }
    }
    // 8, 11, ... 38 gives 11 centres per axis. (20, 20) is among them, where a score of 127 or 128
    // passes.
    EXPECT_EQ(compared, 121);
}
