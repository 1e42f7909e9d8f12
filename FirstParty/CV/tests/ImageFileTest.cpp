/*
 * Drives the image-file functions through real files in a temporary directory and checks pixels,
 * result codes and log text against exact expectations. Input comes from hand-written bytes or
 * from the savers themselves, and goes back through loadAll, arImageLoadFromBuffer or the header
 * and detection functions. The loaders return 0 or -1, while the PGM functions called directly
 * return a bool. Whoever asks for allocation owns the result: loaded pixels go back through
 * arMemoryFreeAligned, encoded JPEG bytes through delete[]. A LogCapture has to exist before the
 * call whose messages it counts.
 */
#include "AR/CV/Image/ImageFile.h"

#include "ImageFileTestSupport.h"
#include "VkTest/TempDir.h"
#include "arMemory.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace AR::CV;
using AR::Common::PIXEL_FORMAT;

namespace {

// GoogleTest builds a new fixture object for every test, so the directory and the stored paths are
// not shared between tests and file names may repeat.
class ImageFileTest : public ::testing::Test {
protected:
    // The ARFilePath borrows the characters of the string kept in paths, because c_str() of a
    // temporary would dangle once fp returned. The result must not outlive the fixture. No file is
    // created, so the path can also name an output or something that does not exist.
    ARFilePath fp(const std::string& name) {
        paths.push_back(dir.path(name));
        return ARFilePath{paths.back().c_str(), nullptr};
    }
    // Loads a whole file with allocation; frees the pixels.
    ARResult loadAll(const std::string& name, ARenum type, ARImageBuffer& out, std::vector<unsigned char>* pixels) {
        const ARFilePath p = fp(name);
        // Starts from a zeroed record, so no pointer or size from an earlier load reaches the
        // loader.
        out = ARImageBuffer();
        const ARResult r = arImageLoadFromFile(&out, &p, type, true, 16, false);
        if (r == 0) {
            if (pixels) {
                // The pixels are copied before the free below. Afterwards size, stride, format and
                // bufferSize in out stay readable for the caller, but out.data must not be
                // followed.
                const unsigned char* d = static_cast<const unsigned char*>(out.data);
                pixels->assign(d, d + out.bufferSize);
            }
            arMemoryFreeAligned(out.data);
        }
        return r;
    }
    // Wraps the caller's memory without copying or owning it, so data must outlive the buffer.
    // Stride and byte count are taken as given and never derived from the width, which lets tests
    // describe padded rows (width 2, stride 4) or a buffer too small for its rows. Both are in
    // bytes: three 16-bit samples make a stride of 6.
    static ARImageBuffer makeBuffer(void* data, int w, int h, uint32_t stride, uint32_t format, uint32_t bytes) {
        ARImageBuffer b = ARImageBuffer();
        b.imgInfo.size.x = w;
        b.imgInfo.size.y = h;
        b.imgInfo.format = PIXEL_FORMAT(format);
        b.data = data;
        b.stride = stride;
        b.bufferSize = bytes;
        return b;
    }

    VkTest::TempDir dir;
    std::vector<std::string> paths;
};

}  // namespace

TEST_F(ImageFileTest, PgmHeaders) {
    // For a case with ok set to false the numeric fields are placeholders, as the loop leaves
    // before comparing them.
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        int w, h;
        uint32_t format;
        uint32_t bytes;
    };
    // NV21 carries a half-size chroma part after the luma, so 640 * 480 * 3 / 2 = 460800 bytes.
    // The pairs 100000/100001 and 2550/65535 pin accepted and refused values for the width and the
    // maximum value. These files hold headers without pixels, so success here also shows that the
    // pixel data is not needed.
    const std::vector<Case> cases = {
        {"comment on magic line", "P5 # made by hand\n2 2\n255\n", true, 2, 2, PIXEL_FORMAT::PIXEL_FORMAT_GRAYSCALE, 4},
        {"nv21", "P5\n# NV21\n# other\n640 480\n255\n", true, 640, 480, PIXEL_FORMAT::PIXEL_FORMAT_NV21, 460800},
        {"max value 2550", "P5\n3 1\n2550\n", true, 3, 1, PIXEL_FORMAT::PIXEL_FORMAT_GRAYSCALE, 3},
        {"max value 65535", "P5\n3 1\n65535\n", false, 0, 0, 0, 0},
        {"width 100000", "P5\n100000 1\n255\n", true, 100000, 1, PIXEL_FORMAT::PIXEL_FORMAT_GRAYSCALE, 100000},
        {"width 100001", "P5\n100001 1\n255\n", false, 0, 0, 0, 0},
        // 10^10 bytes do not fit the buffer record.
        {"byte count beyond 32 bits", "P5\n100000 100000\n255\n", false, 0, 0, 0, 0},
        {"wrong magic", "P4\n2 2\n255\n", false, 0, 0, 0, 0},
        {"no size line", "P5\n# only a comment\n", false, 0, 0, 0, 0},
        {"empty file", "", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        CVTest::writeText(dir.path("h.pgm"), c.text);
        ARImageBuffer b = ARImageBuffer();
        const bool ok = _ar_image_loadPGMHeaderOnly(&b, dir.path("h.pgm").c_str());
        EXPECT_EQ(ok, c.ok) << c.name;
        // A wrong verdict has already been reported above; the fields mean something only if the
        // header was both expected and found to be valid.
        if (!ok || !c.ok) continue;
        EXPECT_EQ(b.imgInfo.size.x, c.w) << c.name;
        EXPECT_EQ(b.imgInfo.size.y, c.h) << c.name;
        EXPECT_EQ(uint32_t(b.imgInfo.format), c.format) << c.name;
        EXPECT_EQ(b.bufferSize, c.bytes) << c.name;
        // The stride equals the width for NV21 too, since it counts luma bytes per row and leaves
        // the chroma to bufferSize.
        EXPECT_EQ(b.stride, uint32_t(c.w)) << c.name;
    }
}

