/*
 * Checks vslBoxFilter3x3u8_v2 with replicated borders against a plain floating-point mean. Random
 * images of many widths and strides go through both, and the results must agree exactly while the
 * 0xAB padding behind each output row stays untouched. Small hand-computed images then fix the
 * rounding, and a last test lists arguments that must return -1.
 */
#include "visilib_box.h"

#include "SyntheticImage.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Maps a coordinate outside 0..last to the nearest valid one, which is what edge replication
// means: -1 becomes 0 and last + 1 becomes last.
int clampTo(int v, int last) { return v < 0 ? 0 : (v > last ? last : v); }

// The 3x3 mean with replicated edges, rounded to nearest in floating point.
TestImage reference(const TestImage& in) {
    TestImage out(in.width, in.height, in.width);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            double sum = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) sum += in.at(clampTo(x + i, in.width - 1), clampTo(y + j, in.height - 1));
            // The sum is a whole number and 9 is odd, so sum / 9 never falls exactly on a half and
            // there is no tie to settle. The largest sum, 9 * 255 = 2295, gives 255 and fits the
            // byte.
            out.at(x, y) = static_cast<uint8_t>(std::floor(sum / 9.0 + 0.5));
        }
    return out;
}

TEST(BoxFilter3x3, MatchesDirectMeanWithReplicatedEdges) {
    struct Case {
        int width, height, srcPad, dstPad;
    };
    // Widths around the filter's 512-column passes as well as tiny images.
    const Case cases[] = {{1, 1, 0, 0}, {1, 6, 2, 0}, {6, 1, 0, 3}, {9, 7, 5, 1}, {511, 3, 0, 0},
                          {512, 4, 3, 2}, {513, 3, 1, 0}, {1100, 5, 7, 4}};
    unsigned seed = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        TestImage in(c.width, c.height, c.width + c.srcPad);
        // A new seed per case gives each size its own noise, repeatable from run to run.
        in.randomize(seed++);
        TestImage out(c.width, c.height, c.width + c.dstPad, 0xAB);
        ASSERT_EQ(0, vslBoxFilter3x3u8_v2(in.data(), c.width, c.height, in.stride, out.data(), out.stride,
                                          VSL_BORDER_REPLICATE, 0));
        const TestImage want = reference(in);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) ASSERT_EQ(want.at(x, y), out.at(x, y)) << x << "," << y;
            // With dstPad 0 this loop has nothing to check; otherwise it covers every padding byte
            // of the row.
            for (int x = c.width; x < out.stride; ++x) ASSERT_EQ(0xAB, out.at(x, y)) << "padding touched";
        }
    }
}

TEST(BoxFilter3x3, RoundsToNearestAndKeepsExtremes) {
    // One bright pixel in the middle of a dark 3x3: 255 / 9 = 28.33 -> 28 everywhere.
    TestImage in(3, 3, 3, 0);
    // Every 3x3 window here, clamped or not, contains the centre exactly once, so all nine outputs
    // share the sum 255.
    in.at(1, 1) = 255;
    TestImage out(3, 3, 3);
    ASSERT_EQ(0, vslBoxFilter3x3u8_v2(in.data(), 3, 3, 3, out.data(), 3, VSL_BORDER_REPLICATE, 0));
    EXPECT_EQ(28, out.at(1, 1));
    // The corner sees the centre once (replication repeats the corner itself): 28 too.
    EXPECT_EQ(28, out.at(0, 0));
    // Five of nine at 1: 5 / 9 = 0.56 rounds up to 1.
    TestImage ones(3, 3, 3, 0);
    // Three pixels from the top row plus the two set next make the five ones in the window of (1,
    // 1). Truncating division would give 0 there.
    ones.fillRect(0, 0, 3, 1, 1);
    ones.at(0, 1) = 1;
    ones.at(1, 1) = 1;
    ASSERT_EQ(0, vslBoxFilter3x3u8_v2(ones.data(), 3, 3, 3, out.data(), 3, VSL_BORDER_REPLICATE, 0));
    EXPECT_EQ(1, out.at(1, 1));
    // All white stays white.
    TestImage white(4, 4, 4, 255);
    TestImage whiteOut(4, 4, 4);
    ASSERT_EQ(0, vslBoxFilter3x3u8_v2(white.data(), 4, 4, 4, whiteOut.data(), 4, VSL_BORDER_REPLICATE, 0));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(255, whiteOut.at(x, y));
}

TEST(BoxFilter3x3, RejectsBadArguments) {
    TestImage in(4, 4, 4);
    TestImage out(4, 4, 4);
    EXPECT_EQ(-1, vslBoxFilter3x3u8_v2(nullptr, 4, 4, 4, out.data(), 4, VSL_BORDER_REPLICATE, 0));
    EXPECT_EQ(-1, vslBoxFilter3x3u8_v2(in.data(), 4, 4, 4, nullptr, 4, VSL_BORDER_REPLICATE, 0));
    EXPECT_EQ(-1, vslBoxFilter3x3u8_v2(in.data(), 0, 4, 4, out.data(), 4, VSL_BORDER_REPLICATE, 0));
    // Strides of 3, here for the source and next for the destination, are shorter than the 4-pixel
    // row.
    EXPECT_EQ(-1, vslBoxFilter3x3u8_v2(in.data(), 4, 4, 3, out.data(), 4, VSL_BORDER_REPLICATE, 0));
    EXPECT_EQ(-1, vslBoxFilter3x3u8_v2(in.data(), 4, 4, 4, out.data(), 3, VSL_BORDER_REPLICATE, 0));
    // Border mode 0 in place of VSL_BORDER_REPLICATE must be refused too.
    EXPECT_EQ(-1, vslBoxFilter3x3u8_v2(in.data(), 4, 4, 4, out.data(), 4, 0, 0));
}

}  // namespace
