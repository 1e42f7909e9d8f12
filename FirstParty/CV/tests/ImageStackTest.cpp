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

void fill(Image8& image, int seed) {
    for (int y = 0; y < image.size().getItem(1); ++y) {
        for (int x = 0; x < image.size().getItem(0); ++x) image.at(x, y) = uint8_t(x * 7 + y * 13 + seed);
    }
}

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
    ImageStack::Ptr clone = ImageStack::create(*stack);
    ASSERT_EQ(clone->size(), 3u);
    EXPECT_TRUE(samePixels((*clone)[1], (*stack)[1]));
    EXPECT_NE((*clone)[1].pixels(), (*stack)[1].pixels());
}

TEST(ImageStack, MoreThanSixteenLevelsAreRefusedWithAReport) {
    VkTest::LogCapture capture;
    ImageStack::Ptr stack(new ImageStack());
    stack->resize(4);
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
    std::memset(callerImage->getPixels(), 9, size_t(callerImage->getStride()) * 4);
    ImageStack::Ptr stack(new ImageStack());
    stack->resize(1);
    (*stack)[0].set(callerImage);
    EXPECT_EQ((*stack)[0].pixels(), callerImage->getPixels());

    Image8 source;
    source.allocPixels(PixelPos(8, 4), A16);
    fill(source, 1);
    ImageStack::copyLevel(source, (*stack)[0]);
    EXPECT_TRUE(samePixels((*stack)[0], source));
    EXPECT_NE((*stack)[0].pixels(), callerImage->getPixels());
    EXPECT_EQ(callerImage->getPixels()[5], 9);

    // Dropping the level frees what it held.
    stack->resize(0);
    EXPECT_EQ(stack->size(), 0u);
}