TEST_F(ImageFileTest, PgmBinaryAndTextPixels) {
    // Eleven header bytes and six pixels make 17 bytes, which is why detection could not be used
    // here.
    CVTest::writeBytes(dir.path("b.pgm"), {'P', '5', '\n', '3', ' ', '2', '\n', '2', '5', '5', '\n', 1, 2, 3, 4, 5, 250});
    std::vector<unsigned char> px;
    ARImageBuffer b;
    // Detection needs 32 bytes: the type is given.
    ASSERT_EQ(loadAll("b.pgm", AR_IMAGE_FILE_PGM, b, &px), 0);
    EXPECT_EQ(px, (std::vector<unsigned char>{1, 2, 3, 4, 5, 250}));
    // The text form mixes blanks, line breaks and a comma as separators, and all of them must
    // split values. The last value, 256, is 0x100, so its low byte is 0.
    CVTest::writeText(dir.path("t.pgm"), "P2\n# text\n3 2\n255\n1 2 3\n4,5\n256\n");
    ASSERT_EQ(loadAll("t.pgm", AR_IMAGE_FILE_PGM, b, &px), 0);
    // Values keep their low 8 bits.
    EXPECT_EQ(px, (std::vector<unsigned char>{1, 2, 3, 4, 5, 0}));
    // The header promises six values and three follow: the load has to fail instead of handing out
    // a partly filled image.
    CVTest::writeText(dir.path("short.pgm"), "P2\n3 2\n255\n1 2 3\n");
    EXPECT_EQ(loadAll("short.pgm", AR_IMAGE_FILE_PGM, b, nullptr), -1);
}

TEST_F(ImageFileTest, PgmIntoTooSmallCallerBufferIsRefused) {
    CVTest::writeBytes(dir.path("b.pgm"), {'P', '5', '\n', '2', ' ', '2', '\n', '2', '5', '5', '\n', 1, 2, 3, 4});
    VkTest::LogCapture log;
    unsigned char small[3] = {9, 9, 9};
    // The file holds 2 * 2 = 4 pixels and the buffer declares 3 bytes. With allocation off, the
    // loader has to use this memory or refuse.
    ARImageBuffer b = makeBuffer(small, 2, 1, 2, PIXEL_FORMAT::PIXEL_FORMAT_GRAYSCALE, 3);
    EXPECT_FALSE(_ar_image_loadPGM(&b, dir.path("b.pgm").c_str(), false, 16));
    EXPECT_EQ(log.asserts("imageBuffer->bufferSize >= numPixels"), 1);
    // The first byte still holds its fill value, so the size check came before any pixel was
    // stored there.
    EXPECT_EQ(small[0], 9);
}

