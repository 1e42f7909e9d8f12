/*
 * Checks bexVslLocalHarrisMaxu8, which looks for the strongest Harris response in the 5 x 5 pixels
 * around a candidate, against a slow search built from the formulas. Synthetic images feed
 * response(), and the first maximum in row order must match the returned position and score
 * exactly. Further tests pin down where the window fits, what is returned when no response
 * qualifies, and which log lines a call leaves. The log tests depend on a run-time level held
 * outside them, so they set or reset it before the call.
 */
#include "TesselPelundi/bexVsl.h"

#include "VkTest/KalLogCapture.h"
#include "kal_host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A bright square on a dark background with a gentle ramp, so every pixel has a
// distinct response; its top-left corner is at (cx, cy).
std::vector<uint8_t> cornerImage(int width, int height, int stride, int cx, int cy) {
    // Bytes between width and stride stay 0. Pixel values peak at 180 + 10 = 190, so the cast to a
    // byte loses nothing.
    std::vector<uint8_t> image(static_cast<size_t>(stride) * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image[y * stride + x] = static_cast<uint8_t>((x >= cx && y >= cy ? 180 : 20) + ((x * 7 + y * 3) % 11));
    return image;
}

// Harris response at image pixel (px, py), written out from the formulas: central
// differences >> 1, products, the [1 4 6 4 1]^2 / 256 smoothing with rounding, and
// R = Sxx*Syy - Sxy^2 - ((Sxx + Syy)^2 >> 4).
int64_t response(const std::vector<uint8_t>& image, int stride, int px, int py) {
    const int w[5] = {1, 4, 6, 4, 1};
    int64_t s[3] = {0, 0, 0};
    for (int j = -2; j <= 2; ++j) {
        for (int i = -2; i <= 2; ++i) {
            // The smoothing reaches 2 pixels and the differences one more, so (px, py) needs 3
            // pixels of image on every side.
            const int x = px + i, y = py + j;
            // The shift rounds down: a difference of 3 gives 1 but -3 gives -2. Dividing by 2
            // would give -1 and change the response.
            const int gx = (image[y * stride + x + 1] - image[y * stride + x - 1]) >> 1;
            const int gy = (image[(y + 1) * stride + x] - image[(y - 1) * stride + x]) >> 1;
            const int weight = w[i + 2] * w[j + 2];
            s[0] += weight * gx * gx;
            s[1] += weight * gy * gy;
            s[2] += weight * gx * gy;
        }
    }
    // Adding 128 first rounds to nearest, with halves going up: 384 becomes 512 >> 8 = 2 and -384
    // becomes -256 >> 8 = -1. Only the mixed sum s[2] can be negative.
    for (int64_t& v : s) v = (v + 128) >> 8;
    // A smoothed sum is at most 128 * 128 = 16384 in magnitude, so the result fits the 32-bit
    // score it is compared with.
    return s[0] * s[1] - s[2] * s[2] - (((s[0] + s[1]) * (s[0] + s[1])) >> 4);
}

TEST(LocalHarrisMaxTest, FindsTheStrongestResponseAroundTheCandidate) {
    const int width = 30, height = 24, stride = 32;
    const std::vector<uint8_t> image = cornerImage(width, height, stride, 14, 11);
    // A candidate needs 5 pixels on each side: 2 for the search, 2 for the smoothing and 1 for the
    // differences. With height 24 the last row is 18, since 18 + 5 = 23.
    for (int posY = 5; posY <= height - 6; ++posY) {
        for (int posX = 5; posX <= width - 6; ++posX) {
            // Starting at -1 lets a response of exactly 0 count as found; bestX stays -1 only when
            // all 25 responses are negative.
            int64_t best = -1;
            int bestX = -1, bestY = -1;
            for (int dy = -2; dy <= 2; ++dy) {
                for (int dx = -2; dx <= 2; ++dx) {
                    const int64_t r = response(image, stride, posX + dx, posY + dy);
                    // The strict comparison keeps the first of equal responses in row order, and
                    // the function must settle ties the same way.
                    if (r > best) {
                        best = r;
                        bestX = posX + dx;
                        bestY = posY + dy;
                    }
                }
            }
            // No valid position or winning score is -7, so a call that reports success without
            // writing its outputs fails below.
            int maxX = -7, maxY = -7;
            int32_t score = -7;
            const int found = bexVslLocalHarrisMaxu8(image.data(), width, height, stride, posX, posY, &maxX, &maxY,
                                                     &score);
            if (bestX < 0) {
                ASSERT_EQ(0, found) << posX << "," << posY;
                continue;
            }
            ASSERT_EQ(1, found) << posX << "," << posY;
            ASSERT_EQ(best, score) << posX << "," << posY;
            ASSERT_EQ(bestX, maxX) << posX << "," << posY;
            ASSERT_EQ(bestY, maxY) << posX << "," << posY;
        }
    }
    // Next to the corner the corner itself wins.
    int maxX = 0, maxY = 0;
    int32_t score = 0;
    // The search around (15, 12) covers x 13 to 17 and y 10 to 14, which includes the corner at
    // (14, 11).
    ASSERT_EQ(1, bexVslLocalHarrisMaxu8(image.data(), width, height, stride, 15, 12, &maxX, &maxY, &score));
    EXPECT_NEAR(14, maxX, 1);
    EXPECT_NEAR(11, maxY, 1);
    EXPECT_GT(score, 0);
}

TEST(LocalHarrisMaxTest, WindowMustFit) {
    const int width = 20, height = 18;
    const std::vector<uint8_t> image = cornerImage(width, height, width, 9, 8);
    int x, y;
    int32_t s;
    struct Case {
        int posX, posY, stride, expected;
    };
    // Pairs on either side of each limit: x = 14 reaches column 19 of 20 and fits, x = 15 reaches
    // column 20 and does not. Stride 0 stands for the width.
    const Case cases[] = {
        {4, 9, 0, 0},   {5, 9, 0, 1},   {9, 4, 0, 0},  {9, 5, 0, 1},
        {14, 9, 0, 1},  {15, 9, 0, 0},  {9, 12, 0, 1}, {9, 13, 0, 0},
        {15, 9, 21, 1},  // a wider stride lets the window reach into the padding
    };
    // Same picture with one zero column added per row. At x = 15 the window ends in that column,
    // so the limit on x follows the stride and not the width.
    std::vector<uint8_t> padded(21 * height, 0);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) padded[row * 21 + col] = image[row * width + col];
    for (const Case& c : cases) {
        const uint8_t* src = c.stride == 21 ? padded.data() : image.data();
        EXPECT_EQ(c.expected, bexVslLocalHarrisMaxu8(src, width, height, c.stride, c.posX, c.posY, &x, &y, &s))
            << c.posX << "," << c.posY;
    }
}

