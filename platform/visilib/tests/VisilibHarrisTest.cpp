#include "visilib_cache.h"
#include "visilib_error.h"
#include "visilib_filter.h"
#include "visilib_harris.h"

#include "kal_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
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
    KalLogCapture capture;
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
