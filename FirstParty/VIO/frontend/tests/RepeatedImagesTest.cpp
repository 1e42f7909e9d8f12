// Telling a camera that repeats its last image: only a pixel-for-pixel repeat
// of the same size counts, per camera, and the dark stand-in keeps the
// image's size and time stamp while the other camera's image passes as it is.
#include <gtest/gtest.h>

#include <cstdint>

#include "VIO/frontend/RepeatedImages.h"
#include "VkTest/LogCapture.h"

namespace {

using AR::CV::Image8;
using AR::CV::PixelPos;
using VIO::RepeatedImages;

void fill(Image8& image, int width, int height, int seed, int64_t timeNs) {
    image.allocPixels(PixelPos(width, height), AR::Common::MEMORY_ALIGNMENT_16);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) image.at(x, y) = uint8_t(((x + 3) * (y + 5) * 31 + seed * 17) & 0xff);
    }
    image.setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(timeNs));
}

VIO::ImgPtrVector pair(const Image8* left, const Image8* right) {
    VIO::ImgPtrVector images(2);
    images.addImage(0, left);
    images.addImage(1, right);
    return images;
}

TEST(RepeatedImages, OnlyAPixelForPixelRepeatOfTheSameSizeCounts) {
    struct Case {
        const char* what;
        int width, height, seed;  // the second image
        int changedX;             // a pixel changed by one grey level, -1 for none
        bool repeats;
    };
    const Case cases[] = {
        {"the same image", 32, 24, 1, -1, true},
        {"one pixel one grey level off", 32, 24, 1, 31, false},
        {"another image", 32, 24, 2, -1, false},
        {"the same pixels, one row fewer", 32, 23, 1, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RepeatedImages repeated;
        Image8 first, second;
        fill(first, 32, 24, 1, 1000);
        fill(second, c.width, c.height, c.seed, 2000);
        if (c.changedX >= 0) second.at(c.changedX, c.height - 1) = uint8_t(second.at(c.changedX, c.height - 1) + 1);
        EXPECT_FALSE(repeated.compare(pair(&first, nullptr)));
        EXPECT_EQ(c.repeats, repeated.compare(pair(&second, nullptr)));
    }
}

TEST(RepeatedImages, TheRepeatedCameraGetsADarkImageOfItsSizeAndTime) {
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    RepeatedImages repeated;
    Image8 left[3], right[3];
    for (int k = 0; k < 3; ++k) {
        fill(left[k], 40, 30, 7, 1000 + k);  // the left camera's stream is stuck
        fill(right[k], 40, 30, k, 1000 + k);
    }
    EXPECT_FALSE(repeated.compare(pair(&left[0], &right[0])));
    for (int k = 1; k < 3; ++k) {
        const VIO::ImgPtrVector images = pair(&left[k], &right[k]);
        ASSERT_TRUE(repeated.compare(images));
        const VIO::ImgPtrVector& fresh = repeated.darkInPlaceOfRepeated(images);
        ASSERT_EQ(2u, fresh.size());
        EXPECT_EQ(&right[k], fresh[1]);
        const Image8& dark = *fresh[0];
        ASSERT_NE(&left[k], &dark);
        EXPECT_EQ(40, dark.size().getItem(0));
        EXPECT_EQ(30, dark.size().getItem(1));
        EXPECT_EQ(1000 + k, int64_t(dark.getDataTimestamp().getAsNanoSeconds()));
        int lit = 0;
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 40; ++x) lit += dark.at(x, y) != 0 ? 1 : 0;
        }
        EXPECT_EQ(0, lit);
        EXPECT_EQ(k, repeated.darkFrames(0));
        EXPECT_EQ(0, repeated.darkFrames(1));
    }
    // One warning when the stream sticks, one when it sends new images again.
    EXPECT_EQ(1, log.count("camera 0 repeats its last image"));
    Image8 moved, rightMoved;
    fill(moved, 40, 30, 8, 1003);
    fill(rightMoved, 40, 30, 9, 1003);
    EXPECT_FALSE(repeated.compare(pair(&moved, &rightMoved)));
    EXPECT_EQ(0, repeated.darkFrames(0));
    EXPECT_EQ(1, log.count("Camera 0 sends new images again after 2 repeated ones"));
}

