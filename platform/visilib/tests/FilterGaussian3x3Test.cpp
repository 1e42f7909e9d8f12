/*
 * Checks the 3x3 Gaussian filter against a direct convolution with weights 1 2 1 in both
 * directions and replicated edges. Random images of small and uneven sizes go through both, and
 * the results must agree pixel by pixel. Further tests pin down hand-computed weights, filtering
 * in place, constant input and refused arguments. Output images start with a filler value where
 * untouched bytes matter.
 */
#include "visilib_imgfilter.h"

#include "SyntheticImage.h"

#include <gtest/gtest.h>

namespace {

// Replicates the edge: a coordinate outside the image reads the nearest border pixel. In a 1x1
// image all nine reads land on the same pixel.
int clampTo(int v, int last) { return v < 0 ? 0 : (v > last ? last : v); }

// Direct 3x3 binomial with replicated edges, rounded.
TestImage reference(const TestImage& in) {
    TestImage out(in.width, in.height, in.width);
    const int w[3] = {1, 2, 1};
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            int sum = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i)
                    sum += w[i + 1] * w[j + 1] * in.at(clampTo(x + i, in.width - 1), clampTo(y + j, in.height - 1));
            // The weights add up to 16, and adding 8 rounds halves up. For all-255 input (4080 +
            // 8) / 16 = 255, so the cast cannot wrap.
            out.at(x, y) = static_cast<uint8_t>((sum + 8) / 16);
        }
    return out;
}

TEST(FilterGaussian3x3, MatchesDirectFilterWithPaddedRows) {
    struct Case {
        int width, height, srcPad, dstPad;
    };
    // Widths and heights of 1 need replication on both sides of the same pixel. The two paddings
    // differ in most cases, so mixing up the source and destination strides shows.
    const Case cases[] = {{1, 1, 0, 0}, {1, 5, 3, 0}, {5, 1, 0, 2}, {7, 4, 1, 5}, {8, 8, 0, 0}, {13, 9, 3, 7}};
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        TestImage in(c.width, c.height, c.width + c.srcPad);
        in.randomize(seed++);
        TestImage out(c.width, c.height, c.width + c.dstPad, 0xAB);
        ASSERT_EQ(0, vslFilterGaussian3x3u8_v2(in.data(), c.width, c.height, in.stride, out.data(), out.stride, 0));
        const TestImage want = reference(in);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) EXPECT_EQ(want.at(x, y), out.at(x, y)) << x << "," << y;
            // Bytes between the row's end and the next row belong to the caller and must keep the
            // filler.
            for (int x = c.width; x < out.stride; ++x) EXPECT_EQ(0xAB, out.at(x, y)) << "padding written";
        }
    }
}

TEST(FilterGaussian3x3, ImpulseGivesBinomialWeights) {
    TestImage in(5, 5, 5, 0);
    // 160 is a multiple of 16, so the expected weights come out exact and rounding plays no part.
    in.at(2, 2) = 160;
    TestImage out(5, 5, 5);
    ASSERT_EQ(0, vslFilterGaussian3x3u8_v2(in.data(), 5, 5, 5, out.data(), 5, 0));
    EXPECT_EQ(40, out.at(2, 2));  // (4 * 160 + 8) >> 4
    EXPECT_EQ(20, out.at(1, 2));  // (2 * 160 + 8) >> 4
    EXPECT_EQ(20, out.at(2, 3));
    EXPECT_EQ(10, out.at(1, 1));  // (160 + 8) >> 4
    // Two pixels away from the impulse in both directions, out of the kernel's reach.
    EXPECT_EQ(0, out.at(0, 0));
}

TEST(FilterGaussian3x3, InPlaceTemplateEqualsSeparateOutput) {
    for (unsigned seed = 10; seed < 14; ++seed) {
        TestImage patch(8, 8, 8);
        patch.randomize(seed);
        TestImage separate(8, 8, 8);
        // The separate run has to come first because the next call overwrites its own source.
        ASSERT_EQ(0, vslFilterGaussian3x3u8_v2(patch.data(), 8, 8, 8, separate.data(), 8, 0));
        // Source and destination are the same buffer. The filter still needs the original values
        // of a row after writing its result, so it has to keep them elsewhere.
        ASSERT_EQ(0, vslFilterGaussian3x3u8_v2(patch.data(), 8, 8, 8, patch.data(), 8, 0));
        EXPECT_EQ(separate.pixels, patch.pixels);
    }
}

TEST(FilterGaussian3x3, ConstantImageStaysConstant) {
    TestImage in(9, 6, 12, 77);
    TestImage out(9, 6, 9);
    ASSERT_EQ(0, vslFilterGaussian3x3u8_v2(in.data(), 9, 6, 12, out.data(), 9, 0));
    for (uint8_t p : out.pixels) EXPECT_EQ(77, p);
}

TEST(FilterGaussian3x3, RefusesBadArguments) {
    TestImage in(8, 8, 8, 1);
    TestImage out(8, 8, 8, 0xAB);
    EXPECT_EQ(-1, vslFilterGaussian3x3u8_v2(nullptr, 8, 8, 8, out.data(), 8, 0));
    EXPECT_EQ(-1, vslFilterGaussian3x3u8_v2(in.data(), 8, 8, 8, nullptr, 8, 0));
    EXPECT_EQ(-1, vslFilterGaussian3x3u8_v2(in.data(), 0, 8, 8, out.data(), 8, 0));
    EXPECT_EQ(-1, vslFilterGaussian3x3u8_v2(in.data(), 8, 0, 8, out.data(), 8, 0));
    // Strides one short of the width are refused for the source and for the destination; the last
    // call shows that a non-zero final argument is refused too.
    EXPECT_EQ(-1, vslFilterGaussian3x3u8_v2(in.data(), 8, 8, 7, out.data(), 8, 0));
    EXPECT_EQ(-1, vslFilterGaussian3x3u8_v2(in.data(), 8, 8, 8, out.data(), 7, 0));
    EXPECT_EQ(-1, vslFilterGaussian3x3u8_v2(in.data(), 8, 8, 8, out.data(), 8, 1));
    for (uint8_t p : out.pixels) EXPECT_EQ(0xAB, p);
}

}  // namespace
