/*
 * Checks the ImageIO readers and writers through real files in a temporary directory. A test
 * builds an image from a per-pixel function, writes it, and then compares the raw file bytes with
 * a layout worked out by hand, reads the file back, or both. Other cases put hand-made bytes on
 * disk and expect a refusal. The byte comparisons pin down row order, byte order and padding,
 * which a round trip alone cannot show, since a writer and a reader with the same mistake would
 * agree.
 */
#include "AR/CV/Image/ImageIO.h"

#include "AR/CV/Image/ImageFile.h"
#include "ImageFileTestSupport.h"
#include "VkTest/TempDir.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace AR::CV;
using AR::Common::Path;

namespace {

// googletest builds a new fixture object for each test, so each test has its own dir and a name
// such as d16.png cannot collide with that of another test.
class ImageIOTest : public ::testing::Test {
protected:
    Path path(const std::string& name) { return Path(dir.path(name).c_str()); }
    std::vector<unsigned char> bytes(const std::string& name) { return CVTest::readBytes(dir.path(name)); }

    // Callers must name T, because a lambda cannot be matched to the function pointer during
    // deduction, and the lambda must capture nothing to convert to one. A failed allocation ends
    // fill alone, since ASSERT_TRUE returns from the function it stands in; the calling test runs
    // on.
    template <class T>
    static void fill(Image<T>& image, int w, int h, T (*value)(int, int)) {
        ASSERT_TRUE(image.allocPixels(PixelPos(w, h), AR::Common::MEMORY_ALIGNMENT_16));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) image.at(x, y) = value(x, y);
    }

    VkTest::TempDir dir;
};

// The first byte is the highest. Bytes are widened before the shift, because an unsigned char
// promotes to int and 0x80 or more shifted by 24 would reach the sign bit. The range is not
// checked: at + 3 must lie inside the vector.
uint32_t bigEndian(const std::vector<unsigned char>& b, size_t at) {
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

uint32_t little32(const std::vector<unsigned char>& b, size_t at) {
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}

// Copies the bits with memcpy, as reading a uint32_t through a float pointer would break the
// aliasing rules. 0x3F800000 gives 1.0f.
float bitsToFloat(uint32_t v) {
    float f;
    memcpy(&f, &v, 4);
    return f;
}

}  // namespace

TEST_F(ImageIOTest, ZtFloatLayoutAndRoundTrip) {
    Image<float> img;
    fill<float>(img, 3, 2, [](int x, int y) { return float(1 + x + 3 * y); });
    ASSERT_TRUE(ImageIO::writeZT(path("d.zt"), img));
    const std::vector<unsigned char> b = bytes("d.zt");
    ASSERT_EQ(b.size(), 8u + 24u);
    // Byte 0 is 8, bytes 2 and 3 hold the width 3, and bytes 4 and 5 the height 2, high byte
    // first. Six floats of 4 bytes follow.
    EXPECT_EQ(std::vector<unsigned char>(b.begin(), b.begin() + 8), (std::vector<unsigned char>{8, 0, 0, 3, 0, 2, 0, 0}));
    // Row 0 holds 1, 2, 3 and row 1 holds 4, 5, 6, so the bottom row comes first in the file.
    const float expected[6] = {4, 5, 6, 1, 2, 3};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(bitsToFloat(bigEndian(b, 8 + 4 * size_t(i))), expected[i]);
    Image<float> back;
    ASSERT_TRUE(ImageIO::readZT(path("d.zt"), back));
    ASSERT_EQ(back.size(), PixelPos(3, 2));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(back.at(x, y), img.at(x, y));
}

TEST_F(ImageIOTest, Zt16BitEveryValueRoundTrips) {
    Image16 img;
    // The 256 x 256 pixels take the values 0 to 65535 once each, so the trip through a float is
    // tried for the whole 16-bit range. A reader that truncated instead of rounding could lose one
    // unit on some of them.
    fill<unsigned short>(img, 256, 256, [](int x, int y) { return (unsigned short)(y * 256 + x); });
    ASSERT_TRUE(ImageIO::writeZT(path("d16.zt"), img));
    const std::vector<unsigned char> b = bytes("d16.zt");
    // The last image row comes first; value v is stored as v * 0.001f.
    EXPECT_EQ(bitsToFloat(bigEndian(b, 8)), float(65280) * 0.001f);
    Image16 back;
    ASSERT_TRUE(ImageIO::readZT(path("d16.zt"), back));
    int mismatches = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) mismatches += back.at(x, y) != img.at(x, y);
    EXPECT_EQ(mismatches, 0);
}

