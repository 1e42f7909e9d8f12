// PNG files through libpng: decoded from memory, written to a file.
#include "AR/CV/Image/ImageFile.h"

#include "AR/Common/LogError.h"
#include "ImageFileSupport.h"
#include "arMemory.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace AR {
namespace CV {

using namespace imagefile;

namespace {

// A read cursor over the caller's bytes, which must outlive the decode because they are not
// copied.
struct PngSource {
    const ARuchar* bytes;
    ARuint64 size;
    ARuint64 offset;
};

// libpng's read callback. It has no return value to report a short read with, so running out of
// data goes through png_error, which jumps to the loader's setjmp.
extern "C" void _arReadPNG(png_structp png, png_bytep out, png_size_t count) {
    PngSource* src = static_cast<PngSource*>(png_get_io_ptr(png));
    // Subtracting what is consumed, rather than adding count to offset, cannot overflow for a
    // large count.
    const ARuint64 left = src->offset < src->size ? src->size - src->offset : 0;
    // A short source is a truncated file: libpng must not decode stale bytes.
    if (left < count) png_error(png, "Image Loading - PNG data ends early");
    memcpy(out, src->bytes + src->offset, count);
    src->offset += count;
}

// A palette is handled first because its bit depth describes the indexes, not the colours. Grey
// with alpha, grey below 8 bits and 16-bit colour come out as UNKNOWN; the loaders store that
// value and do not fail because of it.
uint32_t formatFromPng(int colorType, int bitDepth, bool hasTransparency) {
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        // Palettes are expanded to colour (with alpha when transparency is given).
        return hasTransparency ? Common::PIXEL_FORMAT_RGB8888 : Common::PIXEL_FORMAT_RGB888;
    }
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth == 8) return Common::PIXEL_FORMAT_GRAYSCALE;
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth == 16) return AR_IMAGE_FORMAT_GRAY16;
    if (colorType == PNG_COLOR_TYPE_RGB && bitDepth == 8) return Common::PIXEL_FORMAT_RGB888;
    if (colorType == PNG_COLOR_TYPE_RGBA && bitDepth == 8) return Common::PIXEL_FORMAT_RGB8888;
    return Common::PIXEL_FORMAT_UNKNOWN;
}

// Frees whatever startPngRead managed to create, on each way out of a loader. It must be declared
// before setjmp, so that the return after a jump still runs the destructor.
struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

struct PngHeaderInfo {
    png_uint_32 width;
    png_uint_32 height;
    int colorType;
    int bitDepth;
    bool transparency;
};

// Runs under the caller's setjmp.
void readPngInfo(PngReader& r, PngHeaderInfo& h) {
    png_read_info(r.png, r.info);
    h.width = png_get_image_width(r.png, r.info);
    h.height = png_get_image_height(r.png, r.info);
    h.colorType = png_get_color_type(r.png, r.info);
    h.bitDepth = png_get_bit_depth(r.png, r.info);
    // Transparency changes the result for palettes alone; a transparent colour key in a grey or
    // RGB file is not turned into alpha.
    h.transparency = png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0;
}

// Deflate expands a stream at most 1032 times: pixel data beyond that many times
// the file's bytes cannot be in it, so its size is not to be allocated.
constexpr uint64_t kMaxInflateRatio = 1032;

// Runs under the caller's setjmp, after readPngInfo.
bool pngDataCanHold(const PngReader& r, const PngHeaderInfo& h, ARuint64 size) {
    // Counts channels as stored in the file, so this must run before png_read_update_info applies
    // the palette expansion. 1000x1000 at 24 bits is 3000000 bytes, which needs a file of at least
    // 2907 bytes.
    const uint64_t bitsPerPixel = uint64_t(png_get_channels(r.png, r.info)) * uint64_t(h.bitDepth);
    const uint64_t pixelBytes = (uint64_t(h.width) * h.height * bitsPerPixel + 7) / 8;
    return size <= 0xFFFFFFFFull && pixelBytes <= kMaxInflateRatio * size;
}

// The bytes of one decoded row after the transforms the loader applies.
uint64_t pngRowBytes(const PngHeaderInfo& h, png_size_t rowBytes) {
    // The header-only path sets up no transforms, so libpng still reports packed indexes. A
    // palette row of 100 pixels at 4 bits is 50 bytes there, but 300 once expanded to RGB.
    if (h.colorType == PNG_COLOR_TYPE_PALETTE) return uint64_t(h.width) * (h.transparency ? 4u : 3u);
    return rowBytes;
}

