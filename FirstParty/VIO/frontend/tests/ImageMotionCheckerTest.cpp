// The image-motion check: the scale rule, reference taking and renewal, the
// still test at textured pixels, and the sizes that no longer fit.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

#include "VIO/frontend/ImageMotionChecker.h"
#include "VkTest/LogCapture.h"

namespace {

using AR::CV::Image8;
using AR::CV::PixelPos;
using VIO::ImageMotionChecker;

// A frame whose pyramid is the image itself: the image is the coarsest level.
struct OneLevelFrame {
    OneLevelFrame(int width, int height, const std::function<int(int, int)>& pixel) {
        image.allocPixels(PixelPos(width, height), AR::Common::MEMORY_ALIGNMENT_16);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int v = pixel(x, y);
                image.at(x, y) = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        }
        image.setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(1000));
        VIO::ImgPtrVector images(1);
        images.addImage(0, &image);
        pyramids.setImages(images, false, 1);
    }
    Image8 image;
    VIO::ImgPyramids pyramids;
};

int texture(int x, int y) { return 40 + int((uint32_t(x * 7919 + y * 104729) * 2654435761u) >> 25); }

TEST(ImageMotionChecker, ScaleByTheCoarsestLevel) {
    struct Case {
        int width, height;
        unsigned scale;
    };
    const Case cases[] = {{80, 60, 1},   {160, 120, 2}, {200, 100, 4}, {64, 320, 4}, {64, 300, 2},
                          {63, 400, 2},  {32, 400, 2},  {31, 400, 1},  {64, 64, 1},  {100, 100, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.scale, ImageMotionChecker::chooseScale(c.width, c.height)) << c.width << "x" << c.height;
    }
}

TEST(ImageMotionChecker, StillSceneAgainstTheFirstReference) {
    ImageMotionChecker checker;
    const OneLevelFrame frame(160, 120, texture);
    EXPECT_EQ(2, checker.isMoving(frame.pyramids));
    EXPECT_TRUE(checker.hasReference);
    EXPECT_EQ(PixelPos(80, 60), checker.referenceImage.size());
    EXPECT_EQ(0, checker.isMoving(frame.pyramids));
    EXPECT_EQ(0, checker.isMoving(frame.pyramids));
    checker.reset();
    EXPECT_FALSE(checker.hasReference);
    EXPECT_EQ(2, checker.isMoving(frame.pyramids));
}

TEST(ImageMotionChecker, BrightnessStepOfSixIsMotion) {
    const OneLevelFrame base(200, 100, texture);
    const OneLevelFrame brighter5(200, 100, [](int x, int y) { return texture(x, y) + 5; });
    const OneLevelFrame brighter6(200, 100, [](int x, int y) { return texture(x, y) + 6; });
    ImageMotionChecker checker;
    ASSERT_EQ(2, checker.isMoving(base.pyramids));
    ASSERT_EQ(PixelPos(50, 25), checker.referenceImage.size());
    EXPECT_EQ(0, checker.isMoving(brighter5.pyramids));
    const std::set<const uint8_t*> buffers = {checker.referenceImage.pixels(), checker.currentImage.pixels(),
                                              checker.scratchImage.pixels()};
    EXPECT_EQ(1, checker.isMoving(brighter6.pyramids));
    // The moved image is the new reference, in the same three buffers: exchanged, not copied.
    const std::set<const uint8_t*> after = {checker.referenceImage.pixels(), checker.currentImage.pixels(),
                                            checker.scratchImage.pixels()};
    EXPECT_EQ(buffers, after);
    int sum = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) sum += texture(x, y) + 6;
    EXPECT_EQ(sum / 16, checker.referenceImage.at(0, 0));
    EXPECT_EQ(0, checker.isMoving(brighter6.pyramids));
    EXPECT_EQ(0, checker.isMoving(brighter5.pyramids));
}

TEST(ImageMotionChecker, FlatImageAlwaysMoves) {
    const OneLevelFrame flat(80, 60, [](int, int) { return 120; });
    ImageMotionChecker checker;
    EXPECT_EQ(2, checker.isMoving(flat.pyramids));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(1, checker.isMoving(flat.pyramids));
}