TEST_F(ImageIOTest, ZtRefusals) {
    // A 1 x 1 file whose sample 3F 80 00 00 is 1.0f in big-endian order. All bad cases but the
    // short header come from it, by changing one field or by cutting it 2 bytes into the sample.
    const std::vector<unsigned char> good = {8, 0, 0, 1, 0, 1, 0, 0, 0x3F, 0x80, 0, 0};
    struct Case {
        const char* name;
        std::vector<unsigned char> file;
    };
    std::vector<Case> cases = {{"first byte 7", good}, {"width 4097", good}, {"width 0", good},
                               {"ends inside data", std::vector<unsigned char>(good.begin(), good.begin() + 10)},
                               {"short header", {8, 0, 0}}};
    cases[0].file[0] = 7;
    cases[1].file[2] = 0x10, cases[1].file[3] = 0x01;
    cases[2].file[3] = 0;
    for (const Case& c : cases) {
        CVTest::writeBytes(dir.path("bad.zt"), c.file);
        Image<float> img;
        EXPECT_FALSE(ImageIO::readZT(path("bad.zt"), img)) << c.name;
    }
    CVTest::writeBytes(dir.path("ok.zt"), good);
    Image<float> img;
    ASSERT_TRUE(ImageIO::readZT(path("ok.zt"), img));
    EXPECT_EQ(img.at(0, 0), 1.0f);
    EXPECT_FALSE(ImageIO::readZT(path("missing.zt"), img));

    // The writer refuses what the reader would refuse, before touching the file.
    Image<float> wide;
    ASSERT_TRUE(wide.allocPixels(PixelPos(4097, 1), AR::Common::MEMORY_ALIGNMENT_16));
    EXPECT_FALSE(ImageIO::writeZT(path("wide.zt"), wide));
    EXPECT_TRUE(bytes("wide.zt").empty());
}

TEST_F(ImageIOTest, PfmWriteReadAndByteOrder) {
    Image<float> img;
    fill<float>(img, 2, 2, [](int x, int y) { return float(x) - 2.5f * float(y); });
    ASSERT_TRUE(ImageIO::writePFM(path("a.pfm"), img, 1.0f, 0));
    const std::vector<unsigned char> b = bytes("a.pfm");
    const std::string header = "Pf\n2 2\n-1.000000\n";
    ASSERT_GE(b.size(), header.size() + 16);
    EXPECT_EQ(std::string(b.begin(), b.begin() + long(header.size())), header);
    Image<float> back;
    float scale = 0;
    ASSERT_TRUE(ImageIO::readPFM(path("a.pfm"), back, scale));
    // The header says -1.000000 yet the reader returns 1: the sign carries the byte order, here
    // little-endian, and the magnitude is the scale.
    EXPECT_EQ(scale, 1.0f);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(back.at(x, y), img.at(x, y));

    // A positive scale marks big-endian samples.
    std::vector<unsigned char> be = {'P', 'f', '\n', '1', ' ', '1', '\n', '2', '.', '5', '\n', 0x40, 0x20, 0, 0};
    CVTest::writeBytes(dir.path("be.pfm"), be);
    ASSERT_TRUE(ImageIO::readPFM(path("be.pfm"), back, scale));
    EXPECT_EQ(scale, 2.5f);
    // 0x40200000 is 2.5f. The scale is 2.5 as well, so a reader that multiplied samples by it
    // would give 6.25 here.
    EXPECT_EQ(back.at(0, 0), 2.5f);

    // Padding columns: the width line counts them, each row ends with zeros.
    ASSERT_TRUE(ImageIO::writePFM(path("p.pfm"), img, 1.0f, 1));
    const std::vector<unsigned char> p = bytes("p.pfm");
    const std::string ph = "Pf\n3 2\n-1.000000\n";
    ASSERT_EQ(p.size(), ph.size() + 24);
    EXPECT_EQ(std::string(p.begin(), p.begin() + long(ph.size())), ph);
    // Byte 8 after the header is the third float of the first stored row, which is the padding
    // column.
    EXPECT_EQ(little32(p, ph.size() + 8), 0u);

    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> bad = {{"colour PF", "PF\n1 1\n-1.0\n\x00\x00\x80\x3f"},
                                   {"4097 x 4097", "Pf\n4097 4097\n-1.0\n"},
                                   {"width 0", "Pf\n0 1\n-1.0\n"},
                                   {"no scale", "Pf\n1 1\nx\n\x00\x00\x80\x3f"},
                                   {"data cut", std::string("Pf\n2 1\n-1.0\n\x00\x00\x80\x3f", 16)}};
    for (const Case& c : bad) {
        CVTest::writeText(dir.path("bad.pfm"), c.text);
        EXPECT_FALSE(ImageIO::readPFM(path("bad.pfm"), back, scale)) << c.name;
    }
}

