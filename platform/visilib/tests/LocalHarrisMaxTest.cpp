#include "visilib_harris.h"

#include "SyntheticImage.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// The Harris response at image pixel (px, py), computed straight from the image:
// halved central differences, their products smoothed by the binomial 5x5
// weights in Q8 (rounded), then Sxx*Syy - Sxy^2 - ((Sxx + Syy)^2 >> 4).
int64_t response(const TestImage& image, int px, int py) {
    const int w[5] = {1, 4, 6, 4, 1};
    int64_t sxx = 0, syy = 0, sxy = 0;
    for (int j = -2; j <= 2; ++j) {
        for (int i = -2; i <= 2; ++i) {
            const int x = px + i, y = py + j;
            const int gx = (image.at(x + 1, y) - image.at(x - 1, y)) >> 1;
            const int gy = (image.at(x, y + 1) - image.at(x, y - 1)) >> 1;
            const int weight = w[i + 2] * w[j + 2];
            sxx += weight * gx * gx;
            syy += weight * gy * gy;
            sxy += weight * gx * gy;
        }
    }
    sxx = (sxx + 128) >> 8;
    syy = (syy + 128) >> 8;
    sxy = (sxy + 128) >> 8;
    return sxx * syy - sxy * sxy - (((sxx + syy) * (sxx + syy)) >> 4);
}

// The first largest response of the 5 x 5 candidates around (x, y), raster order;
// x = -1 when none is above -1.
struct Best {
    int64_t score = -1;
    int x = -1, y = -1;
};

Best largestResponse(const TestImage& image, int x, int y) {
    Best best;
    for (int py = y - 2; py <= y + 2; ++py) {
        for (int px = x - 2; px <= x + 2; ++px) {
            const int64_t r = response(image, px, py);
            if (r > best.score) best = Best{r, px, py};
        }
    }
    return best;
}

TEST(LocalHarrisMax, LargestResponseOfTheFiveByFiveWindow) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        TestImage image(40, 30, 44);
        image.randomize(seed, 0, seed % 2 ? 255 : 40);
        const int x = 5 + int(seed % 29), y = 5 + int(seed % 19);
        const Best best = largestResponse(image, x, y);
        int maxX = 0, maxY = 0;
        int32_t score = 0;
        const int found = vslLocalHarrisMaxu8(image.data(), 40, 30, 44, x, y, &maxX, &maxY, &score);
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        ASSERT_EQ(best.x >= 0 ? 1 : 0, found);
        if (!found) continue;
        EXPECT_EQ(best.x, maxX);
        EXPECT_EQ(best.y, maxY);
        EXPECT_EQ(best.score, score);
    }
}

TEST(LocalHarrisMax, EveryPositionMatchesTheWindowComputedDirectly) {
    // Every admissible candidate of small images, up to the last columns of the
    // stride: random pixels, and pixels of 0 and 255 only (the largest gradients).
    for (unsigned seed = 1; seed <= 4; ++seed) {
        const bool extreme = seed % 2 == 0;
        TestImage image(23, 17, 26);
        image.randomize(seed, 0, extreme ? 1 : 255);
        if (extreme)
            for (uint8_t& p : image.pixels) p = p ? 255 : 0;
        for (int y = 5; y + 6 <= image.height; ++y) {
            for (int x = 5; x + 6 <= image.stride; ++x) {
                const Best best = largestResponse(image, x, y);
                int maxX = 0, maxY = 0;
                int32_t score = 0;
                const int found = vslLocalHarrisMaxu8(image.data(), image.width, image.height, image.stride, x, y,
                                                      &maxX, &maxY, &score);
                SCOPED_TRACE(testing::Message() << "seed " << seed << " at " << x << "," << y);
                ASSERT_EQ(best.x >= 0 ? 1 : 0, found);
                if (!found) continue;
                ASSERT_EQ(best.x, maxX);
                ASSERT_EQ(best.y, maxY);
                ASSERT_EQ(best.score, score);
            }
        }
    }
}

TEST(LocalHarrisMax, CornerScoresHighEdgeFindsNothingFlatScoresZero) {
    // A bright quadrant whose corner lies at (20, 15).
    TestImage corner(40, 30, 40, 0);
    corner.fillRect(20, 15, 40, 30, 255);
    int maxX = 0, maxY = 0;
    int32_t score = 0;
    ASSERT_EQ(1, vslLocalHarrisMaxu8(corner.data(), 40, 30, 0, 21, 16, &maxX, &maxY, &score));
    EXPECT_EQ(response(corner, maxX, maxY), score);
    EXPECT_GT(score, 10000000);
    EXPECT_LT(score, 1 << 28);
    EXPECT_LE(std::abs(maxX - 20), 1);
    EXPECT_LE(std::abs(maxY - 15), 1);

    // Along a straight edge every response is negative: nothing qualifies.
    TestImage edge(40, 30, 40, 0);
    edge.fillRect(20, 0, 40, 30, 255);
    EXPECT_EQ(0, vslLocalHarrisMaxu8(edge.data(), 40, 30, 40, 20, 15, &maxX, &maxY, &score));

    TestImage flat(40, 30, 40, 77);
    ASSERT_EQ(1, vslLocalHarrisMaxu8(flat.data(), 40, 30, 40, 20, 15, &maxX, &maxY, &score));
    EXPECT_EQ(0, score);
    EXPECT_EQ(18, maxX);
    EXPECT_EQ(13, maxY);
}

TEST(LocalHarrisMax, WindowMustLieInsideAndArgumentsBeSound) {
    TestImage image(40, 30, 48);
    image.randomize(4);
    int maxX = -7, maxY = -7;
    int32_t score = -7;
    struct Case {
        int x, y, stride, found;
    };
    // x from 5 while x + 6 <= stride (the width for stride 0); y alike with the height.
    const Case cases[] = {{4, 10, 48, 0}, {5, 10, 48, 1}, {42, 10, 48, 1}, {43, 10, 48, 0}, {34, 10, 0, 1},
                          {35, 10, 0, 0}, {10, 4, 48, 0}, {10, 24, 48, 1}, {10, 25, 48, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " stride " << c.stride);
        EXPECT_EQ(c.found, vslLocalHarrisMaxu8(image.data(), 40, 30, c.stride, c.x, c.y, &maxX, &maxY, &score) != 0);
    }
    maxX = maxY = score = -7;
    EXPECT_EQ(0, vslLocalHarrisMaxu8(nullptr, 40, 30, 48, 10, 10, &maxX, &maxY, &score));
    EXPECT_EQ(0, vslLocalHarrisMaxu8(image.data(), 40, 30, 39, 10, 10, &maxX, &maxY, &score));
    EXPECT_EQ(0, vslLocalHarrisMaxu8(image.data(), 0, 30, 48, 10, 10, &maxX, &maxY, &score));
    EXPECT_EQ(0, vslLocalHarrisMaxu8(image.data(), 40, 30, 48, 10, 10, nullptr, &maxY, &score));
    EXPECT_EQ(-7, maxX);
    EXPECT_EQ(-7, maxY);
    EXPECT_EQ(-7, score);
}

}  // namespace
