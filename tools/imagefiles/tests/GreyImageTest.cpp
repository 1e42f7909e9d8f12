/*
 * Writes small images into a temporary directory through the library's own writers, reads them
 * back with readGreyImage and checks the pixels. One pattern function feeds both the written files
 * and the comparison, so no reference image is stored. The greyscale round trips are rows of a
 * table, each pairing a file name with a writer and the loss it may show, and one loop runs them
 * all. Colour weighting and refused files have tests of their own.
 */
#include "ImageFiles/GreyImage.h"

#include "AR/CV/Image/ImageFile.h"
#include "AR/CV/Image/ImageIO.h"
#include "AR/Common/Path.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

const int kWidth = 9, kHeight = 7;  // an odd width: the library's rows are padded

// The product term makes the step along x differ from row to row, so a shifted or swapped row
// shows up. The sum wraps: at (8, 6) it is 296 + 318 + 528 = 1142, stored as 118.
uint8_t grey(int x, int y) { return uint8_t((37 * x + 53 * y + 11 * x * y) % 256); }

template <class T>
T* rowOf(AR::CV::Image<T>& image, int y) {
    // Rows are bufferSize apart, not kWidth; stepping by the visible width would drift into the
    // padding from row 1 on.
    return image.pixels() + ptrdiff_t(y) * image.bufferSize().getItem(0);
}

template <class T>
void fill(AR::CV::Image<T>& image, const std::function<T(int, int)>& pixel) {
    image.allocPixels(AR::CV::PixelPos(kWidth, kHeight), AR::Common::MEMORY_ALIGNMENT_16);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) rowOf(image, y)[x] = pixel(x, y);
}

AR::Common::Path pathOf(const std::string& file) { return AR::Common::Path(file.c_str()); }

using GreyWriter = std::function<bool(const AR::Common::Path&, const AR::CV::Image8&)>;

// The grey pattern through a writer of 8-bit images.
std::function<bool(const std::string&)> greyThrough(GreyWriter write) {
    // The writer is captured by value because the returned function outlives this call's
    // parameter.
    return [write](const std::string& f) {
        AR::CV::Image8 image;
        fill<uint8_t>(image, grey);
        return write(pathOf(f), image);
    };
}

struct Form {
    const char* name;
    const char* file;
    std::function<bool(const std::string&)> write;
    int tolerance;  // grey levels
};

}  // namespace

// A recorder writes what its camera gives; each form reads back as the grey
// image it was made from (16 bits a pixel by the high byte, whatever the low
// one holds; JPEG within its loss).
TEST(GreyImage, GreyColourAndSixteenBitFilesReadAsTheirGreyImage) {
    const Form forms[] = {
        {"8-bit grey PNG", "a.png", greyThrough([](const AR::Common::Path& p, const AR::CV::Image8& i) {
             return AR::CV::ImageIO::writePNG(p, i);
         }),
         0},
        {"RGB PNG", "b.png",
         [](const std::string& f) {
             AR::CV::Image24 image;
             fill<AR::CV::Pixel24>(image, [](int x, int y) {
                 const uint8_t v = grey(x, y);
                 return AR::CV::Pixel24{v, v, v};
             });
             return AR::CV::ImageIO::writePNG(pathOf(f), image);
         },
         0},
        {"16-bit grey PNG", "c.png",
         [](const std::string& f) {
             AR::CV::Image16 image;
             image.setFormat(AR::Common::PIXEL_FORMAT(AR::CV::AR_IMAGE_FORMAT_GRAY16));
             // The low byte is the complement of the high one, so a wrong narrowing shows. Grey 37
             // is stored as 37 * 256 + 218 = 9690: the high byte gives 37, the low byte would give
             // 218 and rounding to the nearest would give 38.
             fill<uint16_t>(image, [](int x, int y) { return uint16_t(grey(x, y) * 256 + (255 - grey(x, y))); });
             return AR::CV::ImageIO::writePNG(pathOf(f), image);
         },
         0},
        {"grey PGM", "e.pgm", greyThrough([](const AR::Common::Path& p, const AR::CV::Image8& i) {
             return AR::CV::ImageIO::writePGM(p, i);
         }),
         0},
        {"grey JPEG", "d.jpg", greyThrough([](const AR::Common::Path& p, const AR::CV::Image8& i) {
             return AR::CV::ImageIO::writeJPG(p, i, 100);
         }),
         3},
    };
    VkTest::TempDir dir;
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        const std::string file = dir.path(form.file);
        ASSERT_TRUE(form.write(file));
        AR::CV::Image8 image;
        ASSERT_TRUE(ImageFiles::readGreyImage(file, image));
        ASSERT_EQ(image.size().getItem(0), kWidth);
        ASSERT_EQ(image.size().getItem(1), kHeight);
        // The largest difference is kept rather than a mean, so one wrong pixel is enough to fail
        // the form.
        int worst = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                worst = std::max(worst, std::abs(int(rowOf(image, y)[x]) - int(grey(x, y))));
        EXPECT_LE(worst, form.tolerance);
    }
}

// A colour pixel is taken to its luminance, not to one of its channels.
TEST(GreyImage, AColourImageIsTakenToItsLuminance) {
    VkTest::TempDir dir;
    const AR::CV::Pixel24 colours[3] = {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}};
    AR::CV::Image24 colour;
    fill<AR::CV::Pixel24>(colour, [&colours](int x, int) { return colours[x % 3]; });
    ASSERT_TRUE(AR::CV::ImageIO::writePNG(pathOf(dir.path("c.png")), colour));
    AR::CV::Image8 image;
    ASSERT_TRUE(ImageFiles::readGreyImage(dir.path("c.png"), image));
    // Rec. 601 weights 0.299, 0.587, 0.114 within an eighth.
    const double weights[3] = {0.299, 0.587, 0.114};
    // The expected values are 59.8, 117.4 and 22.8, each give or take 25. Taking a single channel
    // would give 200 or 0, and at least one column would fall outside its band.
    for (int x = 0; x < 3; ++x) EXPECT_NEAR(rowOf(image, 1)[x], 200.0 * weights[x], 200.0 / 8.0) << x;
    // The bands of red (34.8 to 84.8) and blue (up to 47.8) overlap, so the order blue, red, green
    // is checked separately.
    EXPECT_LT(rowOf(image, 1)[2], rowOf(image, 1)[0]);
    EXPECT_LT(rowOf(image, 1)[0], rowOf(image, 1)[1]);
}

TEST(GreyImage, OtherFilesAreRefused) {
    VkTest::TempDir dir;
    // These writes must succeed, or the first two refusals below would only repeat the
    // missing-file case instead of testing the contents.
    ASSERT_TRUE(VkTest::TempDir::write(dir.path("x.png"), "not a PNG"));
    ASSERT_TRUE(VkTest::TempDir::write(dir.path("y.bmp"), "BM"));
    AR::CV::Image8 image;
    EXPECT_FALSE(ImageFiles::readGreyImage(dir.path("x.png"), image));
    EXPECT_FALSE(ImageFiles::readGreyImage(dir.path("y.bmp"), image));
    EXPECT_FALSE(ImageFiles::readGreyImage(dir.path("missing.png"), image));
}