// Detection from a file and from memory are checked side by side because they differ: P2 and P6
// are recognised in a file but give AR_IMAGE_FILE_DETECT, the "not known" answer, from a buffer.
TEST_F(ImageFileTest, DetectTypeSignatures) {
    struct Case {
        const char* name;
        std::vector<unsigned char> head;
        ARenum fromFile;
        ARenum fromBuffer;
    };
    // Fills up with zeros to 32 bytes, the least that file detection can read, so a case fails or
    // passes by its signature and not by its length.
    auto pad = [](std::vector<unsigned char> v) {
        v.resize(32, 0);
        return v;
    };
    // A JPEG is known either by FF D8 FF E1 or by a name at offset 6 (JFIF, Exif, Lavc). FF D8 FF
    // E0 without such a name is not enough.
    const std::vector<Case> cases = {
        {"jfif", pad({0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'}), AR_IMAGE_FILE_JPEG, AR_IMAGE_FILE_JPEG},
        {"exif without E1", pad({0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'E', 'x', 'i', 'f'}), AR_IMAGE_FILE_JPEG,
         AR_IMAGE_FILE_JPEG},
        {"lavc", pad({0xFF, 0xD8, 0xFF, 0xFE, 0, 16, 'L', 'a', 'v', 'c'}), AR_IMAGE_FILE_JPEG, AR_IMAGE_FILE_JPEG},
        {"ffd8ffe1", pad({0xFF, 0xD8, 0xFF, 0xE1}), AR_IMAGE_FILE_JPEG, AR_IMAGE_FILE_JPEG},
        {"ffd8ffe0 only", pad({0xFF, 0xD8, 0xFF, 0xE0}), AR_IMAGE_FILE_DETECT, AR_IMAGE_FILE_DETECT},
        {"png", pad({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}), AR_IMAGE_FILE_PNG, AR_IMAGE_FILE_PNG},
        {"p5", pad({'P', '5'}), AR_IMAGE_FILE_PGM, AR_IMAGE_FILE_PGM},
        {"p2", pad({'P', '2'}), AR_IMAGE_FILE_PGM, AR_IMAGE_FILE_DETECT},
        {"p6", pad({'P', '6'}), AR_IMAGE_FILE_PPM, AR_IMAGE_FILE_DETECT},
        {"p3", pad({'P', '3'}), AR_IMAGE_FILE_DETECT, AR_IMAGE_FILE_DETECT},
        {"bmp", pad({'B', 'M'}), AR_IMAGE_FILE_DETECT, AR_IMAGE_FILE_DETECT},
    };
    for (const Case& c : cases) {
        CVTest::writeBytes(dir.path("d.bin"), c.head);
        EXPECT_EQ(detectTypeFromFile(dir.path("d.bin").c_str()), c.fromFile) << c.name;
        EXPECT_EQ(detectTypeFromBuffer(c.head.data(), c.head.size()), c.fromBuffer) << c.name;
        // Below 20 bytes nothing is read.
        EXPECT_EQ(detectTypeFromBuffer(c.head.data(), 19), AR_IMAGE_FILE_DETECT) << c.name;
    }
    VkTest::LogCapture log;
    std::vector<unsigned char> png31 = pad({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A});
    // One byte below the file minimum: the PNG signature is complete, yet the short read alone
    // must give the unknown type and one log line.
    png31.resize(31);
    CVTest::writeBytes(dir.path("short.bin"), png31);
    EXPECT_EQ(detectTypeFromFile(dir.path("short.bin").c_str()), AR_IMAGE_FILE_DETECT);
    EXPECT_EQ(log.count("Image Loading - Unable to read from file '" + dir.path("short.bin") + "'"), 1);
    // A null pointer with a non-zero size must be turned away before the bytes are looked at.
    EXPECT_EQ(detectTypeFromBuffer(nullptr, 100), AR_IMAGE_FILE_DETECT);
}

// Each call breaks one argument rule, and the log text shows which check refused it. x.pgm is
// never written, so the load failures with their own message come from the argument checks and not
// from reading a file.
TEST_F(ImageFileTest, EntryPointMessages) {
    VkTest::LogCapture log;
    ARImageBuffer b = ARImageBuffer();
    const ARFilePath p = fp("x.pgm");
    // The array is 24 bytes long to pass the 20-byte minimum of buffer detection. The P5 signature
    // is then found, so the detecting call and the one with a given type both end in the same
    // refusal, hence the count of 2.
    const unsigned char pgm[24] = {'P', '5', '\n', '1', ' ', '1', '\n', '2', '5', '5', '\n', 0};
    EXPECT_EQ(arImageLoadFromBuffer(&b, pgm, sizeof(pgm), AR_IMAGE_FILE_DETECT, true, 16, false), -1);
    EXPECT_EQ(arImageLoadFromBuffer(&b, pgm, sizeof(pgm), AR_IMAGE_FILE_PGM, true, 16, false), -1);
    EXPECT_EQ(log.count("Image Loading - Loading PGM from buffer not currently supported\n"), 2);
    EXPECT_EQ(arImageSaveToFile(&b, &p, AR_IMAGE_FILE_DETECT, 90), -1);
    EXPECT_EQ(log.count("Image Saving - Unknown filetype. We cannot autodetect when saving\n"), 1);
    // An alignment of 3 is not a power of two; 1 and 16 are accepted in other tests.
    EXPECT_EQ(arImageLoadFromFile(&b, &p, AR_IMAGE_FILE_PGM, true, 3, false), -1);
    EXPECT_EQ(log.count("Image Loading - Invalid alignment value\n"), 1);
    EXPECT_EQ(arImageLoadFromFile(&b, nullptr, AR_IMAGE_FILE_PGM, true, 16, false), -1);
    EXPECT_EQ(log.count("Image Loading - Need a file name to open\n"), 1);
    // Without allocation the caller must supply the memory, and b still has a null data pointer.
    EXPECT_EQ(arImageLoadFromFile(&b, &p, AR_IMAGE_FILE_PGM, false, 16, false), -1);
    EXPECT_EQ(log.count("NULL output buffer passed when no allocate requested\n"), 1);
    EXPECT_EQ(arImageSaveToFile(nullptr, &p, AR_IMAGE_FILE_PNG, 90), -1);
    EXPECT_EQ(log.count("Image Saving - Need an image to save\n"), 1);
}

TEST_F(ImageFileTest, Png16RoundTripAndJpegRefusal) {
    // Values such as 4660 (0x1234) have two different bytes. PNG stores 16-bit samples high byte
    // first, so on a little-endian machine a swap made only when saving or only when loading would
    // break the memcmp below.
    std::vector<uint16_t> px = {0, 1, 256, 65535, 4660, 30000};
    ARImageBuffer b = makeBuffer(px.data(), 3, 2, 6, AR_IMAGE_FORMAT_GRAY16, 12);
    const ARFilePath p = fp("g16.png");
    ASSERT_EQ(arImageSaveToFile(&b, &p, AR_IMAGE_FILE_PNG, 0), 0);
    const std::vector<unsigned char> file = CVTest::readBytes(p.path);
    ASSERT_GT(file.size(), 26u);
    // Offset 24 follows the 8-byte signature, the 8 bytes of chunk length and type, and 4 bytes
    // each of width and height. Reading the raw file proves that 16 bits were stored, which a
    // round trip alone would not.
    EXPECT_EQ(file[24], 16);  // bit depth
    EXPECT_EQ(file[25], 0);   // colour type grey
    ARImageBuffer h;
    std::vector<unsigned char> back;
    ASSERT_EQ(loadAll("g16.png", AR_IMAGE_FILE_DETECT, h, &back), 0);
    EXPECT_EQ(uint32_t(h.imgInfo.format), AR_IMAGE_FORMAT_GRAY16);
    ASSERT_EQ(back.size(), 12u);
    EXPECT_EQ(0, memcmp(back.data(), px.data(), 12));

    VkTest::LogCapture log;
    const ARFilePath j = fp("g16.jpg");
    EXPECT_EQ(arImageSaveToFile(&b, &j, AR_IMAGE_FILE_JPEG, 90), -1);
    // Two messages are expected for one failure, one from the JPEG writer and one from the entry
    // point. The line break between the path and the comma is part of the text and must match.
    EXPECT_EQ(log.count("Can't write to " + std::string(j.path) + "\n, unsupported or invalid color space"), 1);
    EXPECT_EQ(log.count("Image Saving - Could not save the JPEG image\n"), 1);
}

TEST_F(ImageFileTest, PalettePngIsExpandedToColour) {
    const std::vector<unsigned char> palette = {10, 20, 30, 200, 100, 50};
    // The pixels are palette indices, one byte each: 0 1 in the first row, 1 0 in the second.
    ASSERT_TRUE(CVTest::writeRawPNG(dir.path("pal.png"), 2, 2, PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 1, 0}, palette));
    ARImageBuffer b;
    std::vector<unsigned char> px;
    ASSERT_EQ(loadAll("pal.png", AR_IMAGE_FILE_PNG, b, &px), 0);
    EXPECT_EQ(uint32_t(b.imgInfo.format), uint32_t(PIXEL_FORMAT::PIXEL_FORMAT_RGB888));
    EXPECT_EQ(b.stride, 6u);
    // Index 0 becomes 10, 20, 30 and index 1 becomes 200, 100, 50, so each row takes 2 * 3 = 6
    // bytes.
    EXPECT_EQ(px, (std::vector<unsigned char>{10, 20, 30, 200, 100, 50, 200, 100, 50, 10, 20, 30}));
    ARImageBuffer h = ARImageBuffer();
    const ARFilePath p = fp("pal.png");
    // Header-only load: no allocation and a null data pointer are accepted because no pixels are
    // delivered. The size must already describe the expanded colours, 2 * 2 * 3 = 12, and not the
    // 4 index bytes, or a caller who allocates from it would get too little.
    ASSERT_EQ(arImageLoadFromFile(&h, &p, AR_IMAGE_FILE_PNG, false, 1, true), 0);
    EXPECT_EQ(h.bufferSize, 12u);
    EXPECT_EQ(uint32_t(h.imgInfo.format), uint32_t(PIXEL_FORMAT::PIXEL_FORMAT_RGB888));
}

TEST_F(ImageFileTest, JpegRoundTripFromFileAndMemory) {
    std::vector<unsigned char> rgb(16 * 8 * 3);
    // One flat colour (200, 100, 40) has no edges for the lossy compression to blur, which is what
    // makes the tolerance of 4 per channel workable.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = (i % 3 == 0) ? 200 : (i % 3 == 1 ? 100 : 40);
    ARImageBuffer b = makeBuffer(rgb.data(), 16, 8, 48, PIXEL_FORMAT::PIXEL_FORMAT_RGB888, uint32_t(rgb.size()));
    const ARFilePath p = fp("c.jpg");
    ASSERT_EQ(arImageSaveToFile(&b, &p, AR_IMAGE_FILE_JPEG, 95), 0);
    EXPECT_EQ(detectTypeFromFile(p.path), AR_IMAGE_FILE_JPEG);
    const std::vector<unsigned char> bytes = CVTest::readBytes(p.path);
    ARImageBuffer m = ARImageBuffer();
    // The bytes are loaded from memory with detection, so this covers the signature check on a
    // real JPEG as well as the decoder.
    ASSERT_EQ(arImageLoadFromBuffer(&m, bytes.data(), bytes.size(), AR_IMAGE_FILE_DETECT, true, 16, false), 0);
    EXPECT_EQ(m.imgInfo.size.x, 16);
    EXPECT_EQ(m.imgInfo.size.y, 8);
    EXPECT_EQ(m.stride, 48u);
    const unsigned char* d = static_cast<const unsigned char*>(m.data);
    for (size_t i = 0; i < rgb.size(); ++i) EXPECT_NEAR(int(d[i]), int(rgb[i]), 4) << i;
    arMemoryFreeAligned(m.data);
}

TEST_F(ImageFileTest, EncodeRgba8888AndRgb565) {
    std::vector<unsigned char> rgba(4 * 8 * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = 250;
        rgba[i + 1] = 10;
        rgba[i + 2] = 60;
        // The low alpha has to vanish without darkening the colour: the decoded image is RGB888
        // and its channels are compared with 250, 10 and 60.
        rgba[i + 3] = 7;
    }
    ARImageBuffer b = makeBuffer(rgba.data(), 8, 4, 32, PIXEL_FORMAT::PIXEL_FORMAT_RGB8888, uint32_t(rgba.size()));
    ARchar* out = nullptr;
    ARsize size = 0;
    // The encoder allocates the output and stores pointer and size; the delete[] below hands it
    // back after decoding.
    ASSERT_EQ(arImageEncode(&b, AR_IMAGE_FILE_JPEG, &out, &size, 90), 0);
    ASSERT_NE(out, nullptr);
    ARImageBuffer h = ARImageBuffer();
    ASSERT_EQ(arImageLoadFromBuffer(&h, reinterpret_cast<const ARuchar*>(out), size, AR_IMAGE_FILE_JPEG, true, 16,
                                    false),
              0);
    EXPECT_EQ(h.imgInfo.size.x, 8);
    EXPECT_EQ(h.imgInfo.size.y, 4);
    EXPECT_EQ(uint32_t(h.imgInfo.format), uint32_t(PIXEL_FORMAT::PIXEL_FORMAT_RGB888));
    const unsigned char* d = static_cast<const unsigned char*>(h.data);
    EXPECT_NEAR(d[0], 250, 6);
    EXPECT_NEAR(d[1], 10, 6);
    EXPECT_NEAR(d[2], 60, 6);
    arMemoryFreeAligned(h.data);
    delete[] out;

    // RGB565 is converted to 8-bit colour before compression.
    std::vector<uint16_t> p565(8 * 4, uint16_t(0xF800 | (0x20 << 5)));  // red 248, green 128, blue 0
    // Each pixel takes two bytes, so the stride is 16 and four rows make 64. The expected values
    // come from plain shifts: 31 << 3 = 248 for red and 32 << 2 = 128 for green. Repeating the
    // high bits to fill the byte would give red 255, outside the tolerance of 6.
    ARImageBuffer c = makeBuffer(p565.data(), 8, 4, 16, PIXEL_FORMAT::PIXEL_FORMAT_RGB565, 64);
    out = nullptr;
    ASSERT_EQ(arImageEncode(&c, AR_IMAGE_FILE_JPEG, &out, &size, 95), 0);
    // The pixels of the first decode are already freed; the reset drops that old pointer before h
    // is used again.
    h = ARImageBuffer();
    ASSERT_EQ(arImageLoadFromBuffer(&h, reinterpret_cast<const ARuchar*>(out), size, AR_IMAGE_FILE_JPEG, true, 16,
                                    false),
              0);
    d = static_cast<const unsigned char*>(h.data);
    EXPECT_NEAR(d[0], 248, 6);
    EXPECT_NEAR(d[1], 128, 6);
    EXPECT_NEAR(d[2], 0, 6);
    arMemoryFreeAligned(h.data);
    delete[] out;

    VkTest::LogCapture log;
    // A marker address that is only compared, never followed or deleted. It shows that a refused
    // encode leaves the caller's pointer alone.
    char* untouched = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(arImageEncode(&c, AR_IMAGE_FILE_PNG, &untouched, &size, 90), -1);
    EXPECT_EQ(log.count("Only JPEG encode is supported currently"), 1);
    EXPECT_EQ(arImageEncode(&c, AR_IMAGE_FILE_JPEG, nullptr, &size, 90), -1);
    EXPECT_EQ(log.count("pointer to the output buffer pointer cannot be null"), 1);
    EXPECT_EQ(untouched, reinterpret_cast<char*>(0x1));
}

TEST_F(ImageFileTest, JpegLibraryErrorsFailTheSave) {
    // Wider than libjpeg's limit: the library raises an error, the save fails.
    std::vector<unsigned char> wide(70000, 128);
    // libjpeg accepts at most 65500 pixels per side. Its default error handler ends the process,
    // so both the file and the memory path need their own handler to turn the error into -1.
    ARImageBuffer b = makeBuffer(wide.data(), 70000, 1, 70000, PIXEL_FORMAT::PIXEL_FORMAT_GRAYSCALE, 70000);
    const ARFilePath p = fp("wide.jpg");
    EXPECT_EQ(arImageSaveToFile(&b, &p, AR_IMAGE_FILE_JPEG, 90), -1);
    ARchar* out = nullptr;
    ARsize size = 0;
    // Opened after the file save, so the count of 1 belongs to the encode call alone.
    VkTest::LogCapture log;
    EXPECT_EQ(arImageEncode(&b, AR_IMAGE_FILE_JPEG, &out, &size, 90), -1);
    EXPECT_EQ(log.count("Long jumped out of some trouble!"), 1);
    // A null pointer after the failure means there is no output for the caller to delete.
    EXPECT_EQ(out, nullptr);
}

TEST_F(ImageFileTest, PnmSaversWriteWidthBytesPerRowAndRefuseOtherFormats) {
    // A 2x2 grey image in rows of 4 bytes: the padding must not reach the file.
    unsigned char px[8] = {1, 2, 99, 99, 3, 4, 99, 99};
    ARImageBuffer b = makeBuffer(px, 2, 2, 4, PIXEL_FORMAT::PIXEL_FORMAT_GRAYSCALE, 8);
    const ARFilePath p = fp("s.pgm");
    ASSERT_EQ(arImageSaveToFile(&b, &p, AR_IMAGE_FILE_PGM, 0), 0);
    // The pixel bytes are appended as a C string, which would end at a zero byte, so the image
    // uses only non-zero values. The expected data is 1 2 3 4, without the 99s.
    const std::string expected = std::string("P5\n# Grayscale\n# Created by Talvena::PL\n2 2\n255\n") + "\x01\x02\x03\x04";
    const std::vector<unsigned char> file = CVTest::readBytes(p.path);
    EXPECT_EQ(std::string(file.begin(), file.end()), expected);

    unsigned char rgb[6] = {1, 2, 3, 4, 5, 6};
    ARImageBuffer c = makeBuffer(rgb, 2, 1, 6, PIXEL_FORMAT::PIXEL_FORMAT_RGB888, 6);
    const ARFilePath q = fp("c.pgm");
    // The PGM saver refuses RGB888, and further down the PPM saver refuses greyscale, so neither
    // converts between the two.
    EXPECT_EQ(arImageSaveToFile(&c, &q, AR_IMAGE_FILE_PGM, 0), -1);
    const ARFilePath r = fp("c.ppm");
    ASSERT_EQ(arImageSaveToFile(&c, &r, AR_IMAGE_FILE_PPM, 0), 0);
    const std::vector<unsigned char> ppm = CVTest::readBytes(r.path);
    EXPECT_EQ(std::string(ppm.begin(), ppm.end()),
              std::string("P6\n# Created by Talvena::PL\n2 1\n255\n") + "\x01\x02\x03\x04\x05\x06");
    VkTest::LogCapture log;
    ARImageBuffer g = makeBuffer(px, 2, 2, 4, PIXEL_FORMAT::PIXEL_FORMAT_GRAYSCALE, 8);
    EXPECT_EQ(arImageSaveToFile(&g, &r, AR_IMAGE_FILE_PPM, 0), -1);
    EXPECT_EQ(log.count(std::string("Can't write to ") + r.path + ", unsupported format\n"), 1);
    // A buffer too small for its rows is refused.
    ARImageBuffer small = makeBuffer(px, 2, 3, 4, PIXEL_FORMAT::PIXEL_FORMAT_GRAYSCALE, 8);
    // Three rows at stride 4 need 12 bytes, or 10 if the last row counts only its pixels; the
    // buffer declares 8.
    EXPECT_EQ(arImageSaveToFile(&small, &p, AR_IMAGE_FILE_PGM, 0), -1);
}

TEST_F(ImageFileTest, PnmSaversReportAFileThatTakesNoBytesOrDoesNotOpen) {
    unsigned char px[4] = {1, 2, 3, 4};
    ARImageBuffer b = makeBuffer(px, 2, 2, 2, PIXEL_FORMAT::PIXEL_FORMAT_GRAYSCALE, 4);
    // On Linux this device opens normally and every write to it fails for lack of space. So little
    // output may wait in a stream buffer, so the error may show only on flush or close, and the
    // saver still has to return -1.
    const ARFilePath full = {"/dev/full", nullptr};
    const ARFilePath nowhere = fp("no/such/dir/x.pgm");
    VkTest::LogCapture log;
    EXPECT_EQ(arImageSaveToFile(&b, &full, AR_IMAGE_FILE_PGM, 0), -1);
    // Reuses three of the four grey bytes as a single RGB pixel, to take the PPM saver through the
    // same failure.
    ARImageBuffer c = makeBuffer(px, 1, 1, 3, PIXEL_FORMAT::PIXEL_FORMAT_RGB888, 3);
    EXPECT_EQ(arImageSaveToFile(&c, &full, AR_IMAGE_FILE_PPM, 0), -1);
    EXPECT_EQ(log.count("Can't write to /dev/full\n"), 0) << "it opens; the writes fail";
    EXPECT_EQ(arImageSaveToFile(&b, &nowhere, AR_IMAGE_FILE_PGM, 0), -1);
    // Here the directory does not exist, so the open itself fails, and only this case logs the
    // "Can't write" line.
    EXPECT_EQ(log.count(std::string("Can't write to ") + nowhere.path + "\n"), 1);
}

TEST_F(ImageFileTest, Nv21PpmRoundTrip) {
    // A 4x2 NV21 image has 8 luma bytes and 4 interleaved chroma bytes. The values i * 11 run from
    // 0 to 121 and are all different, so a lost, moved or converted byte shows up in the
    // comparison.
    std::vector<unsigned char> px(4 * 2 + 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(i * 11);
    ARImageBuffer b = makeBuffer(px.data(), 4, 2, 4, PIXEL_FORMAT::PIXEL_FORMAT_NV21, uint32_t(px.size()));
    const ARFilePath p = fp("n.ppm");
    ASSERT_EQ(arImageSaveToFile(&b, &p, AR_IMAGE_FILE_PPM, 0), 0);
    ARImageBuffer h;
    std::vector<unsigned char> back;
    ASSERT_EQ(loadAll("n.ppm", AR_IMAGE_FILE_PPM, h, &back), 0);
    // The format has to survive the trip through the file: NV21 comes back as NV21 and not as the
    // usual RGB of a PPM.
    EXPECT_EQ(uint32_t(h.imgInfo.format), uint32_t(PIXEL_FORMAT::PIXEL_FORMAT_NV21));
    EXPECT_EQ(back, px);
}

TEST_F(ImageFileTest, CorruptAndTruncatedFilesAreRefused) {
    // A valid PNG and JPEG to cut short.
    std::vector<unsigned char> grey(32 * 32);
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<unsigned char>(i * 7);
    ARImageBuffer b = makeBuffer(grey.data(), 32, 32, 32, PIXEL_FORMAT::PIXEL_FORMAT_GRAYSCALE, 1024);
    const ARFilePath png = fp("ok.png");
    const ARFilePath jpg = fp("ok.jpg");
    ASSERT_EQ(arImageSaveToFile(&b, &png, AR_IMAGE_FILE_PNG, 0), 0);
    ASSERT_EQ(arImageSaveToFile(&b, &jpg, AR_IMAGE_FILE_JPEG, 80), 0);
    const std::vector<unsigned char> pngBytes = CVTest::readBytes(png.path);
    const std::vector<unsigned char> jpgBytes = CVTest::readBytes(jpg.path);
    // The length is clamped to the vector, so asking for more bytes than exist returns the whole
    // file and does not run past the end.
    auto cut = [](const std::vector<unsigned char>& v, size_t n) {
        return std::vector<unsigned char>(v.begin(), v.begin() + long(std::min(n, v.size())));
    };
    std::vector<unsigned char> pngHuge = pngBytes;
    // IHDR width 0x7FFFFFF0 (CRC now wrong as well).
    pngHuge[16] = 0x7F, pngHuge[17] = 0xFF, pngHuge[18] = 0xFF, pngHuge[19] = 0xF0;
    std::vector<unsigned char> jpgCorrupt = jpgBytes;
    // Keeps the header and overwrites the second half. In JPEG a run of 0xFF is only fill before a
    // marker, so the decoder finds no further image data.
    for (size_t i = jpgCorrupt.size() / 2; i < jpgCorrupt.size(); ++i) jpgCorrupt[i] = 0xFF;
    std::vector<unsigned char> pngWrongMagic = pngBytes;
    pngWrongMagic[1] = 'X';
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        ARenum type;
    };
    // The last 12 bytes of a PNG are its end chunk, so cutting 30 reaches into the chunk before
    // it. The huge PGM claims 99999 * 99999 = 9999800001 bytes, past 32 bits, though its width is
    // within the accepted limit. The unknown content is 40 bytes long, enough for detection to
    // read it and find no match.
    const std::vector<Case> cases = {
        {"png signature only", cut(pngBytes, 8), AR_IMAGE_FILE_PNG},
        {"png header cut", cut(pngBytes, 20), AR_IMAGE_FILE_PNG},
        {"png data cut", cut(pngBytes, pngBytes.size() - 30), AR_IMAGE_FILE_PNG},
        {"png wrong magic", pngWrongMagic, AR_IMAGE_FILE_PNG},
        {"png huge size", pngHuge, AR_IMAGE_FILE_PNG},
        {"jpeg header cut", cut(jpgBytes, 30), AR_IMAGE_FILE_JPEG},
        {"jpeg data cut", cut(jpgBytes, jpgBytes.size() / 2), AR_IMAGE_FILE_JPEG},
        {"jpeg corrupt", jpgCorrupt, AR_IMAGE_FILE_JPEG},
        {"jpeg empty", {}, AR_IMAGE_FILE_JPEG},
        {"pgm data cut", {'P', '5', '\n', '4', ' ', '4', '\n', '2', '5', '5', '\n', 1, 2}, AR_IMAGE_FILE_PGM},
        {"pgm huge", std::vector<unsigned char>({'P', '5', '\n', '9', '9', '9', '9', '9', ' ', '9', '9', '9', '9', '9',
                                                 '\n', '2', '5', '5', '\n'}),
         AR_IMAGE_FILE_PGM},
        {"unknown content", std::vector<unsigned char>(40, 'x'), AR_IMAGE_FILE_DETECT},
    };
    for (const Case& c : cases) {
        CVTest::writeBytes(dir.path("bad"), c.bytes);
        ARImageBuffer out;
        // Some libpng/libjpeg warnings go to stderr; the result is what counts.
        EXPECT_EQ(loadAll("bad", c.type, out, nullptr), -1) << c.name;
        // Only PNG and JPEG are tried from memory as well, since loading a PGM from a buffer is
        // refused whatever its content.
        if (c.type == AR_IMAGE_FILE_PNG || c.type == AR_IMAGE_FILE_JPEG) {
            ARImageBuffer m = ARImageBuffer();
            const ARResult r = arImageLoadFromBuffer(&m, c.bytes.data(), c.bytes.size(), c.type, true, 16, false);
            EXPECT_EQ(r, -1) << c.name;
            // Reached only if a damaged file loads against expectation; the pixels are then freed
            // so that the failing test does not also leak.
            if (r == 0) arMemoryFreeAligned(m.data);
        }
    }
}
