/*
 * Checks ImageStack, a resizable list of images that is filled from a pyramid, from another stack
 * or from a single image. create copies the levels into new memory, while createWithOwnership
 * takes over the image's buffer as level 0 and computes the smaller levels from it. The tests
 * therefore compare both contents and addresses: equal pixels show a correct copy, and equal or
 * different pointers show who holds the memory. They also cover the limit of sixteen levels and
 * what a refused or failed call returns.
 */
#include "AR/CV/Image/ImageStack.h"

#include "AR/CV/Image/Image.h"
#include "AR/CV/Image/ImagePyramid.h"
#include "AR/Common/Image.h"

#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using AR::CV::Image8;
using AR::CV::ImageStack;
using AR::CV::PixelPos;

namespace {

const AR::Common::MEMORY_ALIGNMENT A16 = AR::Common::MEMORY_ALIGNMENT_16;

// The value wraps modulo 256: pixel (63, 47) with seed 5 is 441 + 611 + 5 = 1057, stored as 33.
void fill(Image8& image, int seed) {
    for (int y = 0; y < image.size().getItem(1); ++y) {
        for (int x = 0; x < image.size().getItem(0); ++x) image.at(x, y) = uint8_t(x * 7 + y * 13 + seed);
    }
}

// Compares visible pixels only, whatever the row pitch. The sizes have to be compared first,
// because the loops use the bounds of a to read from b.
bool samePixels(const Image8& a, const Image8& b) {
    if (a.size() != b.size()) return false;
    for (int y = 0; y < a.size().getItem(1); ++y) {
        for (int x = 0; x < a.size().getItem(0); ++x) {
            if (a.at(x, y) != b.at(x, y)) return false;
        }
    }
    return true;
}

}  // namespace

// Three levels of 32x16 end at 8x4. The stack is compared with the pyramid by contents and by
// address, since level 0 of the pyramid only borrows the base image and a stack sharing that
// pointer would depend on it.
TEST(ImageStack, CreatedFromAPyramidOwnsACopyOfEveryLevel) {
    Image8 base;
    base.allocPixels(PixelPos(32, 16), A16);
    fill(base, 3);
    AR::CV::ImagePyramid<unsigned char, 8> pyramid;
    pyramid.setNumLevels(3);
    ASSERT_TRUE(pyramid.setImage(base, false, A16));
    ImageStack::Ptr stack = ImageStack::create(pyramid);
    ASSERT_EQ(stack->size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(samePixels((*stack)[i], pyramid.level(i))) << i;
        EXPECT_NE((*stack)[i].pixels(), pyramid.level(i).pixels()) << i;
    }
    EXPECT_EQ((*stack)[2].size(), PixelPos(8, 4));
    // Cloning a stack copies the pixels as well; sharing them would let a write to one stack
    // change the other.
    ImageStack::Ptr clone = ImageStack::create(*stack);
    ASSERT_EQ(clone->size(), 3u);
    EXPECT_TRUE(samePixels((*clone)[1], (*stack)[1]));
    EXPECT_NE((*clone)[1].pixels(), (*stack)[1].pixels());
}

TEST(ImageStack, MoreThanSixteenLevelsAreRefusedWithAReport) {
    VkTest::LogCapture capture;
    ImageStack::Ptr stack(new ImageStack());
    stack->resize(4);
    // A refused resize changes nothing: the stack keeps its 4 levels. Sixteen is the largest size
    // accepted.
    stack->resize(17);
    EXPECT_EQ(capture.asserts("new_size<=MAX_SIZE"), 1);
    EXPECT_EQ(stack->size(), 4u);
    stack->resize(16);
    EXPECT_EQ(stack->size(), 16u);
}

TEST(ImageStack, CopyingIntoAWrappedLevelLeavesTheCallersBufferAlone) {
    AR::Common::Image* callerImage =
        AR::Common::Image::create(AR::Common::Image::Size(8, 4), AR::Common::PIXEL_FORMAT_GRAYSCALE, A16);
    AR::Common::SmartPtr<AR::Common::Image> caller(callerImage);
    // The stride counts bytes per row, so this fills all 4 rows including any padding.
    std::memset(callerImage->getPixels(), 9, size_t(callerImage->getStride()) * 4);
    ImageStack::Ptr stack(new ImageStack());
    stack->resize(1);
    (*stack)[0].set(callerImage);
    // set only points the level at the caller's memory; no pixels are copied yet.
    EXPECT_EQ((*stack)[0].pixels(), callerImage->getPixels());

    Image8 source;
    source.allocPixels(PixelPos(8, 4), A16);
    fill(source, 1);
    // The level does not own its memory, so the copy has to go into a new buffer although the
    // sizes match. Writing in place would overwrite the caller's pixels.
    ImageStack::copyLevel(source, (*stack)[0]);
    EXPECT_TRUE(samePixels((*stack)[0], source));
    EXPECT_NE((*stack)[0].pixels(), callerImage->getPixels());
    // The source has 5 * 7 + 1 = 36 at this position, so a write into the caller's buffer would be
    // seen.
    EXPECT_EQ(callerImage->getPixels()[5], 9);

    // Dropping the level frees what it held.
    stack->resize(0);
    EXPECT_EQ(stack->size(), 0u);
}

