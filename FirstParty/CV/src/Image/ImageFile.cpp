#include "AR/CV/Image/ImageFile.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "arMemory.h"

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace AR {
namespace CV {

namespace {

using Common::Logger;

void logImageError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logImageError(const char* format, ...) {
    Logger& logger = Logger::getInstance();
    if (logger.getLevel() == Logger::LEVEL_OFF) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    logger.log2(Logger::LEVEL_ERROR, text);
}

bool validAlignment(ARenum alignment) {
    switch (alignment) {
        case 1: case 2: case 4: case 8: case 16: case 32: case 64: case 128: case 256: return true;
        default: return false;
    }
}

// Byte counts beyond 32 bits cannot be described by a buffer record.
bool fitsBufferSize(uint64_t bytes) { return bytes <= 0xFFFFFFFFull; }

class File {
public:
    File(const char* path, const char* mode) : f(path ? fopen(path, mode) : nullptr) {}
    ~File() { if (f) fclose(f); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    FILE* get() const { return f; }
    // Closes now; false when buffered bytes could not be written.
    bool close() {
        const bool ok = f && fclose(f) == 0;
        f = nullptr;
        return ok;
    }

private:
    FILE* f;
};

constexpr int kLineCapacity = 128;

// One header line without its '\n'; at most 127 characters (a longer line
// continues in the next call). False at the end of the file with nothing read.
bool readHeaderLine(FILE* f, char* line, bool stripComments) {
    int n = 0;
    bool inComment = false;
    bool any = false;
    for (;;) {
        if (n == kLineCapacity - 1) break;
        const int c = fgetc(f);
        if (c == EOF) break;
        any = true;
        if (c == '\n') break;
        if (stripComments && c == '#') inComment = true;
        if (inComment) continue;
        line[n++] = char(c);
    }
    line[n] = '\0';
    return any;
}

struct PnmHeader {
    int width = -1;
    int height = -1;
    bool binary = true;
    bool nv21 = false;
    uint32_t bytes = 0;
};

bool sizeInRange(int w, int h) { return w >= 0 && w <= 100000 && h >= 0 && h <= 100000; }

// Bytes between the read position and the end of the file; the position stays.
uint64_t bytesLeft(FILE* f) {
    const long position = ftell(f);
    if (position < 0 || fseek(f, 0, SEEK_END) != 0) return 0;
    const long end = ftell(f);
    fseek(f, position, SEEK_SET);
    return end > position ? uint64_t(end - position) : 0;
}

// The pixels a header declares must be in the file before anything is allocated
// for them: binary samples byte for byte, decimal ones at least a digit each with
// one separator between two.
bool pixelsArePresent(FILE* f, const PnmHeader& header) {
    const uint64_t left = bytesLeft(f);
    if (header.binary) return left >= header.bytes;
    return header.bytes == 0 || left >= 2 * uint64_t(header.bytes) - 1;
}

bool readPGMHeaderFrom(FILE* f, PnmHeader& header) {
    char line[kLineCapacity];
    if (!readHeaderLine(f, line, true)) return false;
    if (line[0] != 'P' || (line[1] != '5' && line[1] != '2')) return false;
    header.binary = line[1] == '5';
    bool found = false;
    while (readHeaderLine(f, line, false)) {
        if (strncmp(line, "# NV21", 6) == 0) header.nv21 = true;
        if (line[0] == '\0' || line[0] == '#') continue;
        found = true;
        break;
    }
    if (!found) return false;
    if (sscanf(line, "%d %d", &header.width, &header.height) != 2) return false;
    if (!sizeInRange(header.width, header.height)) return false;
    if (!readHeaderLine(f, line, true) || strncmp(line, "255", 3) != 0) return false;
    uint64_t n = uint64_t(header.width) * uint64_t(header.height);
    if (header.nv21) n += n / 2;
    if (!fitsBufferSize(n)) return false;
    header.bytes = uint32_t(n);
    return true;
}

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
    if (!sizeInRange(header.width, header.height)) return false;
    if (!readHeaderLine(f, line, true) || strncmp(line, "NV21", 4) != 0) return false;
    uint64_t n = uint64_t(header.width) * uint64_t(header.height);
    n += n / 2;
    if (!fitsBufferSize(n)) return false;
    header.nv21 = true;
    header.bytes = uint32_t(n);
    return true;
}

void storeHeader(ARImageBuffer* buffer, const PnmHeader& header) {
    buffer->imgInfo.size.x = header.width;
    buffer->imgInfo.size.y = header.height;
    buffer->imgInfo.format = header.nv21 ? Common::PIXEL_FORMAT_NV21 : Common::PIXEL_FORMAT_GRAYSCALE;
    buffer->stride = uint32_t(header.width);
    buffer->bufferSize = header.bytes;
}

// Decimal values separated by any non-digit characters, one byte each.
bool readTextPixels(FILE* f, uint8_t* out, uint32_t count) {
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
        out[n++] = uint8_t(value);
    }
    return true;
}

bool loadPnmPixels(ARImageBuffer* buffer, FILE* f, const PnmHeader& header, ARboolean allocate, ARenum alignment) {
    const int64_t numPixels = header.bytes;
    uint8_t* target = nullptr;
    bool own = false;
    if (!pixelsArePresent(f, header)) return false;
    if (allocate) {
        if (!validAlignment(alignment)) return false;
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
        AR_ASSERT(allocate || imageBuffer->imgInfo.size.x == imageBuffer->stride);
        AR_ASSERT(imageBuffer->bufferSize >= numPixels);
        // Only a caller buffer large enough is written.
        if (!buffer->data || int64_t(buffer->bufferSize) < numPixels) return false;
        target = static_cast<uint8_t*>(buffer->data);
    }
    const bool ok = header.binary ? fread(target, 1, size_t(numPixels), f) == size_t(numPixels)
                                  : readTextPixels(f, target, uint32_t(numPixels));
    if (!ok) {
        if (own) arMemoryFreeAligned(target);
        return false;
    }
    storeHeader(buffer, header);
    buffer->data = target;
    return true;
}

// ---- PNG ----

struct PngSource {
    const ARuchar* bytes;
    ARuint64 size;
    ARuint64 offset;
};

extern "C" void _arReadPNG(png_structp png, png_bytep out, png_size_t count) {
    PngSource* src = static_cast<PngSource*>(png_get_io_ptr(png));
    const ARuint64 left = src->offset < src->size ? src->size - src->offset : 0;
    // A short source is a truncated file: libpng must not decode stale bytes.
    if (left < count) png_error(png, "Image Loading - PNG data ends early");
    memcpy(out, src->bytes + src->offset, count);
    src->offset += count;
}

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
    h.transparency = png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0;
}

// Deflate expands a stream at most 1032 times: pixel data beyond that many times
// the file's bytes cannot be in it, so its size is not to be allocated.
constexpr uint64_t kMaxInflateRatio = 1032;

// Runs under the caller's setjmp, after readPngInfo.
bool pngDataCanHold(const PngReader& r, const PngHeaderInfo& h, ARuint64 size) {
    const uint64_t bitsPerPixel = uint64_t(png_get_channels(r.png, r.info)) * uint64_t(h.bitDepth);
    const uint64_t pixelBytes = (uint64_t(h.width) * h.height * bitsPerPixel + 7) / 8;
    return size <= 0xFFFFFFFFull && pixelBytes <= kMaxInflateRatio * size;
}

// The bytes of one decoded row after the transforms the loader applies.
uint64_t pngRowBytes(const PngHeaderInfo& h, png_size_t rowBytes) {
    if (h.colorType == PNG_COLOR_TYPE_PALETTE) return uint64_t(h.width) * (h.transparency ? 4u : 3u);
    return rowBytes;
}

bool startPngRead(PngReader& r, const ARuchar* bytes, ARuint64 size) {
    if (!bytes || size < 8 || png_sig_cmp(const_cast<png_bytep>(bytes), 0, 8) != 0) return false;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!r.png) return false;
    r.info = png_create_info_struct(r.png);
    return r.info != nullptr;
}

