// The ICP feature extractor's image steps: the bilateral weights, the three
// filters against a direct double-precision sum, subsampling and the depth
// picture.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "AR/Common/Logger.h"
#include "SLAM/icp/ICPFeatureExtractorHelper.h"
#include "VkTest/LogCapture.h"
#include "VkTest/Random.h"
#include "VkTest/TempDir.h"

namespace SLAM {
namespace {

using ICPFeatureExtractorHelper::BilateralWeights;
using ICPFeatureExtractorHelper::DepthImage;
namespace Filter = ICPFeatureExtractorHelper::Filter;

const AR::Common::MEMORY_ALIGNMENT A16 = AR::Common::MEMORY_ALIGNMENT_16;

// Exact comparison is possible because the entries are rounded to decimals before they become
// floats. Index 50 gives exp(-2500 / 5000) = exp(-0.5), index 100 gives exp(-2).
TEST(ICPBilateralWeights, TablesAsRoundedToSixDecimals) {
    const BilateralWeights& w = BilateralWeights::get();
    EXPECT_EQ(1.0f, w.range[0]);
    EXPECT_EQ(0.606531f, w.range[50]);
    EXPECT_EQ(0.135335f, w.range[100]);
    EXPECT_EQ(0.000002f, w.range[255]);
    EXPECT_EQ(0.0f, w.range[256]);
    // The centre is 1 over the kernel's sum. A direct neighbour is that times exp(-1 / 18), about
    // 0.946, which gives 0.02905.
    EXPECT_EQ(0.030709f, w.spatial7x7[3][3]);
    EXPECT_EQ(0.02905f, w.spatial7x7[3][2]);
    EXPECT_EQ(0.02905f, w.spatial7x7[3][4]);
    EXPECT_EQ(0.02905f, w.spatial7x7[2][3]);
    // A corner lies 3 pixels off in both directions: 18 / 18 makes it exp(-1) times the centre,
    // 0.011297.
    for (int y : {0, 6}) {
        for (int x : {0, 6}) EXPECT_EQ(0.011297f, w.spatial7x7[y][x]);
    }
    EXPECT_EQ(0.140625f, w.spatial5x5[2][2]);
    for (int y : {0, 4}) {
        for (int x : {0, 4}) EXPECT_EQ(0.00390625f, w.spatial5x5[y][x]);
    }
    double sum5 = 0.0, sum7 = 0.0;
    for (const auto& row : w.spatial5x5) {
        for (float v : row) sum5 += v;
    }
    for (const auto& row : w.spatial7x7) {
        for (float v : row) sum7 += v;
    }
    // The 5x5 entries are multiples of 1 / 256, which add up without rounding. Each of the 49
    // entries of the other kernel may be off by half a unit of the sixth decimal, hence the
    // tolerance below.
    EXPECT_EQ(1.0, sum5);
    EXPECT_NEAR(1.0, sum7, 49 * 0.5e-6);
}

// A w x h depth map in rows of pitch floats: random depths in [0.5, 0.62)
// (close enough for many taps to weigh) with holes, and far outliers.
void randomDepth(DepthImage& image, int w, int h, int pitch, uint64_t seed) {
    ASSERT_TRUE(image.allocPixels(AR::CV::PixelPos(w, h), AR::CV::PixelPos(pitch, h), A16));
    // The fixed seed repeats the same image in every run.
    VkTest::Random random(seed);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < pitch; ++x) {
            const double r = random.uniform(0.0, 1.0);
            float v = float(random.uniform(0.5, 0.62));
            // About one pixel in ten becomes a hole and one in twenty an outlier at 3 m. The
            // outliers are more than 2.3 m from the other depths, far past the end of the range
            // table for both sigmas used with this image.
            if (r < 0.1) v = 0.0f;
            if (r > 0.95) v = 3.0f;
            // Padding holds values a filter must not read.
            image.atInternal(x, y) = x < w ? v : 1000.0f;
        }
    }
}

