// Square outlines, patch rendering and pixel scaling in debug images.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "AR/CV/Image/Image.h"
#include "AR/CV/Image/SmallImage.h"
#include "VIO/common/Debugging.h"
#include "VIOTestSupport.h"
#include "VkTest/LogCapture.h"

namespace {

using AR::CV::Image;
using AR::CV::Pixel24;
using AR::Math::Vec2I;

bool same(const Pixel24& a, const Pixel24& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper; the
// calling test carries on.
void makeImage(Image<Pixel24>& image, int w, int h, Pixel24 fill) {
    ASSERT_TRUE(image.allocPixels(Vec2I(w, h), AR::Common::MEMORY_ALIGNMENT_16));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) image.at(x, y) = fill;
    }
}

// The outline by its definition: on the left or right column over the full
// height, or on the top or bottom row.
bool onOutline(int x, int y, int cx, int cy, int h) {
    const bool column = (x == cx - h || x == cx + h) && y >= cy - h && y <= cy + h;
    // The corners belong to the columns, so the rows leave them out. With h 0 the columns meet in
    // the centre pixel and the row part is empty, which makes the outline a single pixel.
    const bool row = (y == cy - h || y == cy + h) && x > cx - h && x < cx + h;
    return column || row;
}

TEST(DebuggingTest, RectangleOutlinesAreClippedToTheImage) {
    const Pixel24 black{0, 0, 0}, colour{10, 20, 30};
    // The cases cover outlines cut at opposite corners, one fully inside, one centred left of the
    // image, a single pixel, and one wholly outside. For (-2, 5) with h 3, the right column at x 1
    // is visible, along with the row ends at x 0.
    const struct { int cx, cy, h; } cases[] = {{0, 0, 3}, {8, 6, 2}, {15, 11, 4}, {-2, 5, 3}, {5, 5, 0}, {40, 40, 2}};
    for (const auto& c : cases) {
        Image<Pixel24> image;
        makeImage(image, 16, 12, black);
        VkTest::LogCapture log;
        VIO::drawRectangleAroundPoint(image, Vec2I(c.cx, c.cy), c.h, colour);
        // Clipping must be silent: an outline that leaves the image may not raise an assertion.
        EXPECT_EQ(0, log.allAsserts());
        for (int y = 0; y < 12; ++y) {
            for (int x = 0; x < 16; ++x) {
                EXPECT_TRUE(same(onOutline(x, y, c.cx, c.cy, c.h) ? colour : black, image.at(x, y)))
                    << c.cx << "," << c.cy << " h " << c.h << " at " << x << "," << y;
            }
        }
    }
}

TEST(DebuggingTest, PatchesAreRenderedInGreyAndFramed) {
    const Pixel24 blue{0, 0, 200};
    Image<Pixel24> image;
    makeImage(image, 30, 21, blue);
    AR::CV::SmallImage<unsigned char, 18, 18> big;
    // The modulus keeps 324 pixel indices within a byte and is no multiple of the row length, so a
    // patch drawn with shifted rows would be noticed.
    for (int i = 0; i < 18 * 18; ++i) big.pixels()[i] = static_cast<unsigned char>(i % 251);
    AR::CV::SmallImage<unsigned char, 8, 8> small;
    for (int i = 0; i < 64; ++i) small.pixels()[i] = static_cast<unsigned char>(100 + i);
    VIO::renderPatchIntoDebugImage(image, big);
    VIO::renderPatchIntoDebugImage(image, small);
    for (int y = 0; y < 21; ++y) {
        for (int x = 0; x < 30; ++x) {
            Pixel24 expected = blue;
            if (x >= 1 && x <= 18 && y >= 1 && y <= 18) {
                const unsigned char g = big.pixels()[(y - 1) * 18 + (x - 1)];
                expected = Pixel24{g, g, g};
            }
            // The later test wins, as the frame is drawn over the patch. Centre 10 and half size 9
            // give lines at 1 and 19, so the frame covers the patch's first row and column but
            // runs just past its last ones.
            if (onOutline(x, y, 10, 10, 9)) expected = Pixel24{0, 255, 0};
            if (x >= 20 && x <= 27 && y >= 1 && y <= 8) {
                const unsigned char g = small.pixels()[(y - 1) * 8 + (x - 20)];
                expected = Pixel24{g, g, g};
            }
            // The small patch starts at x 20, right after the big frame ends, and its own frame
            // spans x 20 to 28 and y 1 to 9.
            if (onOutline(x, y, 24, 5, 4)) expected = Pixel24{255, 0, 0};
            EXPECT_TRUE(same(expected, image.at(x, y))) << x << "," << y;
        }
    }
}

TEST(DebuggingTest, PatchPixelsOutsideASmallImageAreReportedAndSkipped) {
    const Pixel24 black{0, 0, 0};
    Image<Pixel24> image;
    makeImage(image, 10, 10, black);
    AR::CV::SmallImage<unsigned char, 18, 18> big;
    for (int i = 0; i < 18 * 18; ++i) big.pixels()[i] = 7;
    VkTest::LogCapture log;
    VIO::renderPatchIntoDebugImage(image, big);
    // Unlike outlines, patch pixels outside the image must be reported, while those inside are
    // still drawn, as the next checks show.
    EXPECT_GT(log.allAsserts(), 0);
    EXPECT_TRUE(same(Pixel24{7, 7, 7}, image.at(5, 5)));
    EXPECT_TRUE(same(Pixel24{0, 255, 0}, image.at(1, 5)));
    EXPECT_TRUE(same(black, image.at(0, 0)));
}

TEST(DebuggingTest, PixelScalingTruncatesAndSaturates) {
    // Results are cut, not rounded: 0.5 times 3 is 1.5 and gives 1. Twice 127 still fits as 254,
    // twice 128 saturates at 255, negative results become 0, and a NaN scale is expected to give
    // 255.
    const struct {
        float scale;
        unsigned char in;
        unsigned char out;
    } cases[] = {
        {2.0f, 100, 200},   {2.0f, 200, 255},
        {2.0f, 127, 254},   {2.0f, 128, 255},
        {-1.0f, 100, 0},    {0.5f, 3, 1},
        {1.999f, 100, 199}, {0.0f, 255, 0},
        {1e30f, 1, 255},    {std::numeric_limits<float>::quiet_NaN(), 9, 255},
    };
    for (const auto& c : cases) {
        Image<unsigned char> image;
        ASSERT_TRUE(image.allocPixels(Vec2I(3, 2), AR::Common::MEMORY_ALIGNMENT_16));
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) image.at(x, y) = c.in;
        }
        VIO::scalePixelVals(image, c.scale);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) EXPECT_EQ(c.out, image.at(x, y)) << c.scale << " x " << int(c.in);
        }
    }
    // No pixels were allocated here, so the call only has to return without failing.
    Image<unsigned char> empty;
    VIO::scalePixelVals(empty, 2.0f);
}

}  // namespace