TEST_F(ImageIOTest, BmpLayouts) {
    Image16 img;
    const unsigned short px[3] = {0xF800, 0x07E0, 0x001F};
    fill<unsigned short>(img, 3, 1, [](int x, int) { return (unsigned short)(x == 0 ? 0xF800 : x == 1 ? 0x07E0 : 0x001F); });
    ASSERT_TRUE(ImageIO::writeBMP(path("a24.bmp"), img, true));
    const std::vector<unsigned char> a = bytes("a24.bmp");
    // 54 header bytes plus one row of 9 bytes padded to a multiple of 4, which makes 12. The
    // fields read below are the file size at 2, the pixel offset at 10, the pixel data size at 34
    // and the bits per pixel at 28.
    ASSERT_EQ(a.size(), 66u);
    EXPECT_EQ(little32(a, 2), 66u);
    EXPECT_EQ(little32(a, 10), 54u);
    EXPECT_EQ(little32(a, 34), 12u);
    EXPECT_EQ(a[28], 24);
    // Blue, green, red per pixel, then 3 zero bytes.
    const std::vector<unsigned char> row24 = {0, 0, 0xF8, 0, 0xFC, 0, 0xF8, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<unsigned char>(a.begin() + 54, a.end()), row24);

    ASSERT_TRUE(ImageIO::writeBMP(path("a16.bmp"), img, false));
    const std::vector<unsigned char> b = bytes("a16.bmp");
    // Three 4-byte channel masks follow the 54 header bytes, so pixels start at 66, and the 6
    // bytes of the row are padded to 8. Compression 3, read at offset 30, announces the masks.
    ASSERT_EQ(b.size(), 74u);
    EXPECT_EQ(little32(b, 2), 74u);
    EXPECT_EQ(little32(b, 10), 66u);
    EXPECT_EQ(little32(b, 30), 3u);
    EXPECT_EQ(little32(b, 54), 0xF800u);
    EXPECT_EQ(little32(b, 58), 0x07E0u);
    EXPECT_EQ(little32(b, 62), 0x001Fu);
    for (int x = 0; x < 3; ++x) EXPECT_EQ(b[66 + 2 * size_t(x)] | (b[67 + 2 * size_t(x)] << 8), px[x]);
    EXPECT_EQ(b[72], 0);
    EXPECT_EQ(b[73], 0);

    // Two different failures: here the file cannot be opened, while /dev/full on Linux opens
    // normally and refuses the bytes, which buffered output may notice as late as the flush or
    // close.
    EXPECT_FALSE(ImageIO::writeBMP(path("no/such/dir/x.bmp"), img, true));
    // A device that takes no bytes: the failed write is reported.
    EXPECT_FALSE(ImageIO::writeBMP(Path("/dev/full"), img, true));
}