// The filter written out tap by tap, with its own weights and double sums.
double referencePixel(const DepthImage& source, int x, int y, int radius, double sigma) {
    const double d = source.at(x, y);
    if (d == 0.0) return 0.0;
    // The sum always covers the 7x7 window; it is only used when the radius is 3.
    double sum = 0.0;
    for (int dy = -3; dy <= 3; ++dy) {
        for (int dx = -3; dx <= 3; ++dx) sum += std::exp(-double(dx * dx + dy * dy) / 18.0);
    }
    static const double binomial[5] = {1, 4, 6, 4, 1};
    double sumW = 0.0, sumWV = 0.0;
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            const float v = source.at(x + dx, y + dy);
            if (v == 0.0f) continue;
            // The index as the filter defines it: a float product, truncated.
            const int i = int((255.0f / float(sigma)) * std::fabs(v - float(d)));
            if (i > 255) continue;
            const double range = std::round(std::exp(-double(i) * i / 5000.0) * 1e6) / 1e6;
            const double spatial = radius == 3
                                       ? std::round(std::exp(-double(dx * dx + dy * dy) / 18.0) / sum * 1e6) / 1e6
                                       : binomial[dx + 2] * binomial[dy + 2] / 256.0;
            sumW += spatial * range;
            sumWV += spatial * range * v;
        }
    }
    // The centre itself has range weight 1, so the sum of weights cannot be 0 here.
    return sumWV / sumW;
}

enum class Variant { Seven, SevenSkip, FiveFull, FiveSparse };

// A 5x5 case with step 0 calls the overload without a step, any other step is passed on. The 7x7
// cases do not use it.
struct FilterCase {
    Variant variant;
    int step;
    const char* name;
};

// Pixel (x, y) is written by the variant.
bool written(const FilterCase& c, int w, int h, int x, int y) {
    switch (c.variant) {
        case Variant::Seven:
            return x >= 4 && x < w - 4 && y >= 4 && y < h - 4;
        case Variant::SevenSkip:
            // The skipping filter starts at 4 and advances by 2, so exactly the even coordinates
            // inside the margin are written.
            return x >= 4 && x < w - 4 && y >= 4 && y < h - 4 && x % 2 == 0 && y % 2 == 0;
        case Variant::FiveFull:
            return x >= 2 && x <= w - 3 && y >= 2 && y <= h - 3;
        case Variant::FiveSparse:
            for (int ny = c.step + 1; ny < h - 3; ny += c.step) {
                for (int nx = c.step + 1; nx < w - 3; nx += c.step) {
                    // A distance of at most 1, counted along the axes, describes the node and its
                    // four direct neighbours.
                    const int ax = std::abs(x - nx), ay = std::abs(y - ny);
                    if (ax + ay <= 1) return true;
                }
            }
            return false;
    }
    return false;
}

TEST(ICPBilateralFilter, EachVariantAgainstADirectSum) {
    // The width exercises both the vector blocks and the scalar remainder: the 7x7 rows have 33
    // pixels, four blocks and one more, the 5x5 rows 37, four blocks and five more.
    const int w = 41, h = 30;
    DepthImage source;
    // Rows are 48 floats apart for 41 pixels, so a filter that mistook the width for the pitch
    // would read the wrong pixels.
    randomDepth(source, w, h, 48, 7);
    // No weighted mean of the source's depths is negative, so this value can only be left over
    // from the preparation.
    const float kUntouched = -7.0f;
    // Step 2 is listed as a full filter because the overload hands such small steps on. With step
    // 16 there are just two nodes, (17, 17) and (33, 17), hence ten written pixels.
    const FilterCase cases[] = {{Variant::Seven, 0, "7x7"},
                                {Variant::SevenSkip, 0, "7x7 skip"},
                                {Variant::FiveFull, 0, "5x5"},
                                {Variant::FiveFull, 2, "5x5 step 2"},
                                {Variant::FiveSparse, 3, "5x5 step 3"},
                                {Variant::FiveSparse, 16, "5x5 step 16"}};
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        DepthImage destination;
        ASSERT_TRUE(destination.allocPixels(AR::CV::PixelPos(w, h), A16));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) destination.at(x, y) = kUntouched;
        }
        const bool seven = c.variant == Variant::Seven || c.variant == Variant::SevenSkip;
        // With 0.03 the ordinary depths, which spread over 0.12 m, fall on both sides of the range
        // limit. With 0.3 their indices stay at about 102 or less, so only holes and outliers drop
        // out.
        const double sigma = seven ? 0.03 : 0.3;
        bool ok = false;
        if (seven)
            ok = Filter::bilateral7x7(source, destination, float(sigma), c.variant == Variant::SevenSkip);
        else if (c.step == 0)
            ok = Filter::bilateral5x5(source, destination, float(sigma));
        else
            ok = Filter::bilateral5x5(source, destination, float(sigma), c.step);
        ASSERT_TRUE(ok);
        int numWritten = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const float got = destination.at(x, y);
                if (written(c, w, h, x, y)) {
                    ++numWritten;
                    const double expected = referencePixel(source, x, y, seven ? 3 : 2, sigma);
                    // The relative part allows for the filter's float sums; the absolute part
                    // keeps the bound above 0 where a hole makes the expected value 0.
                    EXPECT_NEAR(expected, got, 2e-6 * std::fabs(expected) + 1e-9) << x << "," << y;
                } else {
                    // The 7x7 filter clears whatever it does not compute, the 5x5 filters leave it
                    // as it was.
                    EXPECT_EQ(seven ? 0.0f : kUntouched, got) << x << "," << y;
                }
            }
        }
        // Guards against written() rejecting every pixel, which would leave the filter's values
        // unchecked.
        EXPECT_GT(numWritten, 0);
    }
}

