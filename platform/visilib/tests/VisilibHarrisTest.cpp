#include "visilib_cache.h"
#include "visilib_error.h"
#include "visilib_filter.h"
#include "visilib_harris.h"

#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

TEST(VisilibHarrisTest, GradientProductsOfARamp) {
    // I(x, y) = 2x + 3y + 5 with one bump at (2, 2).
    const int w = 6, h = 5, stride = 8;
    std::vector<uint8_t> image(stride * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image[y * stride + x] = static_cast<uint8_t>(2 * x + 3 * y + 5);
    image[2 * stride + 2] = 200;
    const int outStride = 7;
    std::vector<int16_t> gxx(outStride * 3, -1), gyy(outStride * 3, -1), gxy(outStride * 3, -1);
    ASSERT_EQ(0, LocalHarris_grad(image.data(), stride, w, h, gxx.data(), gyy.data(), gxy.data(), outStride));
    for (int y = 1; y <= 3; ++y) {
        for (int x = 1; x <= 4; ++x) {
            // Central differences with >> 1, checked against the image directly.
            const int gx = (image[y * stride + x + 1] - image[y * stride + x - 1]) >> 1;
            const int gy = (image[(y + 1) * stride + x] - image[(y - 1) * stride + x]) >> 1;
            const int at = (y - 1) * outStride + (x - 1);
            EXPECT_EQ(gx * gx, gxx[at]) << x << "," << y;
            EXPECT_EQ(gy * gy, gyy[at]) << x << "," << y;
            EXPECT_EQ(gx * gy, gxy[at]) << x << "," << y;
        }
    }
    // Ramp: gx = 2, gy = 3 away from the bump; left of the bump gx = (200 - 11) >> 1 = 94;
    // right of it (19 - 200) >> 1 = -91 (floor).
    EXPECT_EQ(4, gxx[0]);
    EXPECT_EQ(9, gyy[0]);
    EXPECT_EQ(6, gxy[0]);
    EXPECT_EQ(94 * 94, gxx[1 * outStride + 0]);
    EXPECT_EQ(91 * 91, gxx[1 * outStride + 2]);
    EXPECT_EQ(-91 * 3, gxy[1 * outStride + 2]);
    // Outside the (w-2) x (h-2) result nothing is written.
    EXPECT_EQ(-1, gxx[4]);
    EXPECT_EQ(-1, LocalHarris_grad(nullptr, stride, w, h, gxx.data(), gyy.data(), gxy.data(), outStride));
    EXPECT_EQ(-1, LocalHarris_grad(image.data(), stride, 2, h, gxx.data(), gyy.data(), gxy.data(), outStride));
}

TEST(VisilibHarrisTest, GaussianKeepsConstantsAndSpreadsAnImpulse) {
    const int w = 7, h = 6, stride = 8;
    std::vector<int16_t> flat(stride * h, -300), out(stride * h, 0);
    ASSERT_EQ(0, FilterGaussian5x5s16Q(flat.data(), w, h, stride, out.data(), stride));
    for (int y = 0; y < h - 4; ++y)
        for (int x = 0; x < w - 4; ++x) EXPECT_EQ(-300, out[y * stride + x]);
    EXPECT_EQ(0, out[3]);  // column w - 4 is outside the result

    // An impulse of 256 at (4, 4) of a 9x9 image gives the weights w[i]*w[j] at the
    // outputs whose windows cover it; 1 at the same spot rounds 36/256 down to 0.
    const int weights[5] = {1, 4, 6, 4, 1};
    std::vector<int16_t> impulse(9 * 9, 0), spread(9 * 9, 0);
    impulse[4 * 9 + 4] = 256;
    ASSERT_EQ(0, FilterGaussian5x5s16Q(impulse.data(), 9, 9, 9, spread.data(), 9));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(weights[4 - y] * weights[4 - x], spread[y * 9 + x]) << x << "," << y;
    impulse[4 * 9 + 4] = 4;  // 4*36 = 144 -> (144 + 128) >> 8 = 1
    ASSERT_EQ(0, FilterGaussian5x5s16Q(impulse.data(), 9, 9, 9, spread.data(), 9));
    EXPECT_EQ(1, spread[2 * 9 + 2]);
    EXPECT_EQ(0, spread[2 * 9 + 1]);  // 4*24 = 96 rounds down
    EXPECT_EQ(-1, FilterGaussian5x5s16Q(impulse.data(), 4, 9, 9, spread.data(), 9));
}

TEST(VisilibHarrisTest, GaussianMatchesTheFullWindowSum) {
    // The whole 5x5 window summed pixel by pixel, against the kernel over odd
    // widths, strides with padding, widths past one column tile and extreme values.
    const int weights[5] = {1, 4, 6, 4, 1};
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(-32768, 32767);
    const int sizes[][3] = {{5, 5, 5}, {9, 9, 12}, {13, 7, 17}, {64, 6, 64}, {261, 8, 263}, {517, 9, 530}};
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1], stride = size[2];
        std::vector<int16_t> src(size_t(stride) * h), out(size_t(stride) * h, 12345);
        for (int16_t& v : src) v = static_cast<int16_t>(value(random));
        // A saturated row and column: the sums stay exact in 32 bits.
        for (int x = 0; x < w; ++x) src[size_t(h / 2) * stride + x] = -32768;
        for (int y = 0; y < h; ++y) src[size_t(y) * stride + w / 2] = 32767;
        ASSERT_EQ(0, FilterGaussian5x5s16Q(src.data(), w, h, stride, out.data(), stride));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < stride; ++x) {
                const size_t at = size_t(y) * stride + x;
                if (y + 5 > h || x + 5 > w) {
                    EXPECT_EQ(12345, out[at]) << w << " " << x << "," << y;
                    continue;
                }
                int32_t sum = 0;
                for (int j = 0; j < 5; ++j)
                    for (int i = 0; i < 5; ++i) sum += weights[j] * weights[i] * src[size_t(y + j) * stride + x + i];
                ASSERT_EQ(static_cast<int16_t>((sum + 128) >> 8), out[at]) << w << " " << x << "," << y;
            }
        }
    }
}

