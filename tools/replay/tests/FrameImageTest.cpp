/*
 * Writes small images to a temporary folder as PNG or JPEG files, reads them back through
 * Replay::readFrameImage and compares the 8-bit grey pixels that come out. The first test runs one
 * grey pattern through a table of file forms, each with its own writer and tolerance. The second
 * uses three plain colours to check how colour becomes grey. Both describe the folder with a
 * one-camera sequence, and the file must be written under it before the read.
 */
#include "ReplayTestSupport.h"
#include "Sequence.h"

#include "AR/CV/Image/ImageFile.h"

#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

using namespace ReplayTest;

namespace {

const int kWidth = 9, kHeight = 7;  // an odd width: rows padded in the library's images

// The step between neighbours changes with the row and the column, so swapped axes or a shifted
// row show up as wrong values. At (8, 6) the sum is 296 + 318 + 528 = 1142, which wraps to 118.
uint8_t grey(int x, int y) { return uint8_t((37 * x + 53 * y + 11 * x * y) % 256); }

template <class T>
T* rowOf(AR::CV::Image<T>& image, int y) {
    // The step from row to row is the buffer's width, padding included; stepping by kWidth would
    // drift into the padding from row 1 on.
    return image.pixels() + ptrdiff_t(y) * image.bufferSize().getItem(0);
}

// Callers name T themselves, because it can't be deduced from a lambda passed as a std::function.
template <class T>
void fill(AR::CV::Image<T>& image, const std::function<T(uint8_t)>& pixel) {
    // Allocation comes first, since rowOf needs the pixel pointer and the buffer width.
    image.allocPixels(AR::CV::PixelPos(kWidth, kHeight), AR::Common::MEMORY_ALIGNMENT_16);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) rowOf(image, y)[x] = pixel(grey(x, y));
}

struct Form {
    const char* name;
    const char* file;
    std::function<bool(const AR::Common::Path&)> write;
    int tolerance;  // grey levels
};

Replay::Sequence oneCamera(const std::string& mav0) {
    Replay::Sequence s;
    s.mav0 = mav0;
    s.numCameras = 1;
    s.cameras[0].name = "cam0";
    s.cameras[0].width = kWidth;
    s.cameras[0].height = kHeight;
    return s;
}

}  // namespace

// A recorder writes what its camera gives; each form reads back as the grey
// image it was made from (16 bits a pixel by the high byte, whatever the low
// one holds; JPEG within its loss).
TEST(ReplayFrameImage, GreyColourAndSixteenBitFilesReadAsTheirGreyImage) {
    const Form forms[] = {
        {"8-bit grey PNG", "a.png",
         [](const AR::Common::Path& p) {
             AR::CV::Image8 image;
             fill<uint8_t>(image, [](uint8_t v) { return v; });
             return AR::CV::ImageIO::writePNG(p, image);
         },
         0},
        {"RGB PNG", "b.png",
         [](const AR::Common::Path& p) {
             AR::CV::Image24 image;
             fill<AR::CV::Pixel24>(image, [](uint8_t v) { return AR::CV::Pixel24{v, v, v}; });
             return AR::CV::ImageIO::writePNG(p, image);
         },
         0},
        {"16-bit grey PNG", "c.png",
         [](const AR::Common::Path& p) {
             AR::CV::Image16 image;
             image.setFormat(AR::Common::PIXEL_FORMAT(AR::CV::AR_IMAGE_FORMAT_GRAY16));
             // The low byte runs against the high one: 200 becomes 51200 + 55, so a reader that
             // took the low byte would give 55.
             fill<uint16_t>(image, [](uint8_t v) { return uint16_t(v * 256 + (255 - v)); });
             return AR::CV::ImageIO::writePNG(p, image);
         },
         0},
        {"grey JPEG", "d.jpg",
         [](const AR::Common::Path& p) {
             AR::CV::Image8 image;
             fill<uint8_t>(image, [](uint8_t v) { return v; });
             return AR::CV::ImageIO::writeJPG(p, image, 100);
         },
         3},
    };
    VkTest::TempDir dir;
    const std::string mav0 = dir.path("mav0");
    std::filesystem::create_directories(mav0 + "/cam0/data");
    const Replay::Sequence sequence = oneCamera(mav0);
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        ASSERT_TRUE(form.write(AR::Common::Path((mav0 + "/cam0/data/" + form.file).c_str())));
        Replay::FrameRow frame{frameTime(0), {form.file, ""}, {2, 0}};
        std::vector<uint8_t> pixels;
        Replay::ReplayError error;
        ASSERT_TRUE(Replay::readFrameImage(sequence, frame, 0, pixels, error)) << error.message;
        // The result is packed, 9 * 7 = 63 bytes without row padding, and the indexing below
        // relies on that.
        ASSERT_EQ(pixels.size(), size_t(kWidth * kHeight));
        int worst = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                worst = std::max(worst, std::abs(int(pixels[size_t(y * kWidth + x)]) - int(grey(x, y))));
        EXPECT_LE(worst, form.tolerance);
    }
}

// A colour pixel is taken to its luminance, not to one of its channels.
TEST(ReplayFrameImage, AColourImageIsTakenToItsLuminance) {
    VkTest::TempDir dir;
    const std::string mav0 = dir.path("mav0");
    std::filesystem::create_directories(mav0 + "/cam0/data");
    AR::CV::Image24 image;
    const AR::CV::Pixel24 colours[3] = {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}};
    image.allocPixels(AR::CV::PixelPos(kWidth, kHeight), AR::Common::MEMORY_ALIGNMENT_16);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) rowOf(image, y)[x] = colours[x % 3];
    ASSERT_TRUE(AR::CV::ImageIO::writePNG(AR::Common::Path((mav0 + "/cam0/data/c.png").c_str()), image));
    Replay::FrameRow frame{frameTime(0), {"c.png", ""}, {2, 0}};
    std::vector<uint8_t> pixels;
    Replay::ReplayError error;
    ASSERT_TRUE(Replay::readFrameImage(oneCamera(mav0), frame, 0, pixels, error)) << error.message;
    // Rec. 601 weights 0.299, 0.587, 0.114 within an eighth.
    const double weights[3] = {0.299, 0.587, 0.114};
    // Row 1 starts with a red, a green and a blue pixel, expected near 59.8, 117.4 and 22.8. A
    // plain average would give about 67 for each and miss green; red and blue swapped would be 37
    // off, beyond the 25 allowed.
    for (int x = 0; x < 3; ++x) EXPECT_NEAR(pixels[size_t(kWidth + x)], 200.0 * weights[x], 200.0 / 8.0) << x;
    EXPECT_LT(pixels[size_t(kWidth + 2)], pixels[size_t(kWidth)]);
    EXPECT_LT(pixels[size_t(kWidth)], pixels[size_t(kWidth + 1)]);
}