TEST(ICPBilateralFilter, HolesStayHolesAndFarTapsAddNothing) {
    DepthImage source, destination;
    ASSERT_TRUE(source.allocPixels(AR::CV::PixelPos(9, 9), A16));
    ASSERT_TRUE(destination.allocPixels(AR::CV::PixelPos(9, 9), A16));
    for (int y = 0; y < 9; ++y) {
        // A vertical edge between columns 3 and 4, so the windows checked below contain both
        // depths.
        for (int x = 0; x < 9; ++x) source.at(x, y) = x < 4 ? 1.0f : 2.0f;
    }
    ASSERT_TRUE(Filter::bilateral5x5(source, destination, 0.3f));
    // Across the step of 1 m: index 850, no weight from the other side.
    EXPECT_EQ(1.0f, destination.at(3, 4));
    EXPECT_EQ(2.0f, destination.at(4, 4));
    source.at(4, 4) = 0.0f;
    ASSERT_TRUE(Filter::bilateral7x7(source, destination, 0.03f, false));
    EXPECT_EQ(0.0f, destination.at(4, 4));

    // A tap that is not a number weighs nothing, as one without depth; a centre
    // that is not a number gives no depth.
    for (int y = 0; y < 9; ++y) {
        // A slope gives every tap a different depth, so leaving out the wrong one shows in the
        // mean. Within a 5x5 window the difference is at most 0.06 m, index 51, and all taps
        // weigh.
        for (int x = 0; x < 9; ++x) source.at(x, y) = 1.0f + 0.01f * float(x + 2 * y);
    }
    DepthImage holed;
    ASSERT_TRUE(holed.allocPixels(AR::CV::PixelPos(9, 9), A16));
    // The result with a plain hole serves as the reference: a value that is not a number at the
    // same place has to give identical bits in the neighbours.
    source.at(3, 3) = 0.0f;
    ASSERT_TRUE(Filter::bilateral5x5(source, holed, 0.3f));
    source.at(3, 3) = std::nanf("");
    ASSERT_TRUE(Filter::bilateral5x5(source, destination, 0.3f));
    // Columns and rows 2 to 6 are all the 5x5 filter writes in a 9 x 9 image. The special pixel
    // itself is left out, as it is checked on its own afterwards.
    for (int y = 2; y <= 6; ++y) {
        for (int x = 2; x <= 6; ++x) {
            if (x == 3 && y == 3) continue;
            EXPECT_EQ(holed.at(x, y), destination.at(x, y)) << x << "," << y;
        }
    }
    EXPECT_EQ(0.0f, destination.at(3, 3));
    // Pixel (3, 3) lies inside the window of (4, 4). Its infinite difference exceeds the table,
    // and its value must be dropped along with its weight, or the product would not be a number.
    source.at(3, 3) = std::numeric_limits<float>::infinity();
    ASSERT_TRUE(Filter::bilateral7x7(source, destination, 0.03f, false));
    EXPECT_TRUE(std::isfinite(destination.at(4, 4)));
}

