/*
 * Checks how ImagePyramid builds its levels from one 8-bit image, comparing them with plain
 * reference code kept in the anonymous namespace. The tests fill an input with a seeded pattern,
 * set the number of levels and then call setImage, whose result tells whether all the requested
 * levels could be built. Level 0 either borrows the input's memory or owns a copy, and the levels
 * below it are 2x2 means of the level above, blurred afterwards on request. halfAt and
 * referenceBlur recompute those values in int, and pixelsOf flattens an image so that whole levels
 * can be compared at once. The last tests cover cloning and the limit on the number of levels.
 */
#include "AR/CV/Image/Image.h"
#include "AR/CV/Image/ImagePyramid.h"

#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using AR::CV::Image8;
using AR::CV::ImagePyramid;
using AR::CV::PixelPos;
using VkTest::LogCapture;

namespace {

const AR::Common::MEMORY_ALIGNMENT A16 = AR::Common::MEMORY_ALIGNMENT_16;

// Writes a repeatable pattern into the visible pixels only; padding is left as it was. The xor
// term breaks up what would otherwise be a plain ramp modulo 256, so swapped or shifted pixels are
// more likely to show. Pixel (0, 0) is seed * 7, which is 42 for seed 6; the blur test relies on
// that value.
void fill(Image8& image, int seed) {
    for (int y = 0; y < image.size().getItem(1); ++y) {
        for (int x = 0; x < image.size().getItem(0); ++x) {
            image.at(x, y) = uint8_t((x * 31 + y * 17 + seed * 7 + ((x ^ y) & 15) * 5) & 0xFF);
        }
    }
}

// Pixel (x, y) of the 2x2 mean of an image given as a function.
template <class GET>
int halfAt(const GET& get, int x, int y) {
    // The shift drops the remainder instead of rounding: 1, 2, 2 and 2 add up to 7 and give 1.
    // Adding 2 first would give 2 and no longer match the levels.
    return (get(2 * x, 2 * y) + get(2 * x + 1, 2 * y) + get(2 * x, 2 * y + 1) + get(2 * x + 1, 2 * y + 1)) >> 2;
}

// The 3x3 binomial blur with replicated borders, rounded.
std::vector<int> referenceBlur(const std::vector<int>& in, int w, int h) {
    std::vector<int> out(in.size());
    // The products of these weights add up to 16 over the 3x3 window, which is why the sum is
    // later shifted right by 4.
    const int weight[3] = {1, 2, 1};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    // Clamping the coordinate repeats the border pixel. At the corner (0, 0) the
                    // offsets -1 and 0 both land on column 0 and row 0, so that pixel counts with
                    // (1 + 2) * (1 + 2) = 9 of the 16 parts.
                    const int xx = std::min(std::max(x + dx, 0), w - 1);
                    const int yy = std::min(std::max(y + dy, 0), h - 1);
                    sum += weight[dx + 1] * weight[dy + 1] * in[yy * w + xx];
                }
            }
            // Adding half of 16 rounds to the nearest value: a sum of 23 gives 1 and a sum of 24
            // gives 2.
            out[y * w + x] = (sum + 8) >> 4;
        }
    }
    return out;
}

// Returns the visible pixels row by row without the padding, so two images with a different row
// pitch compare equal when their contents match. The values are widened to int for the reference
// arithmetic.
std::vector<int> pixelsOf(const Image8& image) {
    std::vector<int> v;
    for (int y = 0; y < image.size().getItem(1); ++y) {
        for (int x = 0; x < image.size().getItem(0); ++x) v.push_back(image.at(x, y));
    }
    return v;
}

}  // namespace