// Tests the 8 signature bytes before creating anything. If a later step fails, the half-filled
// reader is cleaned up by its destructor.
bool startPngRead(PngReader& r, const ARuchar* bytes, ARuint64 size) {
    if (!bytes || size < 8 || png_sig_cmp(const_cast<png_bytep>(bytes), 0, 8) != 0) return false;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!r.png) return false;
    r.info = png_create_info_struct(r.png);
    return r.info != nullptr;
}

}  // namespace

bool _ar_image_loadPNGHeaderOnly(ARImageBuffer* buffer, const ARuchar* bytes, ARuint64 size) {
    if (!buffer) return false;
    PngReader r;
    if (!startPngRead(r, bytes, size)) return false;
    PngSource src{bytes, size, 8};
    // The jump buffer lives inside the png struct, so setjmp can be called only once startPngRead
    // has succeeded.
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_set_read_fn(r.png, &src, _arReadPNG);
    // The signature was already checked, so libpng is told to skip it; this has to agree with the
    // starting offset of 8 in src.
    png_set_sig_bytes(r.png, 8);
    PngHeaderInfo h;
    readPngInfo(r, h);
    if (!withinPixelBound(h.width, h.height) || !pngDataCanHold(r, h, size)) return false;
    const uint64_t rows = pngRowBytes(h, png_get_rowbytes(r.png, r.info));
    const uint64_t total = rows * h.height;
    // The width and height limits keep the casts to int32_t below from turning negative.
    if (!fitsBufferSize(total) || h.width > 0x7FFFFFFFu || h.height > 0x7FFFFFFFu) return false;
    buffer->imgInfo.size.x = int32_t(h.width);
    buffer->imgInfo.size.y = int32_t(h.height);
    buffer->imgInfo.format = Common::PIXEL_FORMAT(formatFromPng(h.colorType, h.bitDepth, h.transparency));
    buffer->stride = uint32_t(rows);
    buffer->bufferSize = uint32_t(total);
    return true;
}

// Decodes into a block of its own even when the caller supplies the memory, and copies the pixels
// over at the end. A corrupt file therefore leaves the caller's pixels and fields untouched.
bool _ar_image_loadPNG(ARImageBuffer* buffer, const ARuchar* bytes, ARuint64 size, ARboolean allocate,
                       ARenum alignment) {
    if (!buffer || (allocate && !validAlignment(alignment))) return false;
    PngReader r;
    if (!startPngRead(r, bytes, size)) return false;
    PngSource src{bytes, size, 8};
    // Both pointers change after setjmp and are read by its handler, so the pointers themselves
    // are volatile.
    uint8_t* volatile pixels = nullptr;
    png_bytep* volatile rowPointers = nullptr;
    if (setjmp(png_jmpbuf(r.png))) {
        if (pixels) arMemoryFreeAligned(pixels);
        delete[] rowPointers;
        return false;
    }
    png_set_read_fn(r.png, &src, _arReadPNG);
    png_set_sig_bytes(r.png, 8);
    PngHeaderInfo h;
    readPngInfo(r, h);
    if (!withinPixelBound(h.width, h.height) || !pngDataCanHold(r, h, size)) return false;
    // This and the palette transforms must be registered before png_read_update_info, which works
    // out the row size from them.
    png_set_interlace_handling(r.png);
    if (h.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(r.png);
        if (h.transparency) png_set_tRNS_to_alpha(r.png);
    }
    png_read_update_info(r.png, r.info);
    // PNG stores 16-bit samples high byte first, and the swap leaves them low byte first: 0x1234
    // becomes 34 12 in memory. It does not change the row size.
    if (h.bitDepth == 16) png_set_swap(r.png);
    const uint64_t rows = png_get_rowbytes(r.png, r.info);
    const uint64_t total = rows * h.height;
    if (h.height == 0 || !fitsBufferSize(total) || h.width > 0x7FFFFFFFu || h.height > 0x7FFFFFFFu) return false;
    // Without allocation the caller's bufferSize is the capacity and must cover the expanded
    // image.
    if (!allocate && (!buffer->data || buffer->bufferSize < total)) return false;
    pixels = static_cast<uint8_t*>(arMemoryAllocAligned(uint32_t(total), allocate ? alignment : 16u));
    if (!pixels) return false;
    rowPointers = new png_bytep[h.height];
    // libpng fills the image through one pointer per row. The rows lie back to back, so the stride
    // stored below equals the row size.
    for (png_uint_32 y = 0; y < h.height; ++y) rowPointers[y] = pixels + uint64_t(y) * rows;
    png_read_image(r.png, rowPointers);
    // Reads the chunks after the pixels and can still raise an error, so the buffer is not filled
    // in before it returns.
    png_read_end(r.png, nullptr);
    delete[] rowPointers;
    rowPointers = nullptr;
    buffer->imgInfo.size.x = int32_t(h.width);
    buffer->imgInfo.size.y = int32_t(h.height);
    buffer->imgInfo.format = Common::PIXEL_FORMAT(formatFromPng(h.colorType, h.bitDepth, h.transparency));
    buffer->stride = uint32_t(rows);
    buffer->bufferSize = uint32_t(total);
    // With allocate the block passes to the caller; otherwise it is temporary and is freed after
    // the copy.
    if (allocate) {
        buffer->data = pixels;
    } else {
        memcpy(buffer->data, pixels, total);
        arMemoryFreeAligned(pixels);
    }
    return true;
}

