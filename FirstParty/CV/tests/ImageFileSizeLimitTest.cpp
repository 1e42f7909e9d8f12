// Files whose header declares more pixels than their bytes can hold are refused
// before anything is allocated for those pixels: the uncompressed formats need
// the bytes themselves, PNG at most 1032 decoded bytes per byte (deflate's limit)
// and JPEG at least one bit per 8x8 block. Each refused read logs its usual error
// and its largest allocation stays small (measured through the sanitizer
// runtime's allocation hook).
#include "AR/CV/Image/Image.h"
#include "AR/CV/Image/ImageFile.h"
#include "AR/CV/Image/ImageIO.h"
#include "AR/Common/Path.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"
#include "arMemory.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// The allocation hook of the sanitizer runtimes (AddressSanitizer and
// ThreadSanitizer builds); absent in a plain build.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*))
    __attribute__((weak));

using AR::Common::Path;
using AR::CV::ImageIO;

namespace {

std::atomic<bool> gRecording{false};
std::atomic<size_t> gLargest{0};

void recordAllocation(const volatile void*, size_t size) {
    if (!gRecording.load(std::memory_order_relaxed)) return;
    size_t seen = gLargest.load(std::memory_order_relaxed);
    while (size > seen && !gLargest.compare_exchange_weak(seen, size)) {
    }
}

void ignoreFree(const volatile void*) {}

// The largest single allocation while a call runs.
bool hooksInstalled() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks &&
                                  __sanitizer_install_malloc_and_free_hooks(&recordAllocation, &ignoreFree) != 0;
    return installed;
}

size_t largestAllocation(const std::function<void()>& call) {
    gLargest = 0;
    gRecording = true;
    call();
    gRecording = false;
    return gLargest.load();
}

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

void pngChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put32(out, uint32_t(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// A well-formed PNG whose header declares width x height 8-bit RGBA and whose
// stream holds rows compressed zero rows.
std::vector<uint8_t> pngDeclaring(uint32_t width, uint32_t height, uint32_t rows) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    put32(ihdr, width);
    put32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    pngChunk(out, "IHDR", ihdr);
    std::vector<uint8_t> raw(size_t(rows) * (1 + 4 * size_t(width)), 0);
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    compress(packed.data(), &packedSize, raw.data(), uLong(raw.size()));
    packed.resize(packedSize);
    pngChunk(out, "IDAT", packed);
    pngChunk(out, "IEND", {});
    return out;
}

// A 16x16 grey JPEG from the library's encoder with the frame header changed to
// declare width x height (and, when asked, progressive coding).
std::vector<uint8_t> jpegDeclaring(uint16_t width, uint16_t height, bool progressive) {
    std::vector<uint8_t> pixels(256, 128);
    ARImageBuffer image{};
    image.imgInfo.size.x = 16;
    image.imgInfo.size.y = 16;
    image.imgInfo.format = AR::Common::PIXEL_FORMAT_GRAYSCALE;
    image.data = pixels.data();
    image.bufferSize = 256;
    image.stride = 16;
    AR::CV::ARchar* encoded = nullptr;
    AR::CV::ARsize size = 0;
    if (AR::CV::arImageEncode(&image, AR::CV::AR_IMAGE_FILE_JPEG, &encoded, &size, 90) != 0) return {};
    std::vector<uint8_t> out(encoded, encoded + size);
    delete[] encoded;
    for (size_t i = 0; i + 9 < out.size(); ++i) {
        if (out[i] == 0xFF && out[i + 1] == 0xC0) {
            if (progressive) out[i + 1] = 0xC2;
            out[i + 5] = uint8_t(height >> 8);
            out[i + 6] = uint8_t(height);
            out[i + 7] = uint8_t(width >> 8);
            out[i + 8] = uint8_t(width);
            return out;
        }
    }
    return {};
}

bool loadFromMemory(const std::vector<uint8_t>& file, AR::CV::ARenum type) {
    ARImageBuffer image{};
    const bool ok = AR::CV::arImageLoadFromBuffer(&image, file.data(), file.size(), type, true, 16, false) == 0;
    if (ok) arMemoryFreeAligned(image.data);
    return ok;
}

bool loadFromFile(const std::string& path, AR::CV::ARenum type) {
    ARImageBuffer image{};
    const ARFilePath file{path.c_str(), nullptr};
    const bool ok = AR::CV::arImageLoadFromFile(&image, &file, type, true, 16, false) == 0;
    if (ok) arMemoryFreeAligned(image.data);
    return ok;
}

struct Case {
    const char* name;
    const char* fileName;
    std::vector<uint8_t> bytes;
    // Reads the file at the path; false when refused.
    std::function<bool(const std::string&)> read;
    // The error line the refusal writes (empty: the reader writes none).
    std::string error;
};

}  // namespace