TEST_F(ImageIOTest, DepthViewsSaturate) {
    Image<float> depth;
    // At scale 100 the depths give 250, 300, -100 and 0, so the view has to clamp at both ends:
    // 300 becomes 255 and -100 becomes 0.
    fill<float>(depth, 4, 1, [](int x, int) { return x == 0 ? 2.5f : x == 1 ? 3.0f : x == 2 ? -1.0f : 0.0f; });
    ASSERT_TRUE(ImageIO::writeDepthImageToPGM(depth, 100.0f, path("d.pgm")));
    const std::vector<unsigned char> b = bytes("d.pgm");
    const std::string header = "P5\n# Created by Talvena\n4 1\n255\n";
    ASSERT_EQ(b.size(), header.size() + 4);
    EXPECT_EQ(std::string(b.begin(), b.begin() + long(header.size())), header);
    EXPECT_EQ(std::vector<unsigned char>(b.begin() + long(header.size()), b.end()),
              (std::vector<unsigned char>{250, 255, 0, 0}));

    // The depth of 0 gives +infinity, which must be clamped before the cast to a byte, as
    // converting an out-of-range float to an integer is undefined.
    ASSERT_TRUE(ImageIO::writeNegInvDepthImageToPGM(depth, -100.0f, path("n.pgm")));
    const std::vector<unsigned char> n = bytes("n.pgm");
    // -scale/d: 40, 33.3, -100 -> 0, +inf -> 255.
    EXPECT_EQ(std::vector<unsigned char>(n.begin() + long(header.size()), n.end()),
              (std::vector<unsigned char>{40, 33, 0, 255}));

    ASSERT_TRUE(ImageIO::writeDepthImageToPNG16(depth, 30000.0f, path("d16.png")));
    Image16 back;
    ASSERT_TRUE(ImageIO::readPNG(path("d16.png"), back));
    EXPECT_EQ(back.at(0, 0), 65535);  // 75000 saturates
    // 3.0 * 30000 is 90000, which would wrap to 24464 in 16 bits without the clamp.
    EXPECT_EQ(back.at(1, 0), 65535);
    EXPECT_EQ(back.at(2, 0), 0);

    Image<float> empty;
    EXPECT_FALSE(ImageIO::writeDepthImageToPGM(empty, 1.0f, path("e.pgm")));
}

TEST_F(ImageIOTest, PgmWriteReadAndColourConversion) {
    Image8 img;
    // A buffer wider than the image: only the visible columns reach the file.
    ASSERT_TRUE(img.allocPixels(PixelPos(3, 2), PixelPos(8, 2), AR::Common::MEMORY_ALIGNMENT_16));
    // The buffer has 8 columns, so a writer that dumped it whole would store 16 bytes instead of
    // the 6 checked below.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) img.at(x, y) = (unsigned char)(10 * x + 100 * y);
    ASSERT_TRUE(ImageIO::writePGM(path("g.pgm"), img));
    const std::vector<unsigned char> b = bytes("g.pgm");
    const std::string header = "P5\n# Created by Talvena\n3 2\n255\n";
    EXPECT_EQ(b.size(), header.size() + 6);
    Image8 back;
    ASSERT_TRUE(ImageIO::readPGM(path("g.pgm"), back));
    ASSERT_EQ(back.size(), PixelPos(3, 2));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(back.at(x, y), img.at(x, y));
    EXPECT_FALSE(ImageIO::readPGM(path("missing.pgm"), back));

    Image24 colour;
    // The weights for red, green and blue are 2, 5 and 1 and sum to 8, so white stays 255. The
    // second pixel gives 560 >> 3 = 70.
    fill<Pixel24>(colour, 2, 1, [](int x, int) { return x == 0 ? Pixel24{255, 255, 255} : Pixel24{80, 40, 200}; });
    ASSERT_TRUE(ImageIO::writePGM(path("c.pgm"), colour));
    ASSERT_TRUE(ImageIO::readPGM(path("c.pgm"), back));
    EXPECT_EQ(back.at(0, 0), (2 * 255 + 5 * 255 + 255) >> 3);
    EXPECT_EQ(back.at(1, 0), (2 * 80 + 5 * 40 + 200) >> 3);

    // A device that takes no bytes: the failed writes are reported.
    Image<float> depth;
    fill<float>(depth, 2, 1, [](int x, int) { return float(x); });
    EXPECT_FALSE(ImageIO::writePGM(Path("/dev/full"), img));
    EXPECT_FALSE(ImageIO::writePGM(Path("/dev/full"), colour));
    EXPECT_FALSE(ImageIO::writeDepthImageToPGM(depth, 1.0f, Path("/dev/full")));
}