// Writes grey at 8 or 16 bits and RGB at 8 bits. RGB565 is expanded to RGB888 first, which is why
// its sourceBytes is 2 while 3 bytes per pixel are written.
bool _ar_image_savePNG(const ARImageBuffer* buffer, const ARFilePath* path) {
    if (!buffer || !path) return false;
    const uint32_t format = buffer->imgInfo.format;
    int colorType;
    int depth;
    int sourceBytes;
    switch (format) {
        case Common::PIXEL_FORMAT_GRAYSCALE: colorType = PNG_COLOR_TYPE_GRAY; depth = 8; sourceBytes = 1; break;
        case AR_IMAGE_FORMAT_GRAY16:
        case AR_IMAGE_FORMAT_GRAY16_B: colorType = PNG_COLOR_TYPE_GRAY; depth = 16; sourceBytes = 2; break;
        case Common::PIXEL_FORMAT_RGB888: colorType = PNG_COLOR_TYPE_RGB; depth = 8; sourceBytes = 3; break;
        case Common::PIXEL_FORMAT_RGB565: colorType = PNG_COLOR_TYPE_RGB; depth = 8; sourceBytes = 2; break;
        default: {
            const int number_of_channels = 0;
            // The condition is constantly false, so an unsupported format trips the assertion; the
            // return covers builds in which that does not stop the program.
            AR_ASSERT(number_of_channels != 0);
            return false;
        }
    }
    const int width = buffer->imgInfo.size.x;
    const int height = buffer->imgInfo.size.y;
    if (!bufferHolds(buffer, uint64_t(width) * uint64_t(sourceBytes))) return false;
    if (uint64_t(height) > 1073741823ull) {
        logImageError("Image is too tall to process in memory");
        return false;
    }
    File file(path->path, File::WRITE);
    if (!file.get()) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    const bool expand = format == Common::PIXEL_FORMAT_RGB565;
    // Both vectors are built before setjmp so that the error return still destroys them, and they
    // are not resized later, which keeps the row pointers valid.
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    // Holds the whole image, not one row, because png_write_image takes all row pointers at once:
    // 640x480 needs 921600 bytes.
    std::vector<uint8_t> expanded(expand ? size_t(width) * 3u * size_t(height) : 0u);
    const uint8_t* data = static_cast<const uint8_t*>(buffer->data);
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = data + uint64_t(y) * buffer->stride;
        if (expand) {
            uint8_t* dst = expanded.data() + size_t(y) * size_t(width) * 3u;
            convertJpegRow(src, dst, width, Common::PIXEL_FORMAT_RGB565);
            rows[size_t(y)] = dst;
        } else {
            // The cast drops const for libpng's signature; libpng applies its transforms to its
            // own copy of a row, so the source is not changed.
            rows[size_t(y)] = const_cast<png_bytep>(src);
        }
    }
    // An error in the writing below lands here and can leave an incomplete file at the path.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), depth, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Turns low-byte-first samples into PNG's order. It must follow png_write_info: libpng takes
    // the bit depth from the written header, and earlier the call would have no effect.
    if (depth == 16) png_set_swap(png);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // The png struct holds the file handle without owning it, so it is destroyed first. The close
    // decides the result, so data that could not be flushed counts as a failure.
    return file.close();
}

}  // namespace CV
}  // namespace AR