TEST(VisilibHarrisTest, CornerScoreKeepsTheFirstBest) {
    const int stride = 6;
    std::vector<int16_t> sxx(stride * 5, 0), syy(stride * 5, 0), sxy(stride * 5, 0);
    // Position (row 1, col 3): Sxx = 100, Syy = 80, Sxy = 10:
    // 8000 - 100 - (180^2 >> 4) = 7900 - 2025 = 5875.
    sxx[1 * stride + 3] = 100;
    syy[1 * stride + 3] = 80;
    sxy[1 * stride + 3] = 10;
    // The same response again later in raster order does not replace it.
    sxx[4 * stride + 4] = 100;
    syy[4 * stride + 4] = 80;
    sxy[4 * stride + 4] = -10;
    // An edge (one strong direction) scores negative.
    sxx[0] = 400;
    int32_t score = -1, index = -1;
    LocalHarris_cornerscore(sxx.data(), syy.data(), sxy.data(), stride, &score, &index);
    EXPECT_EQ(5875, score);
    EXPECT_EQ(8, index);

    // Only edges: nothing beats -1.
    std::vector<int16_t> edge(stride * 5, 400), none(stride * 5, 0);
    score = -1;
    index = -1;
    LocalHarris_cornerscore(edge.data(), none.data(), none.data(), stride, &score, &index);
    EXPECT_EQ(-1, score);
    EXPECT_EQ(-1, index);
}

TEST(VisilibHarrisTest, ErrorPrintAndPrefetch) {
    VkTest::KalLogCapture capture;
    uint8_t box[4] = {1, 2, 3, 4};
    dspcache_box_l2fetch(box, 2, 2, 2);
    EXPECT_EQ(1, box[0]);
    vsl_err_printf("routine", 1677, "bad %s %d", "value", 7);
    const auto lines = capture.lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(3, lines[0].level);
    EXPECT_EQ("routine", lines[0].file);
    EXPECT_EQ(1677, lines[0].line);
    EXPECT_EQ("bad value 7", lines[0].text);
}

}  // namespace