TEST_F(ImageIOTest, PngAndJpegRoundTrips) {
    Image8 grey;
    fill<unsigned char>(grey, 5, 3, [](int x, int y) { return (unsigned char)(x * 40 + y * 7); });
    ASSERT_TRUE(ImageIO::writePNG(path("g.png"), grey));
    Image8 g2;
    ASSERT_TRUE(ImageIO::readPNG(path("g.png"), g2));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(g2.at(x, y), grey.at(x, y));
    // The file holds 8-bit grey; reading it into a 16-bit image is refused, not widened.
    Image16 wrongType;
    EXPECT_FALSE(ImageIO::readPNG(path("g.png"), wrongType));

    Image16 g16;
    fill<unsigned short>(g16, 3, 2, [](int x, int y) { return (unsigned short)(x * 20000 + y * 3); });
    // Without this the image would be taken for RGB565, as p565 below shows, and stored as 8-bit
    // colour.
    g16.setFormat(AR::Common::PIXEL_FORMAT(AR_IMAGE_FORMAT_GRAY16));
    ASSERT_TRUE(ImageIO::writePNG(path("g16.png"), g16));
    Image16 b16;
    ASSERT_TRUE(ImageIO::readPNG(path("g16.png"), b16));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(b16.at(x, y), g16.at(x, y));

    Image24 rgb;
    fill<Pixel24>(rgb, 4, 2, [](int x, int y) { return Pixel24{(unsigned char)(x * 60), (unsigned char)(y * 90), 33}; });
    ASSERT_TRUE(ImageIO::writePNG(path("c.png"), rgb));
    Image24 c2;
    ASSERT_TRUE(ImageIO::readRGB24Image(path("c.png"), c2));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(c2.at(x, y).r, rgb.at(x, y).r);
            EXPECT_EQ(c2.at(x, y).g, rgb.at(x, y).g);
            EXPECT_EQ(c2.at(x, y).b, rgb.at(x, y).b);
        }

    // An RGB565 image written as PNG becomes 8-bit colour (after the report).
    Image16 p565;
    // Red 31, green 0, blue 31. The writer logs the failed assertion and still stores the image,
    // with the channels shifted up to 8 bits: 31 << 3 = 0xF8.
    fill<unsigned short>(p565, 1, 1, [](int, int) { return (unsigned short)0xF81F; });
    {
        VkTest::LogCapture log;
        ASSERT_TRUE(ImageIO::writePNG(path("565.png"), p565));
        EXPECT_EQ(log.asserts("nImage.getImageBuffer().imgInfo.format != AR_IMAGE_FORMAT_RGB565"), 1);
    }
    ASSERT_TRUE(ImageIO::readRGB24Image(path("565.png"), c2));
    EXPECT_EQ(c2.at(0, 0).r, 0xF8);
    EXPECT_EQ(c2.at(0, 0).g, 0);
    EXPECT_EQ(c2.at(0, 0).b, 0xF8);

    Image8 flat;
    fill<unsigned char>(flat, 16, 16, [](int, int) { return (unsigned char)77; });
    // The upper-case extension has to be recognised when the file is read back. A flat image keeps
    // the JPEG loss small, hence the tolerance of 2.
    ASSERT_TRUE(ImageIO::writeJPG(path("f.JPG"), flat, 90));
    Image8 f2;
    ASSERT_TRUE(ImageIO::readLuminanceImage(path("f.JPG"), f2));
    ASSERT_EQ(f2.size(), PixelPos(16, 16));
    EXPECT_NEAR(f2.at(7, 7), 77, 2);
    EXPECT_TRUE(ImageIO::readLuminanceImage(path("g.png"), f2));
    EXPECT_EQ(f2.at(4, 2), grey.at(4, 2));
    // The same bytes were just read as g.png, so the refusal comes from the name: this reader goes
    // by the extension.
    CVTest::writeBytes(dir.path("x.bmp"), bytes("g.png"));
    EXPECT_FALSE(ImageIO::readLuminanceImage(path("x.bmp"), f2));
    EXPECT_FALSE(ImageIO::writeJPG(path("g16.jpg"), g16, 90));
}