TEST(LocalHarrisMaxTest, AnEdgeAloneHasNoResponse) {
    // I = 5x: gx = 5, gy = 0 everywhere, so R = -(25^2 >> 4) < 0 at every candidate.
    const int width = 20, height = 16;
    std::vector<uint8_t> ramp(width * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) ramp[y * width + x] = static_cast<uint8_t>(5 * x);
    int maxX = -3, maxY = -3;
    int32_t score = -3;
    // The outputs must keep their -3 when nothing is found.
    EXPECT_EQ(0, bexVslLocalHarrisMaxu8(ramp.data(), width, height, width, 9, 8, &maxX, &maxY, &score));
    EXPECT_EQ(-3, maxX);
    EXPECT_EQ(-3, score);
}

// The run-time level of a device asked for its level-1 lines.
struct ScopedRuntimeLevel {
    explicit ScopedRuntimeLevel(int level) { kal_host_set_runtime_level(level); }
    // Runs on an early return from a failed ASSERT too, so the raised level does not leak into
    // later tests.
    ~ScopedRuntimeLevel() { kal_host_reset_runtime_level(); }
};

TEST(LocalHarrisMaxTest, BadParametersAreReported) {
    // At level 1 the call logs its two argument lines before the error, which is why the error is
    // looked for in lines[2].
    ScopedRuntimeLevel runtimeLevel(1);
    const std::vector<uint8_t> image(20 * 20, 50);
    int x, y;
    int32_t s;
    struct Case {
        const char* what;
        const uint8_t* src;
        int width, height, stride;
        int* maxX;
        int* maxY;
        int32_t* maxScore;
    };
    const Case cases[] = {
        {"no image", nullptr, 20, 20, 20, &x, &y, &s},       {"zero width", image.data(), 0, 20, 20, &x, &y, &s},
        {"zero height", image.data(), 20, 0, 20, &x, &y, &s}, {"stride below width", image.data(), 20, 20, 19, &x, &y, &s},
        {"no maxX", image.data(), 20, 20, 20, nullptr, &y, &s}, {"no maxY", image.data(), 20, 20, 20, &x, nullptr, &s},
        {"no score", image.data(), 20, 20, 20, &x, &y, nullptr},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps the count of three from including earlier calls.
        VkTest::KalLogCapture capture;
        EXPECT_EQ(0, bexVslLocalHarrisMaxu8(c.src, c.width, c.height, c.stride, 10, 10, c.maxX, c.maxY, c.maxScore))
            << c.what;
        const auto lines = capture.lines();
        ASSERT_EQ(3u, lines.size()) << c.what;
        EXPECT_EQ("___bexVslLocalHarrisMaxu8", lines[2].file) << c.what;
        EXPECT_EQ(1677, lines[2].line) << c.what;
    }
}