TEST(ImageFileSizeLimit, DeclaredSizesBeyondTheDataAreRefusedWithoutLargeAllocations) {
    if (!hooksInstalled()) GTEST_SKIP() << "no allocation hook without a sanitizer runtime";
    const std::string kBuffer = "Image Loading - Could not get the buffer of the image";
    const std::string kHeader = "Image Loading - Could not get the header of the image";
    const auto grey = [](const std::string& p) {
        AR::CV::Image8 image;
        return ImageIO::readLuminanceImage(Path(p.c_str()), image);
    };
    const std::vector<uint8_t> zt = {8, 0, 0x10, 0x00, 0x10, 0x00, 0, 0, 1, 2, 3, 4};
    const std::vector<Case> cases = {
        // Within the pixel bound, so the missing data is what refuses these three.
        {"PGM of 8192 x 8192 (64 MiB) in 17 bytes", "a.pgm", bytesOf("P5\n8192 8192\n255\n"),
         [](const std::string& p) {
             AR::CV::Image8 image;
             return ImageIO::readPGM(Path(p.c_str()), image);
         },
         kBuffer},
        {"PGM of 8192 x 8192 converted to RGB", "a2.pgm", bytesOf("P5\n8192 8192\n255\n"),
         [](const std::string& p) {
             AR::CV::Image24 image;
             return ImageIO::readImageConvertToRGB24(Path(p.c_str()), image);
         },
         kBuffer},
        {"PGM of 8192 x 8192 converted to luminance", "a3.pgm", bytesOf("P5\n8192 8192\n255\nabc"),
         [](const std::string& p) {
             AR::CV::Image8 image;
             return ImageIO::readImageConvertToLuminance(Path(p.c_str()), image);
         },
         kBuffer},
        {"PGM of 65535 x 65535 (4 GiB)", "b.pgm", bytesOf("P5\n65535 65535\n255\nxyz"),
         [](const std::string& p) { return loadFromFile(p, AR::CV::AR_IMAGE_FILE_PGM); }, kBuffer},
        {"decimal PGM of 30000 x 30000", "c.pgm", bytesOf("P2\n30000 30000\n255\n1 2 3\n"),
         [](const std::string& p) { return loadFromFile(p, AR::CV::AR_IMAGE_FILE_PGM); }, kBuffer},
        {"NV21 PPM of 30000 x 30000", "d.ppm", bytesOf("P6\n30000 30000\nNV21\n"),
         [](const std::string& p) { return loadFromFile(p, AR::CV::AR_IMAGE_FILE_PPM); },
         "Could not get the buffer of the image"},
        {"RGBA PNG of 30000 x 30000 (3.6 GB)", "e.png", pngDeclaring(30000, 30000, 1),
         [](const std::string& p) {
             AR::CV::Image<AR::CV::Pixel32> image;
             return ImageIO::readRGBA32Image(Path(p.c_str()), image);
         },
         kHeader},
        {"RGBA PNG from memory", "f.png", pngDeclaring(30000, 30000, 1),
         [](const std::string& p) { return loadFromFile(p, AR::CV::AR_IMAGE_FILE_PNG); }, kBuffer},
        {"JPEG of 65500 x 65500", "g.jpg", jpegDeclaring(65500, 65500, false), grey, kHeader},
        {"progressive JPEG of 65500 x 65500", "h.jpg", jpegDeclaring(65500, 65500, true),
         [](const std::string& p) { return loadFromFile(p, AR::CV::AR_IMAGE_FILE_JPEG); }, kBuffer},
        {"ZT of 4096 x 4096 with one depth", "i.zt", zt,
         [](const std::string& p) {
             AR::CV::Image<float> image;
             return ImageIO::readZT(Path(p.c_str()), image);
         },
         ""},
        {"PFM of 4096 x 4096 with one sample", "j.pfm", bytesOf("Pf\n4096 4096\n-1.0\nabcd"),
         [](const std::string& p) {
             AR::CV::Image<float> image;
             float scale = 0.0f;
             return ImageIO::readPFM(Path(p.c_str()), image, scale);
         },
         ""},
    };
    VkTest::TempDir dir;
    for (const Case& c : cases) {
        ASSERT_FALSE(c.bytes.empty()) << c.name;
        const std::string path = dir.path(c.fileName);
        ASSERT_TRUE(VkTest::TempDir::write(path, std::string(c.bytes.begin(), c.bytes.end()))) << c.name;
        VkTest::LogCapture capture;
        bool read = true;
        const size_t largest = largestAllocation([&] { read = c.read(path); });
        EXPECT_FALSE(read) << c.name;
        // Reading the file into memory is the largest allocation there may be.
        EXPECT_LT(largest, size_t(64 * 1024)) << c.name;
        if (c.error.empty()) {
            EXPECT_EQ(0, capture.count("ERROR")) << c.name;
        } else {
            EXPECT_EQ(1, capture.count("ERROR: " + c.error)) << c.name;
        }
    }
    // The same PNG and JPEG headers read from memory.
    VkTest::LogCapture capture;
    const std::vector<uint8_t> png = pngDeclaring(30000, 30000, 1);
    const std::vector<uint8_t> jpeg = jpegDeclaring(65500, 65500, true);
    EXPECT_LT(largestAllocation([&] { EXPECT_FALSE(loadFromMemory(png, AR::CV::AR_IMAGE_FILE_PNG)); }),
              size_t(64 * 1024));
    EXPECT_LT(largestAllocation([&] { EXPECT_FALSE(loadFromMemory(jpeg, AR::CV::AR_IMAGE_FILE_JPEG)); }),
              size_t(64 * 1024));
    EXPECT_EQ(2, capture.count("ERROR: " + kBuffer));
}