TEST_F(ImageIOTest, ConvertingReaders) {
    // RGB white -> 255; RGBA white -> 223 (weights 2, 4, 1).
    ASSERT_TRUE(CVTest::writeRawPNG(dir.path("rgb.png"), 1, 1, PNG_COLOR_TYPE_RGB, 8, {255, 255, 255}));
    ASSERT_TRUE(CVTest::writeRawPNG(dir.path("rgba.png"), 2, 1, PNG_COLOR_TYPE_RGBA, 8,
                                    {255, 255, 255, 255, 10, 20, 30, 0}));
    Image8 g;
    ASSERT_TRUE(ImageIO::readImageConvertToLuminance(path("rgb.png"), g));
    EXPECT_EQ(g.at(0, 0), 255);
    ASSERT_TRUE(ImageIO::readImageConvertToLuminance(path("rgba.png"), g));
    EXPECT_EQ(g.at(0, 0), 223);
    // Green weighs 4 here, not 5, so the weights sum to 7 and white gives 1785 >> 3 = 223. The
    // alpha of 0 plays no part: this pixel gives 130 >> 3 = 16.
    EXPECT_EQ(g.at(1, 0), (2 * 10 + 4 * 20 + 30) >> 3);

    Image24 c;
    ASSERT_TRUE(ImageIO::readImageConvertToRGB24(path("rgba.png"), c));
    EXPECT_EQ(c.at(1, 0).r, 10);
    EXPECT_EQ(c.at(1, 0).g, 20);
    EXPECT_EQ(c.at(1, 0).b, 30);
    ASSERT_TRUE(CVTest::writeRawPNG(dir.path("grey.png"), 1, 1, PNG_COLOR_TYPE_GRAY, 8, {90}));
    ASSERT_TRUE(ImageIO::readImageConvertToRGB24(path("grey.png"), c));
    EXPECT_EQ(c.at(0, 0).r, 90);
    EXPECT_EQ(c.at(0, 0).g, 90);
    EXPECT_EQ(c.at(0, 0).b, 90);

    Image<Pixel32> rgba;
    ASSERT_TRUE(ImageIO::readRGBA32Image(path("rgba.png"), rgba));
    EXPECT_EQ(rgba.at(1, 0).a, 0);
    EXPECT_EQ(rgba.at(0, 0).a, 255);
    // The typed readers do not convert: RGB is refused as RGBA and the other way round, although
    // the converting readers took both files.
    EXPECT_FALSE(ImageIO::readRGBA32Image(path("rgb.png"), rgba));
    EXPECT_FALSE(ImageIO::readRGB24Image(path("rgba.png"), c));
}

TEST_F(ImageIOTest, FailedSavesReportOnce) {
    Image8 grey;
    fill<unsigned char>(grey, 2, 2, [](int, int) { return (unsigned char)5; });
    Image16 g16;
    fill<unsigned short>(g16, 2, 2, [](int, int) { return (unsigned short)5; });
    g16.setFormat(AR::Common::PIXEL_FORMAT(AR_IMAGE_FORMAT_GRAY16));
    // Started after the images are built, so that it records the failing saves. A failure reported
    // by both an inner and an outer function would make a count 2.
    VkTest::LogCapture log;
    EXPECT_FALSE(ImageIO::writePNG(path("no/such/dir/g.png"), grey));
    EXPECT_EQ(log.count("Image Saving - Could not save the PNG image"), 1);
    EXPECT_FALSE(ImageIO::writeJPG(path("g16.jpg"), g16, 90));
    EXPECT_EQ(log.count("Image Saving - Could not save the JPEG image"), 1);
    EXPECT_EQ(log.count(", unsupported or invalid color space"), 1);
}