// 640x480 can be halved five times, down to 20x15, where the odd height ends the chain. setImage
// then returns false because 8 levels were requested, but levels 0 to 5 are complete and stay
// usable.
TEST(ImagePyramid, LevelsHalveUntilAnOddSideStopsThem) {
    Image8 input;
    input.allocPixels(PixelPos(640, 480), A16);
    fill(input, 1);
    input.setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(123456));
    ImagePyramid<unsigned char> pyramid;
    pyramid.setNumLevels(8);
    EXPECT_FALSE(pyramid.setImage(input, false, A16));

    const PixelPos sizes[] = {PixelPos(640, 480), PixelPos(320, 240), PixelPos(160, 120),
                              PixelPos(80, 60),   PixelPos(40, 30),   PixelPos(20, 15)};
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(pyramid.level(i).size(), sizes[i]) << i;
    // The buffer may be larger than the image in it: level 5 shows 15 rows but has room for 16.
    EXPECT_EQ(pyramid.level(5).bufferSize(), PixelPos(20, 16));
    // Level 6 could not be built from the odd height 15.
    EXPECT_EQ(pyramid.level(6).size(), PixelPos(10, 7));
    // Level 0 is the input itself, so the comparison starts at 1, and it ends at the last level
    // that was built. Each level is checked against the one directly above it, so an error is
    // reported at the level where it first appears.
    for (uint32_t i = 1; i < 6; ++i) {
        const Image8& above = pyramid.level(i - 1);
        const Image8& level = pyramid.level(i);
        for (int y = 0; y < level.size().getItem(1); ++y) {
            for (int x = 0; x < level.size().getItem(0); ++x) {
                ASSERT_EQ(level.at(x, y), halfAt([&](int u, int v) { return int(above.at(u, v)); }, x, y))
                    << "level " << i;
            }
        }
        // The input's timestamp is handed down to each level built from it, and the pyramid
        // reports the same one.
        EXPECT_EQ(level.getDataTimestamp().getAsNanoSeconds(), 123456u);
    }
    EXPECT_EQ(pyramid.getDataTimestamp().getAsNanoSeconds(), 123456u);

    // The same input succeeds when only as many levels are requested as it can give: three
    // halvings lead from 640x480 to 80x60 with even sides all the way.
    ImagePyramid<unsigned char> four;
    four.setNumLevels(4);
    EXPECT_TRUE(four.setImage(input, false, A16));
    EXPECT_EQ(four.level(3).size(), PixelPos(80, 60));
}

// With odd sides the very first halving fails. Level 0 is filled before that, so its copy is
// complete up to the last pixel (640, 480) even though setImage returns false.
TEST(ImagePyramid, OddInputKeepsOnlyLevelZero) {
    Image8 input;
    input.allocPixels(PixelPos(641, 481), A16);
    fill(input, 2);
    ImagePyramid<unsigned char> pyramid;
    pyramid.setNumLevels(3);
    pyramid.setCopyInput(true);
    EXPECT_FALSE(pyramid.setImage(input, false, A16));
    EXPECT_EQ(pyramid.level(0).size(), PixelPos(641, 481));
    EXPECT_EQ(pyramid.level(0).at(640, 480), input.at(640, 480));
    // Level 2 lies beyond the halving that failed and holds no memory.
    EXPECT_EQ(pyramid.level(2).pixels(), nullptr);
}

// Without a call to setNumLevels the pyramid has nothing to fill and setImage fails. The scale of
// 0.5 is there from the start and does not depend on an image.
TEST(ImagePyramid, NoLevelsNoPyramid) {
    Image8 input;
    input.allocPixels(PixelPos(64, 64), A16);
    ImagePyramid<unsigned char> pyramid;
    EXPECT_FALSE(pyramid.setImage(input, false, A16));
    EXPECT_EQ(pyramid.getScale(), 0.5f);
}

TEST(ImagePyramid, LevelZeroBorrowsOrCopiesTheInput) {
    Image8 input;
    // The buffer is 16 pixels wider than the image, so a level that ignored the row pitch would
    // show the wrong pixels.
    input.allocPixels(PixelPos(64, 48), PixelPos(80, 48), A16);
    fill(input, 3);
    {
        // The inner scope destroys the borrowing pyramid before the input is read again, which
        // shows that it did not free memory it does not own.
        ImagePyramid<unsigned char> borrowing;
        borrowing.setNumLevels(3);
        ASSERT_TRUE(borrowing.setImage(input, false, A16));
        EXPECT_EQ(borrowing.level(0).pixels(), input.pixels());
        EXPECT_FALSE(borrowing.level(0).isOwner());
        // Borrowing takes over the row pitch along with the pointer, so level 0 reports the
        // 80-pixel-wide buffer too.
        EXPECT_EQ(borrowing.level(0).bufferSize(), PixelPos(80, 48));
        EXPECT_TRUE(borrowing.level(1).isOwner());
    }
    // The input survived the pyramid.
    EXPECT_EQ(input.at(63, 47), uint8_t((63 * 31 + 47 * 17 + 21 + ((63 ^ 47) & 15) * 5) & 0xFF));

    ImagePyramid<unsigned char> copying;
    copying.setNumLevels(2);
    copying.setCopyInput(true);
    ASSERT_TRUE(copying.setImage(input, false, A16));
    EXPECT_NE(copying.level(0).pixels(), input.pixels());
    EXPECT_TRUE(copying.level(0).isOwner());
    // Only visible pixels are compared, so the copy need not have the same padding as the input.
    EXPECT_EQ(pixelsOf(copying.level(0)), pixelsOf(input));
}