// A camera slower than the other repeats single images frame after frame:
// each gets the stand-in, but the warnings of a stuck stream (two a repeat,
// twenty a second at 20 frames a second) are for stretches of two repeats or
// more, and single repeats are reported once.
TEST(RepeatedImages, SingleRepeatsAreReportedOnceAndAStuckStretchEachTime) {
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    RepeatedImages repeated;
    Image8 left[12], right[24];
    for (int k = 0; k < 12; ++k) fill(left[k], 32, 24, k, 1000 + k);
    for (int k = 0; k < 24; ++k) fill(right[k], 32, 24, 100 + k, 1000 + k);
    for (int k = 0; k < 24; ++k) {
        // The left camera at half the rate: each of its images twice.
        const VIO::ImgPtrVector images = pair(&left[k / 2], &right[k]);
        EXPECT_EQ(k % 2 == 1, repeated.compare(images)) << k;
        if (k % 2 == 1) {
            EXPECT_NE(images[0], repeated.darkInPlaceOfRepeated(images)[0]) << k;
        }
    }
    EXPECT_EQ(0, log.count("camera 0 repeats its last image"));
    EXPECT_EQ(0, log.count("sends new images again"));
    EXPECT_EQ(1, log.count("Camera 0 repeated an image once while the device turned"));
    // Two stuck stretches of three repeats: each said when it sticks and when it ends.
    for (int stretch = 0; stretch < 2; ++stretch) {
        const VIO::ImgPtrVector images = pair(&left[stretch], &right[stretch]);
        repeated.compare(images);
        for (int k = 0; k < 3; ++k) {
            ASSERT_TRUE(repeated.compare(images));
            repeated.darkInPlaceOfRepeated(images);
        }
    }
    repeated.compare(pair(&left[5], &right[5]));
    EXPECT_EQ(2, log.count("camera 0 repeats its last image"));
    EXPECT_EQ(2, log.count("Camera 0 sends new images again after 3 repeated ones"));
    EXPECT_EQ(1, log.count("repeated an image once"));
}

// Only a first repeat of every camera is a frame with nothing new: one camera
// alone, or a second repeat in a row, is a stuck stream.
TEST(RepeatedImages, AFirstRepeatOfEveryCameraShowsNothingNew) {
    RepeatedImages repeated;
    Image8 a, b, c, d;
    fill(a, 32, 24, 1, 1000);
    fill(b, 32, 24, 2, 1000);
    fill(c, 32, 24, 3, 1100);
    fill(d, 32, 24, 4, 1100);
    const VIO::ImgPtrVector first = pair(&a, &b);
    EXPECT_FALSE(repeated.compare(first));
    EXPECT_FALSE(repeated.firstRepeatOfEvery(first));
    // Each frame sent twice: every second one repeats both.
    const VIO::ImgPtrVector next = pair(&c, &d);
    EXPECT_TRUE(repeated.compare(first));
    EXPECT_TRUE(repeated.firstRepeatOfEvery(first));
    EXPECT_FALSE(repeated.compare(next));
    EXPECT_FALSE(repeated.firstRepeatOfEvery(next));
    EXPECT_TRUE(repeated.compare(next));
    EXPECT_TRUE(repeated.firstRepeatOfEvery(next));
    EXPECT_FALSE(repeated.compare(first));
    // Stuck: the second repeat in a row.
    EXPECT_TRUE(repeated.compare(first));
    EXPECT_TRUE(repeated.compare(first));
    EXPECT_FALSE(repeated.firstRepeatOfEvery(first));
    // One camera repeating while the other moves on.
    const VIO::ImgPtrVector oneMoves = pair(&a, &c);
    EXPECT_TRUE(repeated.compare(oneMoves));
    EXPECT_FALSE(repeated.firstRepeatOfEvery(oneMoves));
    // One camera only, repeating once.
    RepeatedImages mono;
    EXPECT_FALSE(mono.compare(pair(&a, nullptr)));
    EXPECT_TRUE(mono.compare(pair(&a, nullptr)));
    EXPECT_TRUE(mono.firstRepeatOfEvery(pair(&a, nullptr)));
}

}  // namespace