TEST(ImageStack, CreatedWithOwnershipTakesTheBufferAndHalvesBelowIt) {
    Image8 image;
    image.allocPixels(PixelPos(64, 48), A16);
    fill(image, 5);
    image.setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(1234));
    // The reference copy has to be made first, because the image is empty once the stack has taken
    // its buffer.
    Image8 copy;
    copy.copyPixels(image.pixels(), image.size(), image.bufferSize(), A16);
    const unsigned char* buffer = image.pixels();

    ImageStack::Ptr stack = ImageStack::createWithOwnership(image, 4);
    ASSERT_TRUE(stack);
    ASSERT_EQ(stack->size(), 4u);
    EXPECT_EQ((*stack)[0].pixels(), buffer);
    EXPECT_EQ((*stack)[0].getDataTimestamp().getAsNanoSeconds(), 1234u);
    EXPECT_TRUE(samePixels((*stack)[0], copy));
    // The image keeps the stack's former, empty buffer.
    EXPECT_EQ(image.pixels(), nullptr);
    EXPECT_EQ(image.size(), PixelPos(0, 0));

    // Each level is the truncated mean of the 2x2 blocks of the level above.
    const PixelPos sizes[4] = {PixelPos(64, 48), PixelPos(32, 24), PixelPos(16, 12), PixelPos(8, 6)};
    // Level 0 was compared with the copy above, so each further level can be checked against the
    // stack's own previous level.
    for (uint32_t l = 1; l < 4; ++l) {
        ASSERT_EQ((*stack)[l].size(), sizes[l]) << l;
        const Image8& up = (*stack)[l - 1];
        for (int y = 0; y < sizes[l].getItem(1); ++y)
            for (int x = 0; x < sizes[l].getItem(0); ++x) {
                const int sum = up.at(2 * x, 2 * y) + up.at(2 * x + 1, 2 * y) + up.at(2 * x, 2 * y + 1) +
                                up.at(2 * x + 1, 2 * y + 1);
                // The sum cannot be negative, so the division rounds down: a sum of 7 gives 1.
                ASSERT_EQ((*stack)[l].at(x, y), sum / 4) << l << " " << x << " " << y;
            }
    }
}

TEST(ImageStack, CreatedWithOwnershipRefusesSeventeenLevelsAndAFailedHalving) {
    Image8 image;
    image.allocPixels(PixelPos(64, 48), A16);
    fill(image, 2);
    // The number of levels is checked before the buffer changes hands, so the caller keeps the
    // image after this refusal and can use it again below.
    EXPECT_FALSE(ImageStack::createWithOwnership(image, 17));
    // Refused before anything was taken.
    EXPECT_NE(image.pixels(), nullptr);
    // One level needs no halving; the image goes into the stack as it is.
    ImageStack::Ptr sixteen = ImageStack::createWithOwnership(image, 1);
    ASSERT_TRUE(sixteen);
    EXPECT_EQ(sixteen->size(), 1u);

    // 6 x 6 halves to 3 x 3, which cannot be halved again.
    Image8 odd;
    odd.allocPixels(PixelPos(6, 6), A16);
    fill(odd, 1);
    // Three levels need two halvings, and the second one meets an odd side. The result is then an
    // empty pointer, not a shorter stack.
    EXPECT_FALSE(ImageStack::createWithOwnership(odd, 3));
    Image8 two;
    two.allocPixels(PixelPos(6, 6), A16);
    fill(two, 1);
    // With two levels the only halving is from 6 to 3. An odd size is allowed for the last level
    // because nothing is built from it.
    ImageStack::Ptr ok = ImageStack::createWithOwnership(two, 2);
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)[1].size(), PixelPos(3, 3));
}