TEST(ICPBilateralFilter, RefusalsAndImagesTooSmall) {
    DepthImage source, destination, empty;
    randomDepth(source, 9, 9, 9, 3);
    ASSERT_TRUE(destination.allocPixels(AR::CV::PixelPos(9, 9), A16));
    for (float sigma : {0.0f, -0.1f, std::nanf("")}) {
        // The corner is a pixel the 7x7 filter would clear, so its survival shows that the refusal
        // precedes any write.
        destination.at(0, 0) = 5.0f;
        EXPECT_FALSE(Filter::bilateral7x7(source, destination, sigma, false));
        EXPECT_FALSE(Filter::bilateral5x5(source, destination, sigma));
        EXPECT_FALSE(Filter::bilateral5x5(source, destination, sigma, 4));
        EXPECT_EQ(5.0f, destination.at(0, 0));
    }
    EXPECT_FALSE(Filter::bilateral7x7(empty, destination, 0.03f, false));
    EXPECT_FALSE(Filter::bilateral5x5(source, empty, 0.3f));
    EXPECT_FALSE(Filter::bilateral5x5(empty, destination, 0.3f, 4));
    // A destination of another size would be written out of its bounds.
    DepthImage smaller;
    ASSERT_TRUE(smaller.allocPixels(AR::CV::PixelPos(5, 5), A16));
    EXPECT_FALSE(Filter::bilateral7x7(source, smaller, 0.03f, false));

    // 8 x 8 is too small for the 7x7 window: all 0. 4 x 4 for the 5x5 one: untouched.
    DepthImage eight, eightOut;
    randomDepth(eight, 8, 8, 8, 4);
    ASSERT_TRUE(eightOut.allocPixels(AR::CV::PixelPos(8, 8), A16));
    // Set beforehand so that the 0 expected below can only come from the filter's clearing.
    eightOut.at(4, 4) = 5.0f;
    EXPECT_TRUE(Filter::bilateral7x7(eight, eightOut, 0.03f, false));
    EXPECT_EQ(0.0f, eightOut.at(4, 4));
    DepthImage four, fourOut;
    randomDepth(four, 4, 4, 4, 5);
    ASSERT_TRUE(fourOut.allocPixels(AR::CV::PixelPos(4, 4), A16));
    fourOut.at(2, 2) = 5.0f;
    EXPECT_TRUE(Filter::bilateral5x5(four, fourOut, 0.3f));
    EXPECT_EQ(5.0f, fourOut.at(2, 2));
}

TEST(ICPBilateralFilter, TimingLinesAtInfoOnly) {
    DepthImage source, destination;
    randomDepth(source, 20, 20, 20, 9);
    ASSERT_TRUE(destination.allocPixels(AR::CV::PixelPos(20, 20), A16));
    {
        // The inner block ends this capture before the one at debug level begins.
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        Filter::bilateral7x7(source, destination, 0.03f, false);
        Filter::bilateral5x5(source, destination, 0.3f);
        Filter::bilateral5x5(source, destination, 0.3f, 4);
        // A step of 2 is passed on to the full filter, which logs for itself. The counts below
        // show that such a call still produces one line, not two.
        Filter::bilateral5x5(source, destination, 0.3f, 2);
        EXPECT_EQ(1, log.countStartingWith("AR INFO:   Bilateral 7x7 filter applied in "));
        EXPECT_EQ(3, log.countStartingWith("AR INFO:   Bilateral filter applied in "));
        EXPECT_EQ(4u, log.lines().size());
    }
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    Filter::bilateral7x7(source, destination, 0.03f, false);
    Filter::bilateral5x5(source, destination, 0.3f, 4);
    EXPECT_EQ(0u, log.lines().size());
}