// Steps of dx to the right every 4 columns and dy downwards every 4 rows: only the
// pixels before both steps see the gradient dx^2 + dy^2 (one in 16 pixels).
std::function<int(int, int)> staircase(int dx, int dy) {
    return [dx, dy](int x, int y) { return 20 + dx * (x / 4) + dy * (y / 4); };
}

TEST(ImageMotionChecker, TexturedPixelsNeedAGradientAbove139) {
    // 139 and 140 are no sums of two squares; 137 = 4^2 + 11^2 and 145 = 8^2 + 9^2
    // are the nearest on either side, with edges of 16, 121, 64 and 81 alone.
    struct Case {
        int dx, dy;
        int result;
    };
    const Case cases[] = {{4, 11, 1}, {8, 9, 0}};
    for (const Case& c : cases) {
        const OneLevelFrame frame(80, 60, staircase(c.dx, c.dy));
        ImageMotionChecker checker;
        ASSERT_EQ(2, checker.isMoving(frame.pyramids));
        EXPECT_EQ(c.result, checker.isMoving(frame.pyramids)) << c.dx << "," << c.dy;
    }
}

TEST(ImageMotionChecker, ImagesThatNoLongerFitDropTheReference) {
    struct Case {
        int firstWidth, firstHeight, nextWidth, nextHeight;
    };
    const Case cases[] = {
        {40, 40, 200, 100},   // scale 5
        {80, 60, 40, 30},     // scale 0
        {80, 60, 80, 64},     // same scale, another height
        {160, 120, 161, 120}, // halving an odd width fails
        {200, 100, 200, 102}, // a height that is no multiple of 4
        {160, 120, 160, 124}, // halves to 80 x 62
        {160, 120, 160, 112}, // halves to 80 x 56: fewer rows than the reference
        {80, 60, 80, 52},     // fewer rows at scale 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.firstWidth << "x" << c.firstHeight << " then " << c.nextWidth << "x"
                                        << c.nextHeight);
        const OneLevelFrame first(c.firstWidth, c.firstHeight, texture);
        const OneLevelFrame next(c.nextWidth, c.nextHeight, texture);
        ImageMotionChecker checker;
        ASSERT_EQ(2, checker.isMoving(first.pyramids));
        EXPECT_EQ(2, checker.isMoving(next.pyramids));
        EXPECT_FALSE(checker.hasReference);
        // The next call takes a new reference where the size allows one.
        checker.isMoving(next.pyramids);
        if (checker.hasReference) {
            EXPECT_EQ(0, checker.isMoving(next.pyramids));
        }
    }
}

TEST(ImageMotionChecker, MissingCameraIsReported) {
    VIO::ImgPyramids none;
    ImageMotionChecker checker;
    VkTest::LogCapture log;
    EXPECT_EQ(2, checker.isMoving(none));
    EXPECT_EQ(1, log.asserts("isAvailable(cameraIdx)"));
    EXPECT_FALSE(checker.hasReference);
}

TEST(ImageMotionChecker, SmallImagesAtEachScale) {
    const OneLevelFrame frame(160, 120, texture);
    const Image8& src = frame.image;
    for (const unsigned scale : {1u, 2u, 4u}) {
        Image8 scratch, dst;
        ASSERT_TRUE(VIO::createSmallImage(src, scratch, dst, scale));
        ASSERT_EQ(PixelPos(160 / int(scale), 120 / int(scale)), dst.size());
        for (int y = 0; y < dst.size().getItem(1); ++y) {
            for (int x = 0; x < dst.size().getItem(0); ++x) {
                int sum = 0;
                for (unsigned j = 0; j < scale; ++j)
                    for (unsigned i = 0; i < scale; ++i) sum += src.at(int(scale) * x + int(i), int(scale) * y + int(j));
                ASSERT_EQ(sum / int(scale * scale), dst.at(x, y)) << scale << ": " << x << "," << y;
            }
        }
    }
    Image8 scratch, dst;
    VkTest::LogCapture log;
    EXPECT_FALSE(VIO::createSmallImage(src, scratch, dst, 3));
    EXPECT_EQ(1, log.countEnding("Unsupported scale factor"));
    EXPECT_EQ(1, log.asserts("0"));
}

}  // namespace
