/*
 * Holds the guards and helpers that image loading and saving share: a process-wide pixel bound, a
 * printf-style error line, a file handle and raw row conversion. The bound lives in one atomic
 * that the public setter, the getter and the size check use, so a new value applies from the next
 * check on. Writers should end with File::close() and look at its result, because the destructor
 * closes without reporting anything.
 */
#include "ImageFileSupport.h"

#include "AR/Common/Logger.h"
#include "arError.h"

#include <atomic>
#include <cstdarg>

namespace AR {
namespace CV {
namespace imagefile {

using Common::Logger;

namespace {

std::atomic<uint64_t> maxPixels{AR_IMAGE_DEFAULT_MAX_PIXELS};

}  // namespace

bool withinPixelBound(uint64_t width, uint64_t height) {
    const uint64_t bound = maxPixels.load(std::memory_order_relaxed);
    // Each factor is at most 32 bits wide, so the product does not overflow.
    if (width * height <= bound) return true;
    logImageError("Image Loading - %llu x %llu pixels exceed the bound of %llu pixels",
                  static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
                  static_cast<unsigned long long>(bound));
    return false;
}

// Nothing is formatted while logging is off. Text beyond 1023 characters is cut, since vsnprintf
// keeps the last byte for the terminator.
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

File::File(const char* path, uint32_t mode) : f(nullptr) {
    if (!path) return;
    const ARFilePath record = {path, nullptr};
    f = arFileOpen(&record, mode);
    // A file that is not there is an ordinary answer for a reader: no error stays pending.
    if (!f && mode == READ) arGetError();
}

File::~File() {
    if (f) arFileClose(f);
}

bool File::close() {
    if (!f) return false;
    // The platform flushes every write and only logs a failed flush: the
    // stream's error flag tells.
    const bool written = ferror(f) == 0;
    // The error flag has to be read first, as the stream is gone after this call; clearing f then
    // keeps the destructor from closing it twice.
    const bool closed = arFileClose(f) == 0;
    f = nullptr;
    return written && closed;
}

bool validAlignment(ARenum alignment) {
    switch (alignment) {
        case 1: case 2: case 4: case 8: case 16: case 32: case 64: case 128: case 256: return true;
        default: return false;
    }
}

bool bufferHolds(const ARImageBuffer* b, uint64_t rowBytes) {
    if (b->imgInfo.size.x <= 0 || b->imgInfo.size.y <= 0 || !b->data) return false;
    if (b->stride < rowBytes) return false;
    // The last row needs no padding: 3 rows of 10 bytes at stride 16 need 16 * 2 + 10 = 42 bytes,
    // not 48.
    const uint64_t need = uint64_t(b->stride) * uint64_t(b->imgInfo.size.y - 1) + rowBytes;
    return need <= b->bufferSize;
}

void convertJpegRow(const uint8_t* src, uint8_t* dst, int width, uint32_t format) {
    for (int x = 0; x < width; ++x) {
        if (format == Common::PIXEL_FORMAT_RGB565) {
            const uint16_t v = uint16_t(src[2 * x] | (src[2 * x + 1] << 8));
            // The low bits stay zero, so white 0xFFFF becomes 248, 252, 248.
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

}  // namespace imagefile

void arImageSetMaxPixels(uint64_t bound) { imagefile::maxPixels.store(bound, std::memory_order_relaxed); }

uint64_t arImageGetMaxPixels() { return imagefile::maxPixels.load(std::memory_order_relaxed); }

}  // namespace CV
}  // namespace AR
