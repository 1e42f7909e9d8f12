// PGM and PPM files: grey and NV21 images, binary or as decimal text.
#include "AR/CV/Image/ImageFile.h"

#include "AR/Common/LogError.h"
#include "ImageFileSupport.h"
#include "PnmWriter.h"
#include "arMemory.h"

#include <cstdio>
#include <cstring>

namespace AR {
namespace CV {

using namespace imagefile;

namespace {

// Includes the terminating zero, so a line holds 127 characters.
constexpr int kLineCapacity = 128;

// One header line without its '\n'; at most 127 characters (a longer line
// continues in the next call). False at the end of the file with nothing read.
bool readHeaderLine(FILE* f, char* line, bool stripComments) {
    int n = 0;
    bool inComment = false;
    bool any = false;
    for (;;) {
        // Tested before reading, so the character after a full line stays in the file for the next
        // call.
        if (n == kLineCapacity - 1) break;
        const int c = fgetc(f);
        if (c == EOF) break;
        any = true;
        if (c == '\n') break;
        // Drops everything from the hash to the end of the line, and dropped characters do not
        // count towards the limit. "255 # max" becomes "255 ", and a line holding just a comment
        // comes back empty with true.
        if (stripComments && c == '#') inComment = true;
        if (inComment) continue;
        line[n++] = char(c);
    }
    line[n] = '\0';
    return any;
}

// What the header parsers hand to the loader. bytes is the number of one-byte samples, NV21 chroma
// included; in a text file the same samples take more room than that.
struct PnmHeader {
    int width = -1;
    int height = -1;
    bool binary = true;
    bool nv21 = false;
    uint32_t bytes = 0;
};

// Zero is allowed. The largest product, 100000 * 100000, does not fit in 32 bits, so the byte
// counts are computed in 64.
bool sizeInRange(int w, int h) { return w >= 0 && w <= 100000 && h >= 0 && h <= 100000; }

// Bytes between the read position and the end of the file; the position stays.
uint64_t bytesLeft(FILE* f) {
    int64_t position = -1;
    int64_t end = -1;
    // A position that cannot be found out counts as nothing left, so an image with pixels is then
    // refused as truncated.
    if (arFileGetPosition(f, &position) != 0 || arFileSetPosition(f, 0, SEEK_END) != 0) return 0;
    arFileGetPosition(f, &end);
    arFileSetPosition(f, position, SEEK_SET);
    return end > position ? uint64_t(end - position) : 0;
}

// The pixels a header declares must be in the file before anything is allocated
// for them: binary samples byte for byte, decimal ones at least a digit each with
// one separator between two.
bool pixelsArePresent(FILE* f, const PnmHeader& header) {
    const uint64_t left = bytesLeft(f);
    if (header.binary) return left >= header.bytes;
    // Three samples need at least "1 2 3", which is 2 * 3 - 1 = 5 bytes. Zero is handled apart
    // because 2 * 0 - 1 would wrap to a huge value.
    return header.bytes == 0 || left >= 2 * uint64_t(header.bytes) - 1;
}

// Expects the magic, then optional comments, the size and the maximum value on separate lines. On
// success the file stands at the first pixel, where loadPnmPixels goes on.
bool readPGMHeaderFrom(FILE* f, PnmHeader& header) {
    char line[kLineCapacity];
    if (!readHeaderLine(f, line, true)) return false;
    if (line[0] != 'P' || (line[1] != '5' && line[1] != '2')) return false;
    header.binary = line[1] == '5';
    bool found = false;
    // Comments are kept here, unlike on the other lines, because a "# NV21" comment is what marks
    // the image as NV21 rather than grey.
    while (readHeaderLine(f, line, false)) {
        if (strncmp(line, "# NV21", 6) == 0) header.nv21 = true;
        if (line[0] == '\0' || line[0] == '#') continue;
        found = true;
        break;
    }
    if (!found) return false;
    if (sscanf(line, "%d %d", &header.width, &header.height) != 2) return false;
    // The range test comes first, as casting a negative size to uint64_t would give a huge number.
    if (!sizeInRange(header.width, header.height) || !withinPixelBound(uint64_t(header.width), uint64_t(header.height)))
        return false;
    // The maximum of 255 goes with samples of one byte, which is how the pixels are read.
    if (!readHeaderLine(f, line, true) || strncmp(line, "255", 3) != 0) return false;
    uint64_t n = uint64_t(header.width) * uint64_t(header.height);
    // The chroma plane adds half the luminance size: 4x4 gives 16 + 8 = 24 bytes.
    if (header.nv21) n += n / 2;
    if (!fitsBufferSize(n)) return false;
    header.bytes = uint32_t(n);
    return true;
}

// Like the PGM parser, but the line after the size must read NV21 in place of a maximum value. A
// pixmap with the usual 255 there is refused, so colour files written by _ar_image_savePPM as
// RGB888 or RGB565 are not read back.
bool readPPMHeaderFrom(FILE* f, PnmHeader& header) {
    char line[kLineCapacity];
    if (!readHeaderLine(f, line, true)) return false;
    if (line[0] != 'P' || (line[1] != '6' && line[1] != '3')) return false;
    header.binary = line[1] == '6';
    bool found = false;
    while (readHeaderLine(f, line, true)) {
        if (line[0] == '\0') continue;
        found = true;
        break;
    }
    if (!found) return false;
    if (sscanf(line, "%d %d", &header.width, &header.height) != 2) return false;
    if (!sizeInRange(header.width, header.height) || !withinPixelBound(uint64_t(header.width), uint64_t(header.height)))
        return false;
    if (!readHeaderLine(f, line, true) || strncmp(line, "NV21", 4) != 0) return false;
    uint64_t n = uint64_t(header.width) * uint64_t(header.height);
    n += n / 2;
    if (!fitsBufferSize(n)) return false;
    header.nv21 = true;
    header.bytes = uint32_t(n);
    return true;
}

// For NV21 the height is that of the image, without the chroma rows; those appear in bufferSize
// alone. The stride equals the width since the file has no row padding.
void storeHeader(ARImageBuffer* buffer, const PnmHeader& header) {
    buffer->imgInfo.size.x = header.width;
    buffer->imgInfo.size.y = header.height;
    buffer->imgInfo.format = header.nv21 ? Common::PIXEL_FORMAT_NV21 : Common::PIXEL_FORMAT_GRAYSCALE;
    buffer->stride = uint32_t(header.width);
    buffer->bufferSize = header.bytes;
}

// Decimal values separated by any non-digit characters, one byte each.
bool readTextPixels(FILE* f, uint8_t* out, uint32_t count) {
    // c holds one character of lookahead: the one that ended a number is the first one tested as a
    // separator for the next.
    uint32_t n = 0;
    int c = fgetc(f);
    while (n < count) {
        while (c != EOF && (c < '0' || c > '9')) c = fgetc(f);
        if (c == EOF) return false;
        uint32_t value = 0;
        while (c >= '0' && c <= '9') {
            value = value * 10u + uint32_t(c - '0');
            c = fgetc(f);
        }
        // Keeps the low 8 bits, so 300 is stored as 44.
        out[n++] = uint8_t(value);
    }
    return true;
}

// Shared by both formats and called right after the header was parsed. The buffer's fields are
// changed only once the pixels have been read in full.
bool loadPnmPixels(ARImageBuffer* buffer, FILE* f, const PnmHeader& header, ARboolean allocate, ARenum alignment) {
    const int64_t numPixels = header.bytes;
    uint8_t* target = nullptr;
    bool own = false;
    if (!pixelsArePresent(f, header)) return false;
    if (allocate) {
        if (!validAlignment(alignment)) return false;
        // An image without pixels still gets one byte, so null can stand for a failed allocation.
        target = static_cast<uint8_t*>(arMemoryAllocAligned(numPixels ? uint32_t(numPixels) : 1u, alignment));
        if (!target) return false;
        own = true;
    } else {
        // The checks compare the record's fields as plain numbers.
        struct BufferView {
            struct {
                struct {
                    int64_t x;
                } size;
            } imgInfo;
            int64_t stride;
            int64_t bufferSize;
        };
        const BufferView view{{{buffer->imgInfo.size.x}}, buffer->stride, buffer->bufferSize};
        const BufferView* imageBuffer = &view;
        // The pixels are written as one unbroken run, so a caller's buffer must have no row
        // padding. The caller sets width, stride and bufferSize before the call.
        AR_ASSERT(allocate || imageBuffer->imgInfo.size.x == imageBuffer->stride);
        AR_ASSERT(imageBuffer->bufferSize >= numPixels);
        // Only a caller buffer large enough is written.
        if (!buffer->data || int64_t(buffer->bufferSize) < numPixels) return false;
        target = static_cast<uint8_t*>(buffer->data);
    }
    // The text reader counts samples and the binary one bytes; these are the same number because a
    // sample is one byte.
    const bool ok = header.binary ? uint32_t(arFileRead(f, target, 1, uint32_t(numPixels))) == uint32_t(numPixels)
                                  : readTextPixels(f, target, uint32_t(numPixels));
    // The block made here is freed, whereas a caller's memory stays with the caller and may be
    // partly overwritten.
    if (!ok) {
        if (own) arMemoryFreeAligned(target);
        return false;
    }
    storeHeader(buffer, header);
    buffer->data = target;
    return true;
}

}  // namespace

// Does not test that the pixels are in the file, so a truncated file can pass here and still fail
// in the full load.
bool _ar_image_loadPGMHeaderOnly(ARImageBuffer* buffer, const ARchar* path) {
    File file(path, File::READ);
    if (!file.get() || !buffer) return false;
    PnmHeader header;
    if (!readPGMHeaderFrom(file.get(), header)) return false;
    storeHeader(buffer, header);
    return true;
}

bool _ar_image_loadPGM(ARImageBuffer* buffer, const ARchar* path, ARboolean allocate, ARenum alignment) {
    File file(path, File::READ);
    if (!file.get() || !buffer) return false;
    PnmHeader header;
    if (!readPGMHeaderFrom(file.get(), header)) return false;
    return loadPnmPixels(buffer, file.get(), header, allocate, alignment);
}

bool _ar_image_loadPPMHeaderOnly(ARImageBuffer* buffer, const ARFilePath* path) {
    if (!path || !buffer) return false;
    File file(path->path, File::READ);
    if (!file.get()) return false;
    PnmHeader header;
    if (!readPPMHeaderFrom(file.get(), header)) return false;
    storeHeader(buffer, header);
    return true;
}

// The result is NV21, the one layout the PPM header parser accepts.
bool _ar_image_loadPPM(ARImageBuffer* buffer, const ARFilePath* path, ARboolean allocate, ARenum alignment) {
    if (!path || !buffer) return false;
    File file(path->path, File::READ);
    if (!file.get()) return false;
    PnmHeader header;
    if (!readPPMHeaderFrom(file.get(), header)) return false;
    return loadPnmPixels(buffer, file.get(), header, allocate, alignment);
}

namespace {

// The buffer's rows at its stride under the header; an unopened file is logged.
bool saveRows(const ARFilePath* path, const char* header, const ARImageBuffer* b, uint64_t rowBytes, int rows) {
    // Writes rowBytes of each row while stepping by the stride, which leaves padding out of the
    // file. Failures other than an unopened file return false without a message here.
    const PnmWrite result = writePnm(*path, header, static_cast<const uint8_t*>(b->data), rowBytes, rows, b->stride);
    if (result == PnmWrite::NOT_OPENED) logImageError("Can't write to %s\n", path->path ? path->path : "");
    return result == PnmWrite::WRITTEN;
}

// NV21: the full-size luminance plane and the half-size chroma plane, both at
// the buffer's stride.
bool nv21Rows(const ARImageBuffer* b, int& rows) {
    const int h = b->imgInfo.size.y;
    // Height 480 gives 480 + 240 = 720 rows, each as wide as the luminance. rows is set even when
    // the function returns false, so callers must check the result first.
    rows = h + h / 2;
    if (b->imgInfo.size.x <= 0 || h <= 0 || !b->data || b->stride < uint32_t(b->imgInfo.size.x)) return false;
    // The last row needs its width and not a full stride: 640x480 at stride 704 takes 704 * 719 +
    // 640 = 506816 bytes.
    return uint64_t(b->stride) * uint64_t(rows - 1) + uint64_t(b->imgInfo.size.x) <= b->bufferSize;
}

}  // namespace

// Grey is written as a plain PGM, and NV21 as one with extra rows below the picture.
bool _ar_image_savePGM(const ARImageBuffer* buffer, const ARFilePath* path) {
    if (!buffer || !path) return false;
    const uint32_t format = buffer->imgInfo.format;
    const int width = buffer->imgInfo.size.x;
    int rows = buffer->imgInfo.size.y;
    // Only one byte per pixel fits the header.
    if (format == Common::PIXEL_FORMAT_NV21) {
        if (!nv21Rows(buffer, rows)) return false;
    } else if (format == Common::PIXEL_FORMAT_GRAYSCALE) {
        if (!bufferHolds(buffer, uint64_t(width))) return false;
    } else {
        return false;
    }
    char header[128];
    // The format comment has to come before the size line, because the PGM parser stops looking
    // for "# NV21" once it has found the size. The height printed is the image's, 480 for
    // instance, although 720 rows follow for NV21.
    std::snprintf(header, sizeof(header), "P5\n# %s\n# Created by Talvena::PL\n%d %d\n255\n",
                  format == Common::PIXEL_FORMAT_NV21 ? "NV21" : "Grayscale", width, buffer->imgInfo.size.y);
    return saveRows(path, header, buffer, uint64_t(width), rows);
}

// The last header line holds 255 for RGB888, which makes an ordinary PPM. For RGB565 and NV21 it
// holds the format's name instead, so those files suit readers that know these words.
bool _ar_image_savePPM(const ARImageBuffer* buffer, const ARFilePath* path) {
    if (!buffer || !path) return false;
    const uint32_t format = buffer->imgInfo.format;
    const int width = buffer->imgInfo.size.x;
    const char* last;
    // A negative width becomes 0 here, since casting it directly would give a huge row size.
    uint64_t rowBytes = uint64_t(width > 0 ? width : 0);
    int rows = buffer->imgInfo.size.y;
    bool fits;
    if (format == Common::PIXEL_FORMAT_RGB888) {
        last = "255";
        rowBytes *= 3;
        fits = bufferHolds(buffer, rowBytes);
    } else if (format == Common::PIXEL_FORMAT_RGB565) {
        last = "RGB565";
        rowBytes *= 2;
        fits = bufferHolds(buffer, rowBytes);
    } else if (format == Common::PIXEL_FORMAT_NV21) {
        last = "NV21";
        // NV21 keeps one byte per column in both planes, so rowBytes stays at the width and rows
        // grows by half.
        fits = nv21Rows(buffer, rows);
    } else {
        logImageError("Can't write to %s, unsupported format\n", path->path ? path->path : "");
        return false;
    }
    if (!fits) return false;
    char header[128];
    std::snprintf(header, sizeof(header), "P6\n# Created by Talvena::PL\n%d %d\n%s\n", width, buffer->imgInfo.size.y,
                  last);
    return saveRows(path, header, buffer, rowBytes, rows);
}

}  // namespace CV
}  // namespace AR
