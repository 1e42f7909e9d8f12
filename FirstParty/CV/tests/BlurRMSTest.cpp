// The sharpness measure: flat images, a step edge, and the region's bounds.
#include "AR/CV/Image/Blur.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using AR::Math::Vec2I;

AR::CV::Image8 filled(int w, int h, uint8_t value) {
    AR::CV::Image8 image;
    image.allocPixels(AR::CV::PixelPos(w, h), AR::Common::MEMORY_ALIGNMENT_16);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.at(x, y) = value;
    return image;
}

TEST(BlurRMSTest, FlatAndGentleImagesAreZero) {
    AR::CV::Image8 image = filled(16, 16, 100);
    EXPECT_EQ(AR::CV::Blur::calculateBlurRMS(image, Vec2I(-1, -1), Vec2I(-1, -1)), 0.0f);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) image.at(x, y) = uint8_t(5 * x);
    EXPECT_EQ(AR::CV::Blur::calculateBlurRMS(image, Vec2I(-1, -1), Vec2I(-1, -1)), 0.0f);
}

TEST(BlurRMSTest, StepEdgeCountsOnlyItsColumn) {
    AR::CV::Image8 image = filled(16, 16, 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 8; x < 16; ++x) image.at(x, y) = 255;
    EXPECT_EQ(AR::CV::Blur::calculateBlurRMS(image, Vec2I(-1, -1), Vec2I(-1, -1)), 0.99609375f);
    EXPECT_EQ(AR::CV::Blur::calculateBlurRMS(image, Vec2I(0, 0), Vec2I(16, 16)), 0.99609375f);
    // A region left of the edge, and an empty one.
    EXPECT_EQ(AR::CV::Blur::calculateBlurRMS(image, Vec2I(0, 0), Vec2I(8, 16)), 0.0f);
    EXPECT_EQ(AR::CV::Blur::calculateBlurRMS(image, Vec2I(5, 5), Vec2I(5, 9)), 0.0f);
}

TEST(BlurRMSTest, SmallRegionReadsOnlyItsPixels) {
    AR::CV::Image8 image = filled(16, 16, 50);
    // Pixel (10, 10) differs from (11, 10) by 30 and from (10, 11) by 40.
    image.at(10, 10) = 50;
    image.at(11, 10) = 20;
    image.at(10, 11) = 90;
    // Pixels outside columns and rows 10 and 11 never count.
    image.at(12, 10) = 255;
    image.at(10, 12) = 255;
    const float expected = std::sqrt(float(30 * 30 + 40 * 40)) / 256.0f;
    EXPECT_FLOAT_EQ(AR::CV::Blur::calculateBlurRMS(image, Vec2I(10, 10), Vec2I(12, 12)), expected);
}

}  // namespace
