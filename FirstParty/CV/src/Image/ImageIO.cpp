/*
 * Reads and writes images as PGM, PNG, JPEG, BMP, PFM and a raw depth format, with conversions
 * between depth, grey and colour pixels. Most readers work in two passes: a header-only load lets
 * them check the format, the image is allocated to the exact size, and a second load brings the
 * pixels. The depth and PFM code instead handles its own headers and byte order through small
 * holders that release the file on return. Failure is reported as false, and a reader that fails
 * after allocation leaves the image already reallocated.
 */
#include "AR/CV/Image/ImageIO.h"

#include "AR/CV/Image/ImageFile.h"
#include "AR/Common/FileSystem.h"
#include "AR/Common/InFile.h"
#include "AR/Common/LogError.h"
#include "AR/Common/OutFile.h"
#include "ImageFileSupport.h"
#include "PnmWriter.h"
#include "arFile.h"
#include "arMemory.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace AR {
namespace CV {

namespace {

using Common::FileSystem;
using imagefile::logImageError;
using Common::InFile;
using Common::OutFile;
using Common::Path;

constexpr uint32_t AR_IMAGE_FORMAT_RGB565 = Common::PIXEL_FORMAT_RGB565;
// "wb" through the platform file layer.
constexpr uint32_t kWriteBinary = AR_FILE_WRITE | AR_FILE_CREATE | AR_FILE_TRUNCATE | AR_FILE_BINARY;
// The depth formats keep sides a 16-bit field holds and the reader accepts.
constexpr int kMaxZTSide = 4096;

// The record borrows the character pointer of the path, so it must not outlive that path.
ARFilePath filePath(const Path& path) {
    ARFilePath p;
    p.path = path.getFull().c_str();
    p.location = nullptr;
    return p;
}

// Rows are found by bufferSize(), the allocated width in pixels, because it may exceed the visible
// width in size(). The offset is computed as ptrdiff_t, which keeps large images from overflowing
// int.
template <class T>
const T* row(const Image<T>& image, int y) {
    return image.pixels() + ptrdiff_t(y) * image.bufferSize().getItem(0);
}
template <class T>
T* row(Image<T>& image, int y) {
    return image.pixels() + ptrdiff_t(y) * image.bufferSize().getItem(0);
}

// Owns the opened file for one scope. f is null when the open failed and write() uses it
// unchecked, so callers test f first. A short write counts as failure.
struct OutFileHolder {
    explicit OutFileHolder(const Path& path) : f(FileSystem::getInstance()->openFileForWriting(path, Common::FILE_OPEN_CREATE)) {}
    ~OutFileHolder() { OutFile::destroy(f); }
    OutFileHolder(const OutFileHolder&) = delete;
    OutFileHolder& operator=(const OutFileHolder&) = delete;
    bool write(const void* src, unsigned int count) { return f->write(src, count) == int(count); }
    OutFile* f;
};

// Same contract as OutFileHolder: test f before read(), which is true only when the full count
// arrived.
struct InFileHolder {
    explicit InFileHolder(const Path& path) : f(FileSystem::getInstance()->openFileForReading(path, 0, 0)) {}
    ~InFileHolder() { InFile::destroy(f); }
    InFileHolder(const InFileHolder&) = delete;
    InFileHolder& operator=(const InFileHolder&) = delete;
    bool read(void* dst, unsigned int count) { return f->read(dst, count) == count; }
    InFile* f;
};

// The range tests must come before the cast, because converting an out-of-range float to an
// integer is undefined. Fractions are cut, so 254.9 gives 254; NaN becomes 255 and negative values
// 0.
uint8_t saturate8(float v) {
    if (std::isnan(v) || v >= 255.0f) return 255;
    return v > 0.0f ? uint8_t(v) : 0;
}

uint16_t saturate16(float v) {
    if (std::isnan(v) || v >= 65535.0f) return 65535;
    return v > 0.0f ? uint16_t(v) : 0;
}

// toValue maps a depth to a grey level before saturation. The grey copy is packed without row
// padding, which is why the stride handed to writeGreyPGM is w.
template <class F>
bool writeDepthPGM(const Image<float>& depth, const Path& path, F toValue) {
    const int w = depth.size().getItem(0);
    const int h = depth.size().getItem(1);
    if (w <= 0 || h <= 0 || !depth.pixels()) return false;
    std::vector<uint8_t> grey;
    grey.resize(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const float* src = row(depth, y);
        for (int x = 0; x < w; ++x) grey[size_t(y) * size_t(w) + size_t(x)] = saturate8(toValue(src[x]));
    }
    return writeGreyPGM(path, grey.data(), w, h, w);
}

// Turns the host's order into the file's and back: 1.0f is 0x3F800000 and becomes 0x0000803F,
// which a little-endian machine stores as 3F 80 00 00.
uint32_t reverseBytes(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// memcpy takes the bit pattern without breaking the aliasing rules, which a pointer cast would do.
uint32_t floatBits(float f) {
    uint32_t v;
    memcpy(&v, &f, 4);
    return v;
}

float bitsFloat(uint32_t v) {
    float f;
    memcpy(&f, &v, 4);
    return f;
}

template <class T, class F>
bool writeZTImpl(const Path& path, const Image<T>& image, F toFloat) {
    const int w = image.size().getItem(0);
    const int h = image.size().getItem(1);
    // Refused before the file is touched: the reader would not take it back.
    if (w <= 0 || h <= 0 || w > kMaxZTSide || h > kMaxZTSide || !image.pixels()) return false;
    OutFileHolder out(path);
    if (!out.f) return false;
    // Width and height go high byte first: 640 is stored as 2, 128 and readZTImpl rebuilds 2 * 256
    // + 128. The reader refuses a file whose first byte is not 8.
    const uint8_t header[8] = {8, 0, uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 8), uint8_t(h), 0, 0};
    if (!out.write(header, 8)) return false;
    std::vector<uint32_t> block(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const T* src = row(image, y);
        // Rows are stored bottom up: image row 0 lands in the last row of the block, and
        // readZTImpl mirrors it back with h - 1 - k.
        uint32_t* dst = block.data() + size_t(h - 1 - y) * size_t(w);
        for (int x = 0; x < w; ++x) dst[x] = reverseBytes(floatBits(toFloat(src[x])));
    }
    for (int y = 0; y < h; ++y) {
        if (!out.write(block.data() + size_t(y) * size_t(w), unsigned(w) * 4u)) return false;
    }
    return true;
}

template <class T, class F>
bool readZTImpl(const Path& path, Image<T>& image, F fromFloat) {
    InFileHolder in(path);
    if (!in.f) return false;
    uint8_t header[8];
    if (!in.read(header, 8) || header[0] != 8) return false;
    const int w = header[2] * 256 + header[3];
    const int h = header[4] * 256 + header[5];
    // The side limit also keeps the byte count below within 32 bits: 4096 * 4096 * 4 + 8 =
    // 67108872.
    if (w > kMaxZTSide || h > kMaxZTSide || w * h == 0) return false;
    // The depths the header declares must be in the file before room is made for them.
    if (in.f->getSize() < 8u + 4u * unsigned(w) * unsigned(h)) return false;
    std::vector<uint32_t> block(size_t(w) * size_t(h));
    // The image is first touched here, so a bad header or a short file leaves the caller's pixels
    // as they were.
    if (!image.allocPixels(PixelPos(w, h), PixelPos(w, h), Common::MEMORY_ALIGNMENT_16)) return false;
    if (!in.read(block.data(), unsigned(block.size() * 4u))) return false;
    for (int k = 0; k < h; ++k) {
        T* dst = row(image, h - 1 - k);
        const uint32_t* src = block.data() + size_t(k) * size_t(w);
        for (int x = 0; x < w; ++x) dst[x] = fromFloat(bitsFloat(reverseBytes(src[x])));
    }
    return true;
}

// The loop stops at the end of the shorter string, and the last comparison is true only if both
// ended: "jpe" against "jpeg" compares 0 with 'g'. The casts matter because tolower is undefined
// for negative char values.
bool equalsNoCase(const Common::String& a, const char* b) {
    const char* s = a.c_str();
    size_t i = 0;
    for (; s[i] && b[i]; ++i) {
        if (tolower(static_cast<unsigned char>(s[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return s[i] == b[i];
}

// 0 for extensions that name no image type.
ARenum typeFromExtension(const Path& path) {
    Common::String ext;
    path.getExtension(ext);
    if (equalsNoCase(ext, "jpg") || equalsNoCase(ext, "jpeg")) return AR_IMAGE_FILE_JPEG;
    if (equalsNoCase(ext, "png")) return AR_IMAGE_FILE_PNG;
    if (equalsNoCase(ext, "pgm")) return AR_IMAGE_FILE_PGM;
    return 0;
}

// A PGM shorter than the pixels its header declares (one byte each at the least)
// is refused before room is made for them; the loader then counts exactly.
bool pixelsFitFile(const Path& path, ARenum type, const ARImageBuffer& header) {
    if (type != AR_IMAGE_FILE_PGM) return true;
    InFileHolder in(path);
    if (in.f && in.f->getSize() >= header.bufferSize) return true;
    logImageError("Image Loading - Could not get the buffer of the image\n");
    return false;
}

// Header-only load of the file at path.
bool loadHeader(const Path& path, ARenum type, ARImageBuffer& header) {
    const ARFilePath p = filePath(path);
    header = ARImageBuffer();
    // Alignment 1 asks for packed rows, and the callers size their own memory from the stride and
    // byte count returned here. The length check must come second, as it needs the bufferSize the
    // header load filled in.
    return arImageLoadFromFile(&header, &p, type, false, 1, true) == 0 && pixelsFitFile(path, type, header);
}

// Loads the file's pixels into the image, whose buffer must hold them tightly.
template <class T>
bool loadInto(const Path& path, ARenum type, Image<T>& image, uint32_t bytes) {
    // The image's record is copied and its byte count replaced by the one from the header, so the
    // loader works with the size the file announced.
    ARImageBuffer buffer = image.getImageBuffer();
    buffer.bufferSize = bytes;
    const ARFilePath p = filePath(path);
    return arImageLoadFromFile(&buffer, &p, type, false, 1, false) == 0;
}

// Loads the file's pixels into a temporary block of `bytes` (tightly packed).
bool loadBlock(const Path& path, ARenum type, std::vector<uint8_t>& block, uint32_t bytes) {
    // An empty vector may have a null data(), so at least one byte is reserved while bufferSize
    // still states the true count.
    block.resize(bytes ? bytes : 1u);
    ARImageBuffer buffer = ARImageBuffer();
    buffer.data = block.data();
    buffer.bufferSize = bytes;
    const ARFilePath p = filePath(path);
    return arImageLoadFromFile(&buffer, &p, type, false, 1, false) == 0;
}

template <class T>
bool allocExact(Image<T>& image, const ARImageBuffer& header) {
    const PixelPos size(header.imgInfo.size.x, header.imgInfo.size.y);
    return image.allocPixels(size, size, Common::MEMORY_ALIGNMENT_16);
}

// Accepts only files already in the wanted format; nothing is converted. Format and stride are
// tested before allocation, so a mismatch leaves the image alone. The stride test proves that rows
// are packed: with 3-byte pixels, a width of 640 must come with a stride of 1920.
template <class T>
bool readTyped(const Path& path, Image<T>& image, uint32_t format) {
    const ARenum type = typeFromExtension(path);
    if (type == 0) return false;
    ARImageBuffer header;
    if (!loadHeader(path, type, header) || header.imgInfo.format != format) return false;
    if (header.stride != uint32_t(header.imgInfo.size.x) * sizeof(T)) return false;
    if (!allocExact(image, header)) return false;
    return loadInto(path, type, image, header.bufferSize);
}

}  // namespace

bool ImageIO::readPGM(const Path& path, Image8& image) {
    const ARFilePath p = filePath(path);
    // A missing file returns false without an error line here, while a file that exists but has an
    // unreadable header is logged.
    if (!arFileExists(&p)) return false;
    ARImageBuffer header = ARImageBuffer();
    if (!_ar_image_loadPGMHeaderOnly(&header, p.path)) {
        logImageError("Image Loading - Could not get the header of the image\n");
        return false;
    }
    if (header.imgInfo.format != Common::PIXEL_FORMAT_GRAYSCALE) return false;
    if (!pixelsFitFile(path, AR_IMAGE_FILE_PGM, header)) return false;
    if (!allocExact(image, header)) return false;
    ARImageBuffer buffer = image.getImageBuffer();
    if (!buffer.data && header.bufferSize > 0) {
        logImageError("NULL output buffer passed when no allocate requested\n");
        return false;
    }
    if (!_ar_image_loadPGM(&buffer, p.path, false, 16)) {
        logImageError("Image Loading - Could not get the buffer of the image\n");
        return false;
    }
    return true;
}

bool ImageIO::writePGM(const Path& path, const Image8& image, bool) {
    const int w = image.size().getItem(0);
    const int h = image.size().getItem(1);
    // Only an image with a real area needs pixels; an empty one goes on to writeGreyPGM whatever
    // its pointer is.
    if ((w > 0 && h > 0) && !image.pixels()) return false;
    return writeGreyPGM(path, image.pixels(), w, h, image.bufferSize().getItem(0));
}

bool ImageIO::writePGM(const Path& path, const Image24& image, bool) {
    const int w = image.size().getItem(0);
    const int h = image.size().getItem(1);
    Image8 grey;
    // A failed copy fails the save before the file is touched.
    if (!grey.allocPixels(image.size(), image.size(), Common::MEMORY_ALIGNMENT_16)) return false;
    for (int y = 0; y < h; ++y) {
        const Pixel24* src = row(image, y);
        uint8_t* dst = row(grey, y);
        // Integer luminance: the weights 2, 5 and 1 add up to 8, which the shift by 3 divides out.
        // White stays 255 (2040 >> 3), and pure red gives 510 >> 3 = 63.
        for (int x = 0; x < w; ++x) dst[x] = uint8_t((2 * src[x].r + 5 * src[x].g + src[x].b) >> 3);
    }
    return writePGM(path, grey, false);
}

namespace {

template <class T>
bool savePNG(const Path& path, const Image<T>& image) {
    const ARFilePath p = filePath(path);
    if (!_ar_image_savePNG(&image.getImageBuffer(), &p)) {
        logImageError("Image Saving - Could not save the PNG image\n");
        return false;
    }
    return true;
}

template <class T>
bool saveJPG(const Path& path, const Image<T>& image, int quality) {
    const ARFilePath p = filePath(path);
    if (!_ar_image_saveJPEG(&image.getImageBuffer(), &p, int8_t(quality))) {
        logImageError("Image Saving - Could not save the JPEG image\n");
        return false;
    }
    return true;
}

// The extension is not consulted: whatever its name, the file is parsed as PNG. It is read once
// whole for the header and again by loadInto for the pixels.
template <class T>
bool readPNGImpl(const Path& path, Image<T>& image, uint32_t format) {
    ARuchar* bytes = nullptr;
    ARuint64 size = 0;
    const Common::String& full = path.getFull();
    if (_ar_image_loadImageIntoBuffer(full.c_str(), bytes, size) != 0) return false;
    ARImageBuffer header = ARImageBuffer();
    const bool ok = _ar_image_loadPNGHeaderOnly(&header, bytes, size);
    // Freed before ok is tested, so that a failed header parse releases the bytes too.
    arMemoryFree(bytes);
    if (!ok) {
        logImageError("Image Loading - Could not get the header of the image\n");
        return false;
    }
    if (header.imgInfo.format != format) return false;
    if (!allocExact(image, header)) return false;
    return loadInto(path, AR_IMAGE_FILE_PNG, image, header.bufferSize);
}

}  // namespace

bool ImageIO::writePNG(const Path& path, const Image8& image) { return savePNG(path, image); }

bool ImageIO::writePNG(const Path& path, const Image16& nImage) {
    // An Image16 may be tagged as RGB565 colour or as 16-bit grey, and the tag must not be RGB565
    // here. Callers set it beforehand, as writeDepthImageToPNG16 does.
    AR_ASSERT(nImage.getImageBuffer().imgInfo.format != AR_IMAGE_FORMAT_RGB565);
    return savePNG(path, nImage);
}

bool ImageIO::writePNG(const Path& path, const Image24& image) { return savePNG(path, image); }

bool ImageIO::readPNG(const Path& path, Image8& image) {
    return readPNGImpl(path, image, Common::PIXEL_FORMAT_GRAYSCALE);
}

bool ImageIO::readPNG(const Path& path, Image16& image) { return readPNGImpl(path, image, AR_IMAGE_FORMAT_GRAY16); }

bool ImageIO::writeJPG(const Path& path, const Image24& image, int quality) { return saveJPG(path, image, quality); }
bool ImageIO::writeJPG(const Path& path, const Image16& image, int quality) { return saveJPG(path, image, quality); }
bool ImageIO::writeJPG(const Path& path, const Image8& image, int quality) { return saveJPG(path, image, quality); }

bool ImageIO::writeBMP(const Path& path, const Image16& image, bool as24Bit) {
    ARFilePath info;
    Path::TYPE type;
    if (!FileSystem::createFilePathInfo(path, info, type)) return false;
    FILE* f = arFileOpen(&info, kWriteBinary);
    // Released before the null test, so that a failed open gives it back too.
    FileSystem::deleteFilePathInfo(info);
    if (!f) return false;
    const uint32_t w = uint32_t(image.size().getItem(0) > 0 ? image.size().getItem(0) : 0);
    const uint32_t h = uint32_t(image.size().getItem(1) > 0 ? image.size().getItem(1) : 0);
    // BMP rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes, rounded to 16, at 24
    // bits, and 10 bytes, rounded to 12, at 16 bits.
    const uint32_t rowSize = ((as24Bit ? w * 3u : w * 2u) + 3u) & ~3u;
    // 54 is the 14-byte file header plus the 40-byte info header; the 16-bit form adds three
    // 4-byte colour masks, hence 66.
    const uint32_t headerSize = as24Bit ? 54u : 66u;
    uint8_t header[66] = {0};
    // Stores the lowest byte first whatever the host's byte order, as BMP headers are
    // little-endian.
    auto put32 = [&header](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) header[at + i] = uint8_t(v >> (8 * i));
    };
    header[0] = 'B';
    header[1] = 'M';
    put32(2, headerSize + rowSize * h);
    put32(10, headerSize);
    put32(14, 40);
    put32(18, w);
    // A positive height means that rows run bottom up, which the row loop matches by starting at h
    // - 1.
    put32(22, h);
    header[26] = 1;
    header[28] = as24Bit ? 24 : 16;
    // Compression 3 (BI_BITFIELDS) makes readers use the masks at 54, 58 and 62; without them a
    // 16-bit BMP is taken as 5-5-5.
    put32(30, as24Bit ? 0u : 3u);
    put32(34, rowSize * h);
    if (!as24Bit) {
        put32(54, 0xF800);
        put32(58, 0x07E0);
        put32(62, 0x001F);
    }
    bool ok = arFileWrite(f, header, 1, headerSize) == int(headerSize);
    // The padding bytes at the end keep the zeros set here, because the pixel loop does not reach
    // them.
    std::vector<uint8_t> line(rowSize, 0);
    for (uint32_t k = 0; ok && k < h; ++k) {
        const uint16_t* src = row(image, int(h - 1 - k));
        for (uint32_t x = 0; x < w; ++x) {
            const uint16_t v = src[x];
            if (as24Bit) {
                // 24-bit BMP pixels are stored blue, green, red, so the low five bits of the
                // RGB565 value come first: pure blue 0x001F gives 248, 0, 0.
                line[3 * x] = uint8_t((v << 3) & 0xFF);
                line[3 * x + 1] = uint8_t((v >> 3) & 0xFC);
                line[3 * x + 2] = uint8_t((v >> 8) & 0xF8);
            } else {
                line[2 * x] = uint8_t(v);
                line[2 * x + 1] = uint8_t(v >> 8);
            }
        }
        ok = rowSize == 0 || arFileWrite(f, line.data(), 1, rowSize) == int(rowSize);
    }
    // The platform layer flushes every write and only logs a failed flush: the
    // stream's error flag tells.
    ok = ok && ferror(f) == 0;
    // Closing has its own statement because ok && arFileClose(f) would skip the close after a
    // failed write and leak the stream.
    const bool closed = arFileClose(f) == 0;
    return ok && closed;
}

bool ImageIO::writeZT(const Path& path, const Image<float>& image) {
    return writeZTImpl(path, image, [](float v) { return v; });
}

bool ImageIO::writeZT(const Path& path, const Image16& image) {
    // Integers count as thousandths: 1500 is stored as 1.5, and the Image16 form of readZT
    // multiplies by 1000 again.
    return writeZTImpl(path, image, [](uint16_t v) { return float(v) * 0.001f; });
}

bool ImageIO::readZT(const Path& path, Image<float>& image) {
    return readZTImpl(path, image, [](float f) { return f; });
}

bool ImageIO::readZT(const Path& path, Image16& image) {
    return readZTImpl(path, image, [](float f) {
        // NaN fails the negated test below and becomes 0, like negative depths. The cast to
        // uint64_t is defined only below 2^64, about 1.84e19, so huge values and infinity turn
        // into 0 before it. A depth of 70.0 gives 70000 and is stored as 70000 - 65536 = 4464.
        const float v = std::trunc(f * 1000.0f);
        if (!(v > 0.0f)) return uint16_t(0);
        // Larger values keep their low 16 bits.
        return uint16_t(uint64_t(v < 1.8e19f ? v : 0.0f) & 0xFFFFu);
    });
}

bool ImageIO::writeDepthImageToPGM(const Image<float>& depth, float scale, const Path& path) {
    return writeDepthPGM(depth, path, [scale](float d) { return d * scale; });
}

bool ImageIO::writeNegInvDepthImageToPGM(const Image<float>& depth, float scale, const Path& path) {
    // With a positive scale the negative depths are the visible ones: scale 100 and depth -2 give
    // 50, while a depth of 2 gives -50 and saturates to 0.
    return writeDepthPGM(depth, path, [scale](float d) { return -scale / d; });
}

bool ImageIO::writeDepthImageToPNG16(const Image<float>& depth, float scale, const Path& path) {
    Image16 out;
    if (!out.allocPixels(depth.size(), depth.size(), Common::MEMORY_ALIGNMENT_16)) return false;
    out.setFormat(Common::PIXEL_FORMAT(AR_IMAGE_FORMAT_GRAY16));
    for (int y = 0; y < depth.size().getItem(1); ++y) {
        const float* src = row(depth, y);
        uint16_t* dst = row(out, y);
        // Depths out of range clamp here instead of wrapping as in readZT: at scale 1000, 1.5
        // becomes 1500 and 70.0 becomes 65535.
        for (int x = 0; x < depth.size().getItem(0); ++x) dst[x] = saturate16(src[x] * scale);
    }
    return writePNG(path, out);
}

bool ImageIO::writePFM(const Path& path, const Image<float>& image, float scale, int padding) {
    const int w = image.size().getItem(0);
    const int h = image.size().getItem(1);
    OutFileHolder out(path);
    if (!out.f) return false;
    // Padding widens the file, not the image: 638 pixels with padding 2 are announced as 640, and
    // each row ends in two zero samples. Negative padding counts as 0.
    std::vector<float> pad(size_t(padding > 0 ? padding : 0), 0.0f);
    char header[128];
    // A negative scale in a PFM header marks little-endian samples, hence the sign change; the
    // rows are then written just as they lie in memory.
    const int n = snprintf(header, sizeof(header), "Pf\n%d %d\n%f\n", w + int(pad.size()), h, double(-scale));
    if (n <= 0 || !out.write(header, unsigned(n))) return false;
    // PFM stores the bottom row first, and readPFM walks the rows in the same order.
    for (int y = h - 1; y >= 0; --y) {
        if (w > 0 && !out.write(row(image, y), unsigned(w) * 4u)) return false;
        if (!pad.empty() && !out.write(pad.data(), unsigned(pad.size()) * 4u)) return false;
    }
    return true;
}

namespace {

// At most 62 characters, up to '\n' or the end of the file.
bool readPFMLine(InFile* f, char* line) {
    // Callers pass 64-byte arrays, which hold the 62 characters and the terminator. At the end of
    // the file the result is an empty or partial string and still true; readPFM notices when it
    // parses the text.
    int n = 0;
    char c;
    while (n < 62 && f->read(&c, 1) == 1 && c != '\n') line[n++] = c;
    line[n] = '\0';
    return true;
}

}  // namespace

bool ImageIO::readPFM(const Path& path, Image<float>& image, float& scale) {
    InFileHolder in(path);
    if (!in.f) return false;
    char l1[64], l2[64], l3[64];
    readPFMLine(in.f, l1);
    readPFMLine(in.f, l2);
    readPFMLine(in.f, l3);
    scale = 0.0f;
    if (strcmp(l1, "Pf") != 0) return false;
    int w = 0, h = 0;
    if (sscanf(l2, "%d %d", &w, &h) != 2 || sscanf(l3, "%f", &scale) != 1) return false;
    // The 64-bit product cannot overflow, and the limit of 16777216 pixels (4096 * 4096) keeps the
    // byte counts below within 32 bits.
    if (w < 1 || h < 1 || int64_t(w) * int64_t(h) > 16777216) return false;
    // The samples the header declares must be in the file before room is made for them.
    const uint64_t samples = uint64_t(w) * uint64_t(h) * 4u;
    // The position is now just past the three header lines. A 640 x 480 image needs 640 * 480 * 4
    // = 1228800 more bytes.
    if (uint64_t(in.f->getSize()) < uint64_t(in.f->getPosition()) + samples) return false;
    if (!image.allocPixels(PixelPos(w, h), PixelPos(w, h), Common::MEMORY_ALIGNMENT_16)) return false;
    for (int y = h - 1; y >= 0; --y) {
        if (!in.read(row(image, y), unsigned(w) * 4u)) return false;
    }
    // The sign carries the byte order, so it has to be tested before fabs drops it. A scale that
    // is not negative marks big-endian samples, which are swapped in place once all rows are in.
    if (scale >= 0.0f) {
        for (int y = 0; y < h; ++y) {
            float* r = row(image, y);
            for (int x = 0; x < w; ++x) r[x] = bitsFloat(reverseBytes(floatBits(r[x])));
        }
    }
    scale = std::fabs(scale);
    return true;
}

// Takes files that are already grey; colour files return false, unlike in
// readImageConvertToLuminance. Anything but PGM is read into memory once and decoded twice from
// that block, first for the header and then for the pixels.
bool ImageIO::readLuminanceImage(const Path& path, Image8& image) {
    const ARenum type = typeFromExtension(path);
    if (type == AR_IMAGE_FILE_PGM) return readPGM(path, image);
    if (type == 0) return false;
    InFileHolder in(path);
    if (!in.f) return false;
    const unsigned int size = in.f->getSize();
    // The smart pointer holds the block until return, since both decodes read from it. An empty
    // file still asks for one byte.
    Common::SmartPtr<Common::MemoryBlock> block(Common::MemoryBlock::create(size ? size : 1u, Common::MEMORY_ALIGNMENT_16));
    if (!block.get() || !block->getData() || !in.read(block->getData(), size)) return false;
    ARImageBuffer header = ARImageBuffer();
    if (arImageLoadFromBuffer(&header, block->getData(), size, type, false, 1, true) != 0) return false;
    if (header.imgInfo.format != Common::PIXEL_FORMAT_GRAYSCALE ||
        header.stride != uint32_t(header.imgInfo.size.x))
        return false;
    if (!allocExact(image, header)) return false;
    ARImageBuffer buffer = image.getImageBuffer();
    buffer.bufferSize = header.bufferSize;
    return arImageLoadFromBuffer(&buffer, block->getData(), size, type, false, 1, false) == 0;
}

bool ImageIO::readRGB24Image(const Path& path, Image24& image) {
    return readTyped(path, image, Common::PIXEL_FORMAT_RGB888);
}

bool ImageIO::readRGBA32Image(const Path& path, Image<Pixel32>& image) {
    return readTyped(path, image, Common::PIXEL_FORMAT_RGB8888);
}

namespace {

// Reads a file into an image of pixel type T: files of the image's own format
// directly, the others through convert(source pixel, its bytes). componentsOf
// gives the bytes per pixel of the formats convert takes, 0 for the rest.
template <class T, class COMPONENTS, class CONVERT>
bool readConverted(const Path& path, Image<T>& image, uint32_t ownFormat, COMPONENTS componentsOf, CONVERT convert) {
    const ARenum type = typeFromExtension(path);
    if (type == 0) return false;
    ARImageBuffer header;
    if (!loadHeader(path, type, header)) return false;
    const uint32_t format = header.imgInfo.format;
    // A file in the image's own format needs no temporary block: readTyped checks the header again
    // and loads straight into the image.
    if (format == ownFormat) return readTyped(path, image, format);
    const int components = componentsOf(format);
    if (components == 0) return false;
    const int w = header.imgInfo.size.x;
    const int h = header.imgInfo.size.y;
    // The loop below steps through the block at w * components bytes per row, so any other stride
    // must be refused here.
    if (header.stride != uint32_t(w * components)) return false;
    std::vector<uint8_t> block;
    if (!loadBlock(path, type, block, header.bufferSize)) return false;
    // Allocated only after the pixels are loaded, so a failed decode leaves the image unchanged.
    if (!allocExact(image, header)) return false;
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = block.data() + size_t(y) * size_t(w) * size_t(components);
        T* dst = row(image, y);
        for (int x = 0; x < w; ++x) dst[x] = convert(src + x * components, components);
    }
    return true;
}

}  // namespace

bool ImageIO::readImageConvertToLuminance(const Path& path, Image8& image) {
    return readConverted(
        path, image, Common::PIXEL_FORMAT_GRAYSCALE,
        [](uint32_t format) {
            // 0 makes readConverted refuse the format, as happens for RGB565.
            return format == Common::PIXEL_FORMAT_RGB888 ? 3 : format == Common::PIXEL_FORMAT_RGB8888 ? 4 : 0;
        },
        [](const uint8_t* p, int components) {
            const int wg = components == 3 ? 5 : 4;
            return uint8_t((2 * p[0] + wg * p[1] + p[2]) >> 3);
        });
}

bool ImageIO::readImageConvertToRGB24(const Path& path, Image24& image) {
    return readConverted(
        path, image, Common::PIXEL_FORMAT_RGB888,
        [](uint32_t format) {
            return format == Common::PIXEL_FORMAT_GRAYSCALE ? 1 : format == Common::PIXEL_FORMAT_RGB8888 ? 4 : 0;
        },
        [](const uint8_t* p, int components) {
            // Grey is repeated in the three channels; the fourth byte of an RGB8888 pixel is
            // dropped.
            return components == 1 ? Pixel24{p[0], p[0], p[0]} : Pixel24{p[0], p[1], p[2]};
        });
}

}  // namespace CV
}  // namespace AR