// ---- JPEG ----

struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

extern "C" void my_error_exit(j_common_ptr cinfo) {
    JpegError* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->output_message)(cinfo);
    longjmp(err->jump, 1);
}

// libjpeg reports truncated or corrupt data as warnings and fills in grey:
// a loader takes them as failures.
extern "C" void jpeg_warning_is_error(j_common_ptr cinfo, int msgLevel) {
    if (msgLevel < 0) (*cinfo->err->error_exit)(cinfo);
}

extern "C" void pelundi_jpeg_output_message(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    logImageError("%s", text);
}

uint32_t formatFromJpeg(J_COLOR_SPACE space) {
    if (space == JCS_GRAYSCALE) return Common::PIXEL_FORMAT_GRAYSCALE;
    if (space == JCS_RGB) return Common::PIXEL_FORMAT_RGB888;
    return Common::PIXEL_FORMAT_UNKNOWN;
}

// Decodes the header; fills the fields (before the format is judged). False
// on a library error, an unknown format or a byte count beyond 32 bits.
// allocate/target: null target = header only.
bool jpegDecode(ARImageBuffer* buffer, const ARuchar* bytes, ARuint64 size, bool headerOnly, ARboolean allocate,
                ARenum alignment) {
    if (!bytes || size == 0 || size > 0xFFFFFFFFull) return false;
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = my_error_exit;
    err.mgr.emit_message = jpeg_warning_is_error;
    uint8_t* volatile own = nullptr;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        if (own) arMemoryFreeAligned(own);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, const_cast<unsigned char*>(bytes), static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    // Every 8x8 block of every component takes at least one bit of the stream (its
    // DC code), so a declared size needs that many bits before any buffer for it
    // (libjpeg's whole-image coefficients of a progressive file included) is made.
    uint64_t blocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c)
        blocks += uint64_t(cinfo.comp_info[c].width_in_blocks) * cinfo.comp_info[c].height_in_blocks;
    if (blocks > 8 * uint64_t(size)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_start_decompress(&cinfo);
    const uint64_t stride = uint64_t(cinfo.output_components) * cinfo.output_width;
    const uint64_t total = stride * cinfo.output_height;
    const uint32_t format = formatFromJpeg(cinfo.out_color_space);
    if (!fitsBufferSize(total)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    buffer->imgInfo.size.x = int32_t(cinfo.output_width);
    buffer->imgInfo.size.y = int32_t(cinfo.output_height);
    buffer->imgInfo.format = Common::PIXEL_FORMAT(format);
    buffer->stride = uint32_t(stride);
    buffer->bufferSize = uint32_t(total);
    if (format == Common::PIXEL_FORMAT_UNKNOWN || headerOnly) {
        jpeg_abort_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        return format != Common::PIXEL_FORMAT_UNKNOWN;
    }
    uint8_t* target;
    if (allocate) {
        own = validAlignment(alignment) ? static_cast<uint8_t*>(arMemoryAllocAligned(uint32_t(total), alignment))
                                        : nullptr;
        if (!own) {
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
        target = own;
    } else {
        target = static_cast<uint8_t*>(buffer->data);
        if (!target) {
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
    }
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                JDIMENSION(stride), 1);
    while (cinfo.output_scanline < cinfo.output_height) {
        const JDIMENSION y = cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, row, 1);
        memcpy(target + uint64_t(y) * stride, row[0], stride);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    buffer->data = target;
    return true;
}

// RGB888 rows for the JPEG encoders; 0 components for formats that cannot be
// compressed meaningfully.
struct JpegInput {
    int components = 0;
    J_COLOR_SPACE space = JCS_UNKNOWN;
    // Bytes a source pixel takes; the row converter reads no further.
    int sourceBytes = 0;
};

void convertJpegRow(const uint8_t* src, uint8_t* dst, int width, uint32_t format) {
    for (int x = 0; x < width; ++x) {
        if (format == Common::PIXEL_FORMAT_RGB565) {
            const uint16_t v = uint16_t(src[2 * x] | (src[2 * x + 1] << 8));
            dst[3 * x] = uint8_t((v >> 8) & 0xF8);
            dst[3 * x + 1] = uint8_t((v >> 3) & 0xFC);
            dst[3 * x + 2] = uint8_t((v << 3) & 0xF8);
        } else {
            dst[3 * x] = src[4 * x];
            dst[3 * x + 1] = src[4 * x + 1];
            dst[3 * x + 2] = src[4 * x + 2];
        }
    }
}

// The buffer holds `rows` rows of `rowBytes` at its stride.
bool bufferHolds(const ARImageBuffer* b, uint64_t rowBytes) {
    if (b->imgInfo.size.x <= 0 || b->imgInfo.size.y <= 0 || !b->data) return false;
    if (b->stride < rowBytes) return false;
    const uint64_t need = uint64_t(b->stride) * uint64_t(b->imgInfo.size.y - 1) + rowBytes;
    return need <= b->bufferSize;
}

// Compresses the buffer; dest set up by the caller through setup(). Returns
// false (never ends the process) on any library error.
template <class Setup>
bool jpegCompress(const ARImageBuffer* buffer, int quality, bool encoderFormats, Setup setup, bool logJump) {
    const uint32_t format = buffer->imgInfo.format;
    JpegInput in;
    if (format == Common::PIXEL_FORMAT_GRAYSCALE) {
        in = {1, JCS_GRAYSCALE, 1};
    } else if (format == Common::PIXEL_FORMAT_RGB888) {
        in = {3, JCS_RGB, 3};
    } else if (encoderFormats && format == Common::PIXEL_FORMAT_RGB8888) {
        in = {3, JCS_RGB, 4};
    } else if (encoderFormats && format == Common::PIXEL_FORMAT_RGB565) {
        in = {3, JCS_RGB, 2};
    } else {
        return false;
    }
    const int width = buffer->imgInfo.size.x;
    if (!bufferHolds(buffer, uint64_t(width) * uint64_t(in.sourceBytes))) return false;
    const bool convert = in.sourceBytes != in.components;
    std::vector<uint8_t> scratch(convert ? size_t(width) * 3u : 0u);

    jpeg_compress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = my_error_exit;
    if (encoderFormats) err.mgr.output_message = pelundi_jpeg_output_message;
    if (setjmp(err.jump)) {
        if (logJump) logImageError("Long jumped out of some trouble!");
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    setup(cinfo);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(buffer->imgInfo.size.y);
    cinfo.input_components = in.components;
    cinfo.in_color_space = in.space;
    jpeg_set_defaults(&cinfo);
    if (encoderFormats) jpeg_default_colorspace(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const uint8_t* data = static_cast<const uint8_t*>(buffer->data);
    while (cinfo.next_scanline < cinfo.image_height) {
        const uint8_t* src = data + uint64_t(cinfo.next_scanline) * buffer->stride;
        JSAMPROW row;
        if (convert) {
            convertJpegRow(src, scratch.data(), width, format);
            row = scratch.data();
        } else {
            row = const_cast<JSAMPROW>(src);
        }
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

int _ar_image_getNumComponentsFromARFormat(uint32_t format) {
    switch (format) {
        case Common::PIXEL_FORMAT_GRAYSCALE: return 1;
        case Common::PIXEL_FORMAT_RGB565: return 3;
        case Common::PIXEL_FORMAT_RGB888: return 3;
        case AR_IMAGE_FORMAT_GRAY16: return 1;
        case AR_IMAGE_FORMAT_GRAY16_B: return 1;
        default: return 0;
    }
}

int _ar_image_getNumBitsFromARFormat(uint32_t format) {
    switch (format) {
        case Common::PIXEL_FORMAT_GRAYSCALE: return 8;
        case Common::PIXEL_FORMAT_RGB565: return 16;
        case Common::PIXEL_FORMAT_RGB888: return 24;
        case AR_IMAGE_FORMAT_GRAY16: return 16;
        case AR_IMAGE_FORMAT_GRAY16_B: return 16;
        default: return 0;
    }
}

ARResult _ar_image_loadImageIntoBuffer(const ARchar* path, ARuchar*& bytes, ARuint64& size) {
    File file(path, "rb");
    if (!file.get()) {
        logImageError("Image Loading - Unable to open file %s\n", path ? path : "");
        return -1;
    }
    if (fseek(file.get(), 0, SEEK_END) != 0) return -1;
    const long length = ftell(file.get());
    if (length < 0 || uint64_t(length) > 0xFFFFFFFFull) return -1;
    rewind(file.get());
    ARuchar* data = static_cast<ARuchar*>(arMemoryAlloc(length > 0 ? uint32_t(length) : 1u));
    if (!data) return -1;
    if (fread(data, 1, size_t(length), file.get()) != size_t(length)) {
        logImageError("Image Loading - Unable to read all of %s", path);
        arMemoryFree(data);
        bytes = nullptr;
        size = 0;
        return -1;
    }
    bytes = data;
    size = ARuint64(length);
    return 0;
}

ARenum detectTypeFromBuffer(const ARuchar* bytes, ARuint64 size) {
    if (!bytes || size < 20) return AR_IMAGE_FILE_DETECT;
    static const ARuchar kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (memcmp(bytes + 6, "JFIF", 4) == 0 || memcmp(bytes + 6, "Exif", 4) == 0 || memcmp(bytes + 6, "Lavc", 4) == 0)
        return AR_IMAGE_FILE_JPEG;
    if (memcmp(bytes, kPng, 8) == 0) return AR_IMAGE_FILE_PNG;
    if (bytes[0] == 'P' && bytes[1] == '5') return AR_IMAGE_FILE_PGM;
    if (bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF && bytes[3] == 0xE1) return AR_IMAGE_FILE_JPEG;
    return AR_IMAGE_FILE_DETECT;
}

ARenum detectTypeFromFile(const ARchar* path) {
    File file(path, "rb");
    if (!file.get()) {
        logImageError("Image Loading - Unable to open file %s", path ? path : "");
        return AR_IMAGE_FILE_DETECT;
    }
    ARuchar b[32];
    if (fread(b, 1, 32, file.get()) != 32) {
        logImageError("Image Loading - Unable to read from file '%s'", path);
        return AR_IMAGE_FILE_DETECT;
    }
    static const ARuchar kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (memcmp(b + 6, "JFIF", 4) == 0 || memcmp(b + 6, "Exif", 4) == 0 || memcmp(b + 6, "Lavc", 4) == 0)
        return AR_IMAGE_FILE_JPEG;
    if (memcmp(b, kPng, 8) == 0) return AR_IMAGE_FILE_PNG;
    if (b[0] == 'P' && (b[1] == '2' || b[1] == '5')) return AR_IMAGE_FILE_PGM;
    if (b[0] == 'P' && b[1] == '6') return AR_IMAGE_FILE_PPM;
    if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF && b[3] == 0xE1) return AR_IMAGE_FILE_JPEG;
    return AR_IMAGE_FILE_DETECT;
}

bool _ar_image_loadPGMHeaderOnly(ARImageBuffer* buffer, const ARchar* path) {
    File file(path, "rb");
    if (!file.get() || !buffer) return false;
    PnmHeader header;
    if (!readPGMHeaderFrom(file.get(), header)) return false;
    storeHeader(buffer, header);
    return true;
}

bool _ar_image_loadPGM(ARImageBuffer* buffer, const ARchar* path, ARboolean allocate, ARenum alignment) {
    File file(path, "rb");
    if (!file.get() || !buffer) return false;
    PnmHeader header;
    if (!readPGMHeaderFrom(file.get(), header)) return false;
    return loadPnmPixels(buffer, file.get(), header, allocate, alignment);
}

bool _ar_image_loadPPMHeaderOnly(ARImageBuffer* buffer, const ARFilePath* path) {
    if (!path || !buffer) return false;
    File file(path->path, "rb");
    if (!file.get()) return false;
    PnmHeader header;
    if (!readPPMHeaderFrom(file.get(), header)) return false;
    storeHeader(buffer, header);
    return true;
}

bool _ar_image_loadPPM(ARImageBuffer* buffer, const ARFilePath* path, ARboolean allocate, ARenum alignment) {
    if (!path || !buffer) return false;
    File file(path->path, "rb");
    if (!file.get()) return false;
    PnmHeader header;
    if (!readPPMHeaderFrom(file.get(), header)) return false;
    return loadPnmPixels(buffer, file.get(), header, allocate, alignment);
}

bool _ar_image_loadPNGHeaderOnly(ARImageBuffer* buffer, const ARuchar* bytes, ARuint64 size) {
    if (!buffer) return false;
    PngReader r;
    if (!startPngRead(r, bytes, size)) return false;
    PngSource src{bytes, size, 8};
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_set_read_fn(r.png, &src, _arReadPNG);
    png_set_sig_bytes(r.png, 8);
    PngHeaderInfo h;
    readPngInfo(r, h);
    if (!pngDataCanHold(r, h, size)) return false;
    const uint64_t rows = pngRowBytes(h, png_get_rowbytes(r.png, r.info));
    const uint64_t total = rows * h.height;
    if (!fitsBufferSize(total) || h.width > 0x7FFFFFFFu || h.height > 0x7FFFFFFFu) return false;
    buffer->imgInfo.size.x = int32_t(h.width);
    buffer->imgInfo.size.y = int32_t(h.height);
    buffer->imgInfo.format = Common::PIXEL_FORMAT(formatFromPng(h.colorType, h.bitDepth, h.transparency));
    buffer->stride = uint32_t(rows);
    buffer->bufferSize = uint32_t(total);
    return true;
}

bool _ar_image_loadPNG(ARImageBuffer* buffer, const ARuchar* bytes, ARuint64 size, ARboolean allocate,
                       ARenum alignment) {
    if (!buffer || (allocate && !validAlignment(alignment))) return false;
    PngReader r;
    if (!startPngRead(r, bytes, size)) return false;
    PngSource src{bytes, size, 8};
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
    if (!pngDataCanHold(r, h, size)) return false;
    png_set_interlace_handling(r.png);
    if (h.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(r.png);
        if (h.transparency) png_set_tRNS_to_alpha(r.png);
    }
    png_read_update_info(r.png, r.info);
    if (h.bitDepth == 16) png_set_swap(r.png);
    const uint64_t rows = png_get_rowbytes(r.png, r.info);
    const uint64_t total = rows * h.height;
    if (h.height == 0 || !fitsBufferSize(total) || h.width > 0x7FFFFFFFu || h.height > 0x7FFFFFFFu) return false;
    if (!allocate && (!buffer->data || buffer->bufferSize < total)) return false;
    pixels = static_cast<uint8_t*>(arMemoryAllocAligned(uint32_t(total), allocate ? alignment : 16u));
    if (!pixels) return false;
    rowPointers = new png_bytep[h.height];
    for (png_uint_32 y = 0; y < h.height; ++y) rowPointers[y] = pixels + uint64_t(y) * rows;
    png_read_image(r.png, rowPointers);
    png_read_end(r.png, nullptr);
    delete[] rowPointers;
    rowPointers = nullptr;
    buffer->imgInfo.size.x = int32_t(h.width);
    buffer->imgInfo.size.y = int32_t(h.height);
    buffer->imgInfo.format = Common::PIXEL_FORMAT(formatFromPng(h.colorType, h.bitDepth, h.transparency));
    buffer->stride = uint32_t(rows);
    buffer->bufferSize = uint32_t(total);
    if (allocate) {
        buffer->data = pixels;
    } else {
        memcpy(buffer->data, pixels, total);
        arMemoryFreeAligned(pixels);
    }
    return true;
}

bool _ar_image_loadJPEGHeaderOnly(ARImageBuffer* buffer, const ARuchar* bytes, ARuint64 size) {
    return buffer && jpegDecode(buffer, bytes, size, true, false, 1);
}

bool _ar_image_loadJPEG(ARImageBuffer* buffer, const ARuchar* bytes, ARuint64 size, ARboolean allocate,
                        ARenum alignment) {
    if (!buffer) return false;
    if (!allocate) {
        // The caller's block must hold what the header says.
        ARImageBuffer header = *buffer;
        if (!jpegDecode(&header, bytes, size, true, false, 1)) return false;
        if (!buffer->data || buffer->bufferSize < header.bufferSize) return false;
    }
    return jpegDecode(buffer, bytes, size, false, allocate, alignment);
}

namespace {

// Writes height rows of rowBytes bytes from the buffer at its stride.
bool writeRows(FILE* f, const ARImageBuffer* b, uint64_t rowBytes, int rows) {
    const uint8_t* data = static_cast<const uint8_t*>(b->data);
    for (int y = 0; y < rows; ++y) {
        if (fwrite(data + uint64_t(y) * b->stride, 1, size_t(rowBytes), f) != rowBytes) return false;
    }
    return true;
}

// NV21: the full-size luminance plane and the half-size chroma plane, both at
// the buffer's stride.
bool nv21Rows(const ARImageBuffer* b, int& rows) {
    const int h = b->imgInfo.size.y;
    rows = h + h / 2;
    if (b->imgInfo.size.x <= 0 || h <= 0 || !b->data || b->stride < uint32_t(b->imgInfo.size.x)) return false;
    return uint64_t(b->stride) * uint64_t(rows - 1) + uint64_t(b->imgInfo.size.x) <= b->bufferSize;
}

}  // namespace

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
    File file(path->path, "wb");
    if (!file.get()) {
        logImageError("Can't write to %s\n", path->path ? path->path : "");
        return false;
    }
    if (fprintf(file.get(), "P5\n# %s\n# Created by Talvena::PL\n%d %d\n255\n",
                format == Common::PIXEL_FORMAT_NV21 ? "NV21" : "Grayscale", width, buffer->imgInfo.size.y) < 0)
        return false;
    if (!writeRows(file.get(), buffer, uint64_t(width), rows)) return false;
    return file.close();
}

bool _ar_image_savePPM(const ARImageBuffer* buffer, const ARFilePath* path) {
    if (!buffer || !path) return false;
    const uint32_t format = buffer->imgInfo.format;
    const int width = buffer->imgInfo.size.x;
    const char* last;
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
        fits = nv21Rows(buffer, rows);
    } else {
        logImageError("Can't write to %s, unsupported format\n", path->path ? path->path : "");
        return false;
    }
    if (!fits) return false;
    File file(path->path, "wb");
    if (!file.get()) {
        logImageError("Can't write to %s\n", path->path ? path->path : "");
        return false;
    }
    if (fprintf(file.get(), "P6\n# Created by Talvena::PL\n%d %d\n%s\n", width, buffer->imgInfo.size.y, last) < 0)
        return false;
    if (!writeRows(file.get(), buffer, rowBytes, rows)) return false;
    return file.close();
}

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
    File file(path->path, "wb");
    if (!file.get()) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    const bool expand = format == Common::PIXEL_FORMAT_RGB565;
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    std::vector<uint8_t> expanded(expand ? size_t(width) * 3u * size_t(height) : 0u);
    const uint8_t* data = static_cast<const uint8_t*>(buffer->data);
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = data + uint64_t(y) * buffer->stride;
        if (expand) {
            uint8_t* dst = expanded.data() + size_t(y) * size_t(width) * 3u;
            convertJpegRow(src, dst, width, Common::PIXEL_FORMAT_RGB565);
            rows[size_t(y)] = dst;
        } else {
            rows[size_t(y)] = const_cast<png_bytep>(src);
        }
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), depth, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (depth == 16) png_set_swap(png);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return file.close();
}

bool _ar_image_saveJPEG(const ARImageBuffer* buffer, const ARFilePath* path, int8_t quality) {
    if (!buffer || !path) return false;
    const uint32_t format = buffer->imgInfo.format;
    if (format == Common::PIXEL_FORMAT_RGB565 || format == AR_IMAGE_FORMAT_GRAY16 ||
        format == AR_IMAGE_FORMAT_GRAY16_B) {
        logImageError("Can't write to %s\n, unsupported or invalid color space", path->path ? path->path : "");
        return false;
    }
    if (format != Common::PIXEL_FORMAT_GRAYSCALE && format != Common::PIXEL_FORMAT_RGB888) {
        logImageError("Can't write to %s\n, invalid image format", path->path ? path->path : "");
        return false;
    }
    File file(path->path, "wb");
    if (!file.get()) {
        logImageError("Can't write to %s\n", path->path ? path->path : "");
        return false;
    }
    FILE* f = file.get();
    const bool ok =
        jpegCompress(buffer, quality, false, [f](jpeg_compress_struct& c) { jpeg_stdio_dest(&c, f); }, false);
    return file.close() && ok;
}

ARResult arImageEncode(const ARImageBuffer* buffer, ARenum fileType, ARchar** output, ARsize* outputSize,
                       uint32_t quality) {
    if (fileType != AR_IMAGE_FILE_JPEG) {
        logImageError("Only JPEG encode is supported currently");
        return -1;
    }
    if (!outputSize) {
        logImageError("Size [output] parameter cannot be a null pointer");
        return -1;
    }
    if (!output) {
        logImageError("pointer to the output buffer pointer cannot be null");
        return -1;
    }
    if (!buffer) {
        logImageError("input image buffer is null");
        return -1;
    }
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    const bool ok = jpegCompress(buffer, int(quality), true,
                                 [&mem, &memSize](jpeg_compress_struct& c) { jpeg_mem_dest(&c, &mem, &memSize); },
                                 true);
    if (!ok) {
        free(mem);
        return -1;
    }
    ARchar* out = new ARchar[memSize];
    memcpy(out, mem, memSize);
    free(mem);
    *output = out;
    *outputSize = ARsize(memSize);
    return 0;
}

ARResult arImageLoadFromFile(ARImageBuffer* buffer, const ARFilePath* path, ARenum fileType, ARboolean allocate,
                             ARenum alignment, ARboolean headerOnly) {
    if (!path || !path->path) {
        logImageError("Image Loading - Need a file name to open\n");
        return -1;
    }
    if (!validAlignment(alignment)) {
        logImageError("Image Loading - Invalid alignment value\n");
        return -1;
    }
    if (!buffer) {
        logImageError("Invalid image buffer\n");
        return -1;
    }
    if (!headerOnly && !allocate && !buffer->data) {
        logImageError("NULL output buffer passed when no allocate requested\n");
        return -1;
    }
    if (fileType == AR_IMAGE_FILE_DETECT) fileType = detectTypeFromFile(path->path);
    bool ok;
    switch (fileType) {
        case AR_IMAGE_FILE_PGM:
            ok = headerOnly ? _ar_image_loadPGMHeaderOnly(buffer, path->path)
                            : _ar_image_loadPGM(buffer, path->path, allocate, alignment);
            break;
        case AR_IMAGE_FILE_JPEG:
        case AR_IMAGE_FILE_PNG: {
            ARuchar* bytes = nullptr;
            ARuint64 size = 0;
            ok = _ar_image_loadImageIntoBuffer(path->path, bytes, size) == 0;
            if (ok) {
                if (fileType == AR_IMAGE_FILE_JPEG)
                    ok = headerOnly ? _ar_image_loadJPEGHeaderOnly(buffer, bytes, size)
                                    : _ar_image_loadJPEG(buffer, bytes, size, allocate, alignment);
                else
                    ok = headerOnly ? _ar_image_loadPNGHeaderOnly(buffer, bytes, size)
                                    : _ar_image_loadPNG(buffer, bytes, size, allocate, alignment);
                arMemoryFree(bytes);
            }
            break;
        }
        case AR_IMAGE_FILE_PPM:
            ok = headerOnly ? _ar_image_loadPPMHeaderOnly(buffer, path) : _ar_image_loadPPM(buffer, path, allocate,
                                                                                              alignment);
            if (!ok) logImageError(headerOnly ? "Could not get the header of the image\n"
                                              : "Could not get the buffer of the image\n");
            return ok ? 0 : -1;
        default:
            logImageError("Image Loading - Unknown filetype\n");
            return -1;
    }
    if (!ok) {
        logImageError(headerOnly ? "Image Loading - Could not get the header of the image\n"
                                 : "Image Loading - Could not get the buffer of the image\n");
        return -1;
    }
    return 0;
}

ARResult arImageLoadFromBuffer(ARImageBuffer* buffer, const ARuchar* bytes, ARuint64 size, ARenum fileType,
                               ARboolean allocate, ARenum alignment, ARboolean headerOnly) {
    if (!validAlignment(alignment)) {
        logImageError("Image Loading - Invalid alignment value\n");
        return -1;
    }
    if (!buffer) {
        logImageError("Image Loading - Invalid imageBuffer\n");
        return -1;
    }
    if (!headerOnly && !allocate && !buffer->data) {
        logImageError("Image Loading - null output buffer passed when no allocate requested\n");
        return -1;
    }
    if (fileType == AR_IMAGE_FILE_DETECT) fileType = detectTypeFromBuffer(bytes, size);
    bool ok;
    if (fileType == AR_IMAGE_FILE_PGM) {
        logImageError("Image Loading - Loading PGM from buffer not currently supported\n");
        return -1;
    } else if (fileType == AR_IMAGE_FILE_JPEG) {
        ok = headerOnly ? _ar_image_loadJPEGHeaderOnly(buffer, bytes, size)
                        : _ar_image_loadJPEG(buffer, bytes, size, allocate, alignment);
    } else if (fileType == AR_IMAGE_FILE_PNG) {
        ok = headerOnly ? _ar_image_loadPNGHeaderOnly(buffer, bytes, size)
                        : _ar_image_loadPNG(buffer, bytes, size, allocate, alignment);
    } else {
        logImageError("Image Loading - Unknown filetype\n");
        return -1;
    }
    if (!ok) {
        logImageError(headerOnly ? "Image Loading - Could not get the header of the image\n"
                                 : "Image Loading - Could not get the buffer of the image\n");
        return -1;
    }
    return 0;
}

ARResult arImageSaveToFile(const ARImageBuffer* buffer, const ARFilePath* path, ARenum fileType, int8_t quality) {
    if (!path || !path->path) {
        logImageError("Image Saving - Need a file name\n");
        return -1;
    }
    if (!buffer) {
        logImageError("Image Saving - Need an image to save\n");
        return -1;
    }
    switch (fileType) {
        case AR_IMAGE_FILE_JPEG:
            if (_ar_image_saveJPEG(buffer, path, quality)) return 0;
            logImageError("Image Saving - Could not save the JPEG image\n");
            return -1;
        case AR_IMAGE_FILE_PNG:
            if (_ar_image_savePNG(buffer, path)) return 0;
            logImageError("Image Saving - Could not save the PNG image\n");
            return -1;
        case AR_IMAGE_FILE_PGM:
            if (_ar_image_savePGM(buffer, path)) return 0;
            logImageError("Image Saving - Could not save the PGM image\n");
            return -1;
        case AR_IMAGE_FILE_PPM:
            if (_ar_image_savePPM(buffer, path)) return 0;
            logImageError("Image Saving - Could not save the PPM image\n");
            return -1;
        default:
            logImageError("Image Saving - Unknown filetype. We cannot autodetect when saving\n");
            return -1;
    }
}

}  // namespace CV
}  // namespace AR