TEST(ImagePyramid, LevelsKeepTheirBuffersFromFrameToFrame) {
    Image8 input;
    input.allocPixels(PixelPos(128, 96), A16);
    ImagePyramid<unsigned char> pyramid;
    pyramid.setNumLevels(4);
    fill(input, 4);
    ASSERT_TRUE(pyramid.setImage(input, false, A16));
    const uint8_t* buffers[4];
    // Level 0 is left out because it points at the input's memory. buffers[0] therefore stays
    // unset and must not be read.
    for (uint32_t i = 1; i < 4; ++i) buffers[i] = pyramid.level(i).pixels();
    fill(input, 5);
    ASSERT_TRUE(pyramid.setImage(input, false, A16));
    for (uint32_t i = 1; i < 4; ++i) EXPECT_EQ(pyramid.level(i).pixels(), buffers[i]);
    // The buffers are the same but the contents must come from the second frame. Level 0 is the
    // input here, so the mean can be taken from it directly.
    EXPECT_EQ(pyramid.level(1).at(3, 3), halfAt([&](int u, int v) { return int(input.at(u, v)); }, 3, 3));
}

TEST(ImagePyramid, BlurredLevelsAreTheBlurOfTheUnblurredHalves) {
    Image8 input;
    input.allocPixels(PixelPos(32, 24), A16);
    fill(input, 6);
    ImagePyramid<unsigned char> pyramid;
    pyramid.setNumLevels(3);
    // Level 0 has no pixels yet: it is allocated at the input's size and blurred.
    ASSERT_TRUE(pyramid.setImage(input, true, A16));

    // Holds the current level before blurring. It is carried from level to level separately,
    // because the pyramid's own levels contain only the blurred result.
    std::vector<int> unblurred = pixelsOf(input);
    int w = 32;
    int h = 24;
    for (uint32_t i = 0; i < 3; ++i) {
        const Image8& level = pyramid.level(i);
        ASSERT_EQ(level.size(), PixelPos(w, h)) << i;
        // This holds for level 0 too, although copying the input was not requested: the blurred
        // pixels need memory of their own.
        EXPECT_TRUE(level.isOwner());
        EXPECT_EQ(pixelsOf(level), referenceBlur(unblurred, w, h)) << "level " << i;
        std::vector<int> half;
        for (int y = 0; y < h / 2; ++y) {
            for (int x = 0; x < w / 2; ++x) half.push_back(halfAt([&](int u, int v) { return unblurred[v * w + u]; }, x, y));
        }
        // The next level is halved from the unblurred pixels. Halving the blurred level instead
        // would pile one blur on top of another and give different values further down.
        unblurred = half;
        w /= 2;
        h /= 2;
    }
    // The input itself is not blurred.
    EXPECT_EQ(pixelsOf(input)[0], uint8_t(6 * 7));
}