TEST(LocalHarrisMaxTest, ArgumentsAreDroppedAtTheDefaultRunTimeLevel) {
    const std::vector<uint8_t> image(20 * 20, 50);
    int x, y;
    int32_t s;
    // Sets the default explicitly, so the result does not depend on which test ran before.
    kal_host_reset_runtime_level();
    VkTest::KalLogCapture capture;
    bexVslLocalHarrisMaxu8(image.data(), 20, 20, 0, 10, 11, &x, &y, &s);
    EXPECT_TRUE(capture.lines().empty());
}

TEST(LocalHarrisMaxTest, ArgumentsArePrintedAtRunTimeLevel) {
    ScopedRuntimeLevel runtimeLevel(1);
    const std::vector<uint8_t> image(20 * 20, 50);
    int x, y;
    int32_t s;
    VkTest::KalLogCapture capture;
    bexVslLocalHarrisMaxu8(image.data(), 20, 20, 0, 10, 11, &x, &y, &s);
    const auto lines = capture.lines();
    ASSERT_EQ(2u, lines.size());
    char first[256], second[256];
    // The expected text is built at run time because it contains the addresses of this call's own
    // buffers. The arguments are split over two lines, with maxScore alone on the second.
    std::snprintf(first, sizeof first,
                  "%s:src=%p, srcWidth=%d, srcHeight=%d, srcStride=%d, posX=%d, posY=%d, maxX=%p, maxY=%p",
                  "___bexVslLocalHarrisMaxu8", static_cast<const void*>(image.data()), 20, 20, 0, 10, 11,
                  static_cast<void*>(&x), static_cast<void*>(&y));
    std::snprintf(second, sizeof second, "%s:maxScore=%p", "___bexVslLocalHarrisMaxu8", static_cast<void*>(&s));
    EXPECT_EQ(first, lines[0].text);
    EXPECT_EQ(second, lines[1].text);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(1, lines[i].level);
        EXPECT_EQ("visilibCornerHarrisQ", lines[i].file);
        EXPECT_EQ(1671 + i, lines[i].line);
    }
    EXPECT_EQ(0, bexVslTransformAffineu8());
}

}  // namespace