TEST(ICPSubsample, SizesAndNearestPicks) {
    struct Case {
        int w, h, pitch, factor, dw, dh;
    };
    // The third case has sizes that do not divide evenly: 10 x 7 by 3 gives 3 x 2, with both
    // scales 3. The last has fewer rows than the factor and must end up with no rows at all.
    const Case cases[] = {
        {640, 480, 640, 8, 80, 60}, {320, 240, 336, 4, 80, 60}, {10, 7, 10, 3, 3, 2}, {7, 3, 8, 4, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        DepthImage source, destination;
        ASSERT_TRUE(source.allocPixels(AR::CV::PixelPos(c.w, c.h), AR::CV::PixelPos(c.pitch, c.h), A16));
        for (int y = 0; y < c.h; ++y) {
            // The value encodes the position, so a wrong pick can be read off directly. The
            // largest, 479639, is still exact as a float.
            for (int x = 0; x < c.pitch; ++x) source.atInternal(x, y) = float(x + 1000 * y);
        }
        ICPFeatureExtractorHelper::subsampleImage(source, destination, c.factor);
        ASSERT_EQ(AR::CV::PixelPos(c.dw, c.dh), destination.size());
        // With no rows there is nothing to compare, and the division by c.dh below would be by
        // zero.
        if (c.dh == 0) continue;
        const int sx = c.w / c.dw, sy = c.h / c.dh;
        for (int y = 0; y < c.dh; ++y) {
            for (int x = 0; x < c.dw; ++x) EXPECT_EQ(float(sx * x + 1000 * sy * y), destination.at(x, y));
        }
    }
    DepthImage source, destination;
    ASSERT_TRUE(source.allocPixels(AR::CV::PixelPos(16, 16), A16));
    // A factor of 0 must yield an empty image instead of a division by zero.
    ICPFeatureExtractorHelper::subsampleImage(source, destination, 0);
    EXPECT_EQ(AR::CV::PixelPos(0, 0), destination.size());
}

std::string pgm(const std::string& header, const std::vector<uint8_t>& pixels) {
    // Built from iterators, so that pixels of value 0 become part of the string instead of ending
    // it.
    return header + std::string(pixels.begin(), pixels.end());
}

TEST(ICPDepthPicture, GreyLevelsHeaderAndClamp) {
    VkTest::TempDir dir;
    DepthImage depth;
    // Padded rows: the picture has the image's width.
    ASSERT_TRUE(depth.allocPixels(AR::CV::PixelPos(4, 2), AR::CV::PixelPos(6, 2), A16));
    // With near 1, far 2 and offset 0 the scale is 255: 1.5 gives 127.5, cut to 127, and 1.999
    // gives 254. 0.005 lies below the smallest depth drawn, so it stays black even when an offset
    // is set, whereas 0.5 then takes the offset.
    const float values[2][4] = {{1.5f, 1.0f, 0.005f, 3.0f}, {0.5f, 2.0f, 0.0f, 1.999f}};
    for (int y = 0; y < 2; ++y) {
        // The padding holds a depth that would be drawn grey, so reading past the row's width
        // would show in the bytes.
        for (int x = 0; x < 6; ++x) depth.atInternal(x, y) = x < 4 ? values[y][x] : 1.5f;
    }
    const std::string file = dir.path("depth.pgm");
    ASSERT_TRUE(ICPFeatureExtractorHelper::writeDepthmap(file.c_str(), depth, 1.0f, 2.0f, 0));
    // 3.0 lies beyond far: 255, where 8 bits would have wrapped to 254.
    EXPECT_EQ(pgm("P5\n# Created by Talvena\n4 2\n255\n", {127, 0, 0, 255, 0, 255, 0, 254}),
              VkTest::TempDir::read(file));
    ASSERT_TRUE(ICPFeatureExtractorHelper::writeDepthmap(file.c_str(), depth, 1.0f, 2.0f, 50));
    // scale 205: 1.5 -> 50 + 102; below near -> the offset.
    EXPECT_EQ(pgm("P5\n# Created by Talvena\n4 2\n255\n", {152, 50, 0, 255, 50, 255, 0, 254}),
              VkTest::TempDir::read(file));
    VkTest::LogCapture log;
    // The directory does not exist, so opening the file fails; the caller learns it from the
    // result alone.
    EXPECT_FALSE(ICPFeatureExtractorHelper::writeDepthmap(dir.path("no/such/dir.pgm").c_str(), depth, 1.0f, 2.0f, 0));
    EXPECT_EQ(0u, log.lines().size());
}

}  // namespace
}  // namespace SLAM