// Files whose data is all there still load, including the largest ones a few
// bytes allow: a PGM with one byte more than needed and a decimal PGM whose
// values are one digit apart.
TEST(ImageFileSizeLimit, CompleteFilesStillLoad) {
    VkTest::TempDir dir;
    ASSERT_TRUE(VkTest::TempDir::write(dir.path("a.pgm"), std::string("P5\n3 2\n255\n") + "abcdef\n"));
    AR::CV::Image8 image;
    ASSERT_TRUE(ImageIO::readPGM(Path(dir.path("a.pgm").c_str()), image));
    EXPECT_EQ('f', image.pixels()[5]);
    ASSERT_TRUE(VkTest::TempDir::write(dir.path("b.pgm"), "P2\n3 2\n255\n1 2 3 4 5 6"));
    EXPECT_TRUE(loadFromFile(dir.path("b.pgm"), AR::CV::AR_IMAGE_FILE_PGM));
    ASSERT_TRUE(VkTest::TempDir::write(dir.path("c.pgm"), "P2\n3 2\n255\n1 2 3 4 56"));
    VkTest::LogCapture capture;
    EXPECT_FALSE(loadFromFile(dir.path("c.pgm"), AR::CV::AR_IMAGE_FILE_PGM));
    EXPECT_EQ(1, capture.count("Image Loading - Could not get the buffer of the image"));
    // A real 16x16 JPEG and a PNG whose stream holds what it declares.
    const std::vector<uint8_t> jpeg = jpegDeclaring(16, 16, false);
    EXPECT_TRUE(loadFromMemory(jpeg, AR::CV::AR_IMAGE_FILE_JPEG));
    const std::vector<uint8_t> png = pngDeclaring(10, 49, 49);
    EXPECT_TRUE(loadFromMemory(png, AR::CV::AR_IMAGE_FILE_PNG));
}

