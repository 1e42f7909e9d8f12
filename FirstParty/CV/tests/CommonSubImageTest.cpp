// An 8-bit image that borrows a sub-image of an AR::Common::Image reads the
// sub-image's own pixels: row by row at its parent's stride, when it is
// addressed, saved, copied or made into a pyramid.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "AR/CV/Image/Image.h"
#include "AR/CV/Image/ImageIO.h"
#include "AR/CV/Image/ImagePyramid.h"
#include "AR/Common/Image.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

using AR::CV::Image8;
using AR::CV::ImagePyramid;
using AR::CV::PixelPos;
using CommonImage = AR::Common::Image;

namespace {

constexpr int kParentWidth = 20;
constexpr int kParentHeight = 10;
// An odd column, and the last rows of the parent: the sub-image's last row
// ends where the parent's memory ends.
constexpr int kX = 3;
constexpr int kY = 6;
const PixelPos kSubSize(8, 4);

class CommonSubImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        parent = CommonImage::create(CommonImage::Size(kParentWidth, kParentHeight), AR::Common::PIXEL_FORMAT_GRAYSCALE,
                                     AR::Common::MEMORY_ALIGNMENT_16);
        for (int i = 0; i < kParentWidth * kParentHeight; ++i) parent->getPixels()[i] = uint8_t((i * 7 + 3) % 251);
        sub = CommonImage::create(kSubSize, parent.get(), kX, kY, AR::Common::PIXEL_FORMAT_UNKNOWN);
        ASSERT_TRUE(sub);
        view.set(sub.get());
    }

    // Pixel (x, y) of the sub-image, read from its parent.
    uint8_t expected(int x, int y) const { return parent->getPixels()[(kY + y) * kParentWidth + kX + x]; }

    void expectSubImagePixels(const Image8& image, const char* what) const {
        ASSERT_EQ(image.size(), kSubSize) << what;
        for (int y = 0; y < kSubSize.getItem(1); ++y)
            for (int x = 0; x < kSubSize.getItem(0); ++x)
                EXPECT_EQ(image.at(x, y), expected(x, y)) << what << " " << x << ", " << y;
    }

    AR::Common::SmartPtr<CommonImage> parent;
    AR::Common::SmartPtr<CommonImage> sub;
    Image8 view;
    VkTest::TempDir dir;
};

}  // namespace

TEST_F(CommonSubImageTest, BorrowedPixelsFollowTheParentStride) {
    EXPECT_EQ(view.bufferSize(), PixelPos(kParentWidth, kSubSize.getItem(1)));
    EXPECT_EQ(view.getStride(), uint32_t(kParentWidth));
    EXPECT_EQ(view.getImageBuffer().stride, uint32_t(kParentWidth));
    expectSubImagePixels(view, "view");
}

TEST_F(CommonSubImageTest, SavedAsPgmAndPngGivesTheSubImagePixels) {
    struct Case {
        const char* name;
        bool (*write)(const AR::Common::Path&, const Image8&);
        bool (*read)(const AR::Common::Path&, Image8&);
    };
    const Case cases[] = {
        {"sub.pgm", [](const AR::Common::Path& p, const Image8& i) { return AR::CV::ImageIO::writePGM(p, i); },
         [](const AR::Common::Path& p, Image8& i) { return AR::CV::ImageIO::readPGM(p, i); }},
        {"sub.png", [](const AR::Common::Path& p, const Image8& i) { return AR::CV::ImageIO::writePNG(p, i); },
         [](const AR::Common::Path& p, Image8& i) { return AR::CV::ImageIO::readPNG(p, i); }},
    };
    VkTest::LogCapture log;
    for (const Case& c : cases) {
        const AR::Common::Path path(dir.path(c.name).c_str());
        ASSERT_TRUE(c.write(path, view)) << c.name;
        Image8 back;
        ASSERT_TRUE(c.read(path, back)) << c.name;
        expectSubImagePixels(back, c.name);
    }
    EXPECT_EQ(log.allAsserts(), 0);
}

// A copy into an image whose buffer has the same row pitch takes one block up
// to the last visible pixel, never past the parent's memory.
TEST_F(CommonSubImageTest, CopiesStopAtTheLastVisiblePixel) {
    Image8 copy;
    ASSERT_TRUE(copy.allocPixels(view.bufferSize(), AR::Common::MEMORY_ALIGNMENT_16));
    copy.copyPixels(view.pixels(), view.size(), view.bufferSize(), AR::Common::MEMORY_ALIGNMENT_16);
    EXPECT_EQ(copy.bufferSize(), view.bufferSize());
    expectSubImagePixels(copy, "same pitch");
    Image8 packed;
    packed.copyPixels(view.pixels(), view.size(), view.bufferSize(), AR::Common::MEMORY_ALIGNMENT_16);
    EXPECT_EQ(packed.bufferSize(), kSubSize);
    expectSubImagePixels(packed, "packed");
}

// Pyramids built on the borrowed sub-image equal those built on a packed copy.
TEST_F(CommonSubImageTest, PyramidsMatchThoseOfAPackedCopy) {
    Image8 packed;
    packed.copyPixels(view.pixels(), view.size(), view.bufferSize(), AR::Common::MEMORY_ALIGNMENT_16);
    for (bool copyInput : {false, true}) {
        ImagePyramid<unsigned char> onView, onCopy;
        for (ImagePyramid<unsigned char>* p : {&onView, &onCopy}) {
            p->setNumLevels(3);
            p->setCopyInput(copyInput);
        }
        ASSERT_TRUE(onView.setImage(view, false, AR::Common::MEMORY_ALIGNMENT_16));
        ASSERT_TRUE(onCopy.setImage(packed, false, AR::Common::MEMORY_ALIGNMENT_16));
        expectSubImagePixels(onView.level(0), copyInput ? "copied level 0" : "borrowed level 0");
        for (uint32_t level = 1; level < 3; ++level) {
            const Image8& a = onView.level(level);
            const Image8& b = onCopy.level(level);
            ASSERT_EQ(a.size(), b.size()) << level;
            for (int y = 0; y < a.size().getItem(1); ++y)
                for (int x = 0; x < a.size().getItem(0); ++x)
                    EXPECT_EQ(a.at(x, y), b.at(x, y)) << level << " " << x << ", " << y;
        }
    }
}
