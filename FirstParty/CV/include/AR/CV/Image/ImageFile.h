// The image-file layer: loads, saves and encodes JPEG, PNG, PGM and PPM images
// on plain ARImageBuffer records, and tells a file type from its first bytes.
// PNG goes through libpng and JPEG through libjpeg; PGM and PPM are handled
// here. Messages go to the logger at level ERROR.
//
// Pixels a header declares are only allocated when the data can hold them: PGM
// and PPM loaders need the pixel bytes in the file, PNG headers may declare at
// most 1032 decoded bytes per byte of the file (deflate's limit) and JPEG headers
// at most eight 8x8 blocks per byte (each block takes a bit at the least).
// Whatever the file, no image of more than the pixel bound is decoded (see
// arImageSetMaxPixels): a small file may still describe a huge image.
#ifndef AR_CV_IMAGE_IMAGEFILE_H
#define AR_CV_IMAGE_IMAGEFILE_H

#include "AR/Common/ARImageBuffer.h"
#include "arFile.h"

#include <cstddef>
#include <cstdint>

namespace AR {
namespace CV {

typedef int32_t ARResult;
typedef uint32_t ARenum;
typedef bool ARboolean;
typedef unsigned char ARuchar;
typedef char ARchar;
typedef uint64_t ARuint64;
typedef size_t ARsize;

enum : ARenum {
    // Loading only: tell the type from the content; also a failed detection.
    AR_IMAGE_FILE_DETECT = 0x10001200u,
    AR_IMAGE_FILE_JPEG = 0x10001201u,
    AR_IMAGE_FILE_PNG = 0x10001202u,
    AR_IMAGE_FILE_PGM = 0x10001203u,
    AR_IMAGE_FILE_PPM = 0x10001204u
};

// The 16-bit grey format of PNG files.
constexpr uint32_t AR_IMAGE_FORMAT_GRAY16 = 0x10001110u;
constexpr uint32_t AR_IMAGE_FORMAT_GRAY16_B = 0x10001112u;

// The bound on the pixels (width times height) of a JPEG, PNG, PGM or PPM image
// that is decoded or whose header is read: 64 megapixels (8192 x 8192) unless a
// caller that needs more sets another. A larger image is refused with an ERROR
// before anything is allocated for it. The bound is process-wide.
constexpr uint64_t AR_IMAGE_DEFAULT_MAX_PIXELS = 64ull * 1024ull * 1024ull;
void arImageSetMaxPixels(uint64_t maxPixels);
uint64_t arImageGetMaxPixels();

// 0 success, -1 failure. With headerOnly only size, format, stride and
// bufferSize are filled. With allocate the pixels come from arMemoryAllocAligned
// and belong to the caller; otherwise they go to the caller's data, which holds
// bufferSize bytes (as a header-only call reported them).
ARResult arImageLoadFromFile(ARImageBuffer* buffer, const ARFilePath* path, ARenum fileType, ARboolean allocate,
                             ARenum alignment, ARboolean headerOnly);
// The same for a JPEG or PNG file held in memory.
ARResult arImageLoadFromBuffer(ARImageBuffer* buffer, const ARuchar* bytes, ARuint64 size, ARenum fileType,
                               ARboolean allocate, ARenum alignment, ARboolean headerOnly);
ARResult arImageSaveToFile(const ARImageBuffer* buffer, const ARFilePath* path, ARenum fileType, int8_t quality);
// JPEG in memory; on success *output is a new[] array of *outputSize bytes.
ARResult arImageEncode(const ARImageBuffer* buffer, ARenum fileType, ARchar** output, ARsize* outputSize,
                       uint32_t quality);

ARenum detectTypeFromFile(const ARchar* path);
// Fewer than 20 bytes give AR_IMAGE_FILE_DETECT.
ARenum detectTypeFromBuffer(const ARuchar* bytes, ARuint64 size);

int _ar_image_getNumComponentsFromARFormat(uint32_t format);
int _ar_image_getNumBitsFromARFormat(uint32_t format);

bool _ar_image_loadPGM(ARImageBuffer* buffer, const ARchar* path, ARboolean allocate, ARenum alignment);
bool _ar_image_loadPGMHeaderOnly(ARImageBuffer* buffer, const ARchar* path);
bool _ar_image_loadPPM(ARImageBuffer* buffer, const ARFilePath* path, ARboolean allocate, ARenum alignment);
bool _ar_image_loadPPMHeaderOnly(ARImageBuffer* buffer, const ARFilePath* path);
bool _ar_image_loadJPEG(ARImageBuffer* buffer, const ARuchar* bytes, ARuint64 size, ARboolean allocate,
                        ARenum alignment);
bool _ar_image_loadJPEGHeaderOnly(ARImageBuffer* buffer, const ARuchar* bytes, ARuint64 size);
bool _ar_image_loadPNG(ARImageBuffer* buffer, const ARuchar* bytes, ARuint64 size, ARboolean allocate,
                       ARenum alignment);
bool _ar_image_loadPNGHeaderOnly(ARImageBuffer* buffer, const ARuchar* bytes, ARuint64 size);
bool _ar_image_savePGM(const ARImageBuffer* buffer, const ARFilePath* path);
bool _ar_image_savePPM(const ARImageBuffer* buffer, const ARFilePath* path);
bool _ar_image_savePNG(const ARImageBuffer* buffer, const ARFilePath* path);
bool _ar_image_saveJPEG(const ARImageBuffer* buffer, const ARFilePath* path, int8_t quality);

// The whole file from arMemoryAlloc (free with arMemoryFree).
ARResult _ar_image_loadImageIntoBuffer(const ARchar* path, ARuchar*& bytes, ARuint64& size);

}  // namespace CV
}  // namespace AR

#endif
