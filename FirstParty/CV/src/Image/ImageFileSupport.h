// What the image-file formats share: the error line (the image classes write
// theirs with it too), the checks on alignment and byte counts, the file
// handle, and rows turned into RGB888.
#ifndef AR_CV_IMAGE_IMAGEFILESUPPORT_H
#define AR_CV_IMAGE_IMAGEFILESUPPORT_H

#include "AR/CV/Image/ImageFile.h"

#include <cstdint>
#include <cstdio>

namespace AR {
namespace CV {
namespace imagefile {

// The error line of the image-file layer and the image classes above it: level
// ERROR in the short form, without file, function or line.
void logImageError(const char* format, ...) __attribute__((format(printf, 1, 2)));

bool validAlignment(ARenum alignment);

// Byte counts beyond 32 bits cannot be described by a buffer record.
inline bool fitsBufferSize(uint64_t bytes) { return bytes <= 0xFFFFFFFFull; }

// Within arImageGetMaxPixels(); else false, with an ERROR naming the size and the bound.
bool withinPixelBound(uint64_t width, uint64_t height);

// A file of the platform's file layer, closed when it goes out of scope.
class File {
public:
    static constexpr uint32_t READ = AR_FILE_READ | AR_FILE_BINARY;
    static constexpr uint32_t WRITE = AR_FILE_WRITE | AR_FILE_CREATE | AR_FILE_TRUNCATE | AR_FILE_BINARY;

    File(const char* path, uint32_t mode);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    FILE* get() const { return f; }
    // Closes now; false when any byte written could not reach the file.
    bool close();

private:
    FILE* f;
};

// The buffer holds `rows` rows of `rowBytes` at its stride.
bool bufferHolds(const ARImageBuffer* b, uint64_t rowBytes);

// RGB565, or the colour bytes of RGB8888, to RGB888.
void convertJpegRow(const uint8_t* src, uint8_t* dst, int width, uint32_t format);

}  // namespace imagefile
}  // namespace CV
}  // namespace AR

#endif
