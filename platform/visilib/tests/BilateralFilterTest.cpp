/*
 * Checks vslBilateralFilter5x5u8_v2 against a direct double-precision evaluation of the 5x5
 * bilateral formula. The main test fills seeded random images, filters them into a buffer
 * pre-filled with 0xAB and demands exact equality with reference(), pixel by pixel. The other two
 * tests pin down an image that must come through unchanged and the argument values that must
 * return -1.
 */
#include "visilib_imgfilter.h"

#include "SyntheticImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

int clampTo(int v, int last) { return v < 0 ? 0 : (v > last ? last : v); }

// Weights each of the 25 neighbours by its distance from the centre and by its difference in
// value, then divides by the weight sum.
TestImage reference(const TestImage& in, double sigmaColour, double sigmaSpace) {
    TestImage out(in.width, in.height, in.width);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const int c = in.at(x, y);
            double num = 0, den = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    // Clamping repeats the edge pixels: at x = 0, dx = -2 reads column 0 again.
                    const int v = in.at(clampTo(x + dx, in.width - 1), clampTo(y + dy, in.height - 1));
                    const double w = std::exp(-double(dx * dx + dy * dy) / (2 * sigmaSpace * sigmaSpace)) *
                                     std::exp(-double((v - c) * (v - c)) / (2 * sigmaColour * sigmaColour));
                    num += w * v;
                    den += w;
                }
            // den is at least 1, because the centre pixel has weight exp(0). A weighted mean of
            // bytes stays within 0..255, so the cast after rounding half up cannot wrap.
            out.at(x, y) = static_cast<uint8_t>(std::floor(num / den + 0.5));
        }
    return out;
}

TEST(BilateralFilter5x5, MatchesDirectFilter) {
    struct Case {
        int width, height, stride;
        int lo, hi;
        float sigmaColour, sigmaSpace;
    };
    const Case cases[] = {
        {12, 9, 16, 90, 110, 5.0f, 1.0f},   // low-contrast noise: smoothed
        {7, 11, 7, 0, 255, 5.0f, 1.0f},     // strong noise: mostly kept
        {6, 6, 8, 60, 80, 20.0f, 2.0f},
        {1, 1, 1, 0, 255, 5.0f, 1.0f},
    };
    unsigned seed = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " sigmas " << c.sigmaColour);
        TestImage in(c.width, c.height, c.stride);
        in.randomize(seed++, c.lo, c.hi);
        // Two extra bytes per row hold 0xAB; the first of them is checked below to catch a write
        // past the row's end.
        TestImage out(c.width, c.height, c.width + 2, 0xAB);
        ASSERT_EQ(0, vslBilateralFilter5x5u8_v2(in.data(), c.width, c.height, c.stride, out.data(), out.stride,
                                                c.sigmaColour, c.sigmaSpace));
        const TestImage want = reference(in, c.sigmaColour, c.sigmaSpace);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) EXPECT_EQ(want.at(x, y), out.at(x, y)) << x << "," << y;
            EXPECT_EQ(0xAB, out.at(c.width, y));
        }
    }
}

TEST(BilateralFilter5x5, KeepsStrongEdgeAndFlattensConstant) {
    TestImage in(10, 6, 10, 20);
    // Across the 200-level step the colour weight is exp(-40000 / 50) = exp(-800), practically
    // zero, so neither side pulls on the other and the output equals the input.
    in.fillRect(5, 0, 10, 6, 220);
    TestImage out(10, 6, 10);
    ASSERT_EQ(0, vslBilateralFilter5x5u8_v2(in.data(), 10, 6, 10, out.data(), 10, 5.0f, 1.0f));
    EXPECT_EQ(in.pixels, out.pixels);
}

TEST(BilateralFilter5x5, RefusesBadArguments) {
    TestImage in(8, 8, 8, 1);
    TestImage out(8, 8, 8);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(-1, vslBilateralFilter5x5u8_v2(nullptr, 8, 8, 8, out.data(), 8, 5.0f, 1.0f));
    EXPECT_EQ(-1, vslBilateralFilter5x5u8_v2(in.data(), 8, 8, 8, nullptr, 8, 5.0f, 1.0f));
    EXPECT_EQ(-1, vslBilateralFilter5x5u8_v2(in.data(), 0, 8, 8, out.data(), 8, 5.0f, 1.0f));
    // A stride of 4 cannot hold a row of 8 pixels.
    EXPECT_EQ(-1, vslBilateralFilter5x5u8_v2(in.data(), 8, 8, 4, out.data(), 8, 5.0f, 1.0f));
    EXPECT_EQ(-1, vslBilateralFilter5x5u8_v2(in.data(), 8, 8, 8, out.data(), 8, 0.0f, 1.0f));
    EXPECT_EQ(-1, vslBilateralFilter5x5u8_v2(in.data(), 8, 8, 8, out.data(), 8, 5.0f, -1.0f));
    // NaN fails every ordered comparison, so a plain "sigma <= 0" test would let it through; this
    // keeps it refused.
    EXPECT_EQ(-1, vslBilateralFilter5x5u8_v2(in.data(), 8, 8, 8, out.data(), 8, nan, 1.0f));
}

}  // namespace