TEST(ImagePyramid, BlurAfterBorrowingDoesNotWriteIntoTheOldInput) {
    Image8 first;
    first.allocPixels(PixelPos(16, 16), A16);
    fill(first, 7);
    // Taken before the pyramid sees the image, so that any later write into it shows up.
    const std::vector<int> firstPixels = pixelsOf(first);
    Image8 second;
    second.allocPixels(PixelPos(16, 16), A16);
    fill(second, 8);
    ImagePyramid<unsigned char> pyramid;
    pyramid.setNumLevels(2);
    ASSERT_TRUE(pyramid.setImage(first, false, A16));
    // Level 0 still points at the first image when this call arrives. It has to get its own buffer
    // before the blur is written, or the result would land in the first image's pixels.
    ASSERT_TRUE(pyramid.setImage(second, true, A16));
    EXPECT_EQ(pixelsOf(first), firstPixels);
    EXPECT_TRUE(pyramid.level(0).isOwner());
    EXPECT_EQ(pixelsOf(pyramid.level(0)), referenceBlur(pixelsOf(second), 16, 16));
}

TEST(ImagePyramid, CloneCopiesEveryLevel) {
    Image8 input;
    input.allocPixels(PixelPos(64, 48), A16);
    fill(input, 9);
    input.setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(777));
    ImagePyramid<unsigned char> source;
    source.setNumLevels(4);
    ASSERT_TRUE(source.setImage(input, false, A16));

    ImagePyramid<unsigned char> copy;
    // Created after the source is built, so that the count of zero is about the clone alone.
    LogCapture log;
    copy.clone(source);
    EXPECT_EQ(log.allAsserts(), 0);
    ASSERT_EQ(copy.numLevels(), 4u);
    EXPECT_EQ(copy.getScale(), 0.5f);
    EXPECT_FALSE(copy.getCopyInput());
    EXPECT_EQ(copy.getDataTimestamp().getAsNanoSeconds(), 777u);
    for (uint32_t i = 0; i < 4; ++i) {
        // A clone owns separate memory at each level. That includes level 0, which in the source
        // only borrows the input.
        EXPECT_NE(copy.level(i).pixels(), source.level(i).pixels());
        EXPECT_TRUE(copy.level(i).isOwner());
        EXPECT_EQ(pixelsOf(copy.level(i)), pixelsOf(source.level(i))) << i;
        EXPECT_EQ(copy.level(i).getDataTimestamp().getAsNanoSeconds(), 777u);
    }
    // Cloning into itself changes nothing.
    const uint8_t* level2 = copy.level(2).pixels();
    // A clone that released or refilled its buffers first would lose its own source here, so both
    // the address and the contents of level 2 are checked.
    copy.clone(copy);
    EXPECT_EQ(copy.level(2).pixels(), level2);
    EXPECT_EQ(pixelsOf(copy.level(2)), pixelsOf(source.level(2)));
}

TEST(ImagePyramid, CloneReportsLevelsWithAWideBuffer) {
    Image8 input;
    input.allocPixels(PixelPos(32, 32), A16);
    ImagePyramid<unsigned char> source;
    source.setNumLevels(1);
    source.setCopyInput(true);
    ASSERT_TRUE(source.setImage(input, false, A16));
    ImagePyramid<unsigned char> target;
    target.setNumLevels(1);
    // Copying makes the target own its level 0 buffer, which the later clone can then reuse.
    target.setCopyInput(true);
    // Level 0 owns a 64-pixel-wide buffer; the 32-pixel level is laid into it.
    Image8 wide;
    wide.allocPixels(PixelPos(64, 64), A16);
    ASSERT_TRUE(target.setImage(wide, false, A16));
    LogCapture log;
    target.clone(source);
    EXPECT_EQ(target.level(0).size(), PixelPos(32, 32));
    EXPECT_EQ(target.level(0).bufferSize(), PixelPos(64, 64));
    // The condition asks for less than one alignment step of padding. The reused buffer gives 64 <
    // 32 + 16, which is false, so there is one report; the level is still laid out as 32x32.
    EXPECT_EQ(log.asserts("levels[i].bufferSize()(0) < levels[i].size()(0) + (int)nAlignment"), 1);
}

// Eight levels are accepted in the first test, nine are not. One refused call leaves two reports,
// and the number of levels stays at 0 instead of being cut down to the maximum.
TEST(ImagePyramid, TooManyLevelsAreReported) {
    LogCapture log;
    ImagePyramid<unsigned char> pyramid;
    pyramid.setNumLevels(9);
    EXPECT_EQ(log.asserts("new_size<=MAX_SIZE"), 2);
    EXPECT_EQ(pyramid.numLevels(), 0u);
}