// A small file may describe a huge image within deflate's ratio: whatever the
// file, an image above the pixel bound (64 megapixels unless set) is refused
// before its pixels are allocated, with the size and the bound named.
TEST(ImageFileSizeLimit, PixelBoundRefusesDeclaredSizesAboveIt) {
    ASSERT_EQ(uint64_t(8192) * 8192, AR::CV::AR_IMAGE_DEFAULT_MAX_PIXELS);
    ASSERT_EQ(AR::CV::AR_IMAGE_DEFAULT_MAX_PIXELS, AR::CV::arImageGetMaxPixels());
    // 100,000 x 100,000 RGBA with all its rows: 40 GB of pixels in about 39 MB
    // would pass the deflate ratio; one row is enough to show the header is refused.
    const std::vector<uint8_t> huge = pngDeclaring(100000, 100000, 1);
    {
        VkTest::LogCapture capture;
        ARImageBuffer header{};
        EXPECT_NE(0, AR::CV::arImageLoadFromBuffer(&header, huge.data(), huge.size(), AR::CV::AR_IMAGE_FILE_PNG, true,
                                                   16, true));
        // Measured where the sanitizer runtime's hook is there (0 elsewhere).
        hooksInstalled();
        const size_t largest =
            largestAllocation([&] { EXPECT_FALSE(loadFromMemory(huge, AR::CV::AR_IMAGE_FILE_PNG)); });
        EXPECT_LT(largest, size_t(64 * 1024));
        EXPECT_EQ(2, capture.count("ERROR: Image Loading - 100000 x 100000 pixels exceed the bound of 67108864 pixels"));
    }
    // A caller that needs other sizes sets the bound: 16 x 16 fits 256 pixels,
    // 17 x 16 and a 17 x 16 PGM and JPEG do not.
    VkTest::TempDir dir;
    ASSERT_TRUE(VkTest::TempDir::write(dir.path("a.pgm"), "P5\n17 16\n255\n" + std::string(17 * 16, 'x')));
    const std::vector<uint8_t> jpeg = jpegDeclaring(16, 16, false);
    AR::CV::arImageSetMaxPixels(256);
    struct Case {
        const char* name;
        bool loads;
        std::function<bool()> read;
        const char* error;
    };
    const Case cases[] = {
        {"PNG 16 x 16", true, [] { return loadFromMemory(pngDeclaring(16, 16, 16), AR::CV::AR_IMAGE_FILE_PNG); }, ""},
        {"PNG 17 x 16", false, [] { return loadFromMemory(pngDeclaring(17, 16, 16), AR::CV::AR_IMAGE_FILE_PNG); },
         "ERROR: Image Loading - 17 x 16 pixels exceed the bound of 256 pixels"},
        {"JPEG 16 x 16", true, [&] { return loadFromMemory(jpeg, AR::CV::AR_IMAGE_FILE_JPEG); }, ""},
        {"JPEG 17 x 16", false,
         [] { return loadFromMemory(jpegDeclaring(17, 16, false), AR::CV::AR_IMAGE_FILE_JPEG); },
         "ERROR: Image Loading - 17 x 16 pixels exceed the bound of 256 pixels"},
        {"PGM 17 x 16", false, [&] { return loadFromFile(dir.path("a.pgm"), AR::CV::AR_IMAGE_FILE_PGM); },
         "ERROR: Image Loading - 17 x 16 pixels exceed the bound of 256 pixels"},
    };
    for (const Case& c : cases) {
        VkTest::LogCapture capture;
        EXPECT_EQ(c.loads, c.read()) << c.name;
        if (*c.error) {
            EXPECT_EQ(1, capture.count(c.error)) << c.name;
        } else {
            EXPECT_EQ(0, capture.count("ERROR")) << c.name;
        }
    }
    AR::CV::arImageSetMaxPixels(AR::CV::AR_IMAGE_DEFAULT_MAX_PIXELS);
    VkTest::LogCapture capture;
    EXPECT_TRUE(loadFromFile(dir.path("a.pgm"), AR::CV::AR_IMAGE_FILE_PGM));
}
