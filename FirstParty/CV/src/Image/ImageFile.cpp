/*
 * Loads images from a path or from memory and saves them to a path by checking the arguments,
 * settling the file type and handing over to the codec for that type. When the caller asks for
 * detection, the leading bytes of the data pick the codec; saving needs an explicit type. JPEG and
 * PNG files are first read whole into a temporary block that is freed here after decoding, whereas
 * the PGM and PPM codecs open the path themselves. Codecs answer with a bool, which turns into 0
 * for success and -1 for failure.
 */
#include "AR/CV/Image/ImageFile.h"

#include "ImageFileSupport.h"
#include "arMemory.h"

#include <cstdio>
#include <cstring>

namespace AR {
namespace CV {

using namespace imagefile;

// Counts colour channels, not bytes: RGB565 has 3 channels packed into 2 bytes, so channels times
// 8 is not its pixel size. An unlisted format gives 0, which callers must check before dividing by
// it.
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

// Bits of a whole pixel, padding between rows not included: a 640 pixel RGB565 row takes 640 * 16
// / 8 = 1280 bytes. An unlisted format gives 0.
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

// On success the caller owns the block and releases it with arMemoryFree. Failures before the read
// leave both outputs as they were passed in, so the caller should initialise them.
ARResult _ar_image_loadImageIntoBuffer(const ARchar* path, ARuchar*& bytes, ARuint64& size) {
    File file(path, File::READ);
    if (!file.get()) {
        logImageError("Image Loading - Unable to open file %s\n", path ? path : "");
        return -1;
    }
    int64_t length = -1;
    // The length is the position at the end of the file; the position must then go back to the
    // start, or the read would find nothing.
    if (arFileSetPosition(file.get(), 0, SEEK_END) != 0 || arFileGetPosition(file.get(), &length) != 0) return -1;
    // The allocation and the read below take 32-bit counts, so a longer file is refused before the
    // casts could cut its length.
    if (length < 0 || uint64_t(length) > 0xFFFFFFFFull) return -1;
    if (arFileSetPosition(file.get(), 0, SEEK_SET) != 0) return -1;
    // An empty file still asks for one byte, so a null pointer can be taken as a failed
    // allocation.
    ARuchar* data = static_cast<ARuchar*>(arMemoryAlloc(length > 0 ? uint32_t(length) : 1u));
    if (!data) return -1;
    // The count comes back as an int: compared in 32 bits, files up to 4 GiB read whole.
    if (uint32_t(arFileRead(file.get(), data, 1, uint32_t(length))) != uint32_t(length)) {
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

// AR_IMAGE_FILE_DETECT doubles as the answer for data that is not recognised. The size test comes
// first because the comparisons read up to byte 9 without further checks.
ARenum detectTypeFromBuffer(const ARuchar* bytes, ARuint64 size) {
    if (!bytes || size < 20) return AR_IMAGE_FILE_DETECT;
    static const ARuchar kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    // A JPEG opens with a 2-byte start marker, a 2-byte segment marker and a 2-byte length, so the
    // text naming the first segment sits at offset 6.
    if (memcmp(bytes + 6, "JFIF", 4) == 0 || memcmp(bytes + 6, "Exif", 4) == 0 || memcmp(bytes + 6, "Lavc", 4) == 0)
        return AR_IMAGE_FILE_JPEG;
    if (memcmp(bytes, kPng, 8) == 0) return AR_IMAGE_FILE_PNG;
    if (bytes[0] == 'P' && bytes[1] == '5') return AR_IMAGE_FILE_PGM;
    // Accepts a JPEG whose first segment is APP1 but whose text at offset 6 matched none of the
    // names above.
    if (bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF && bytes[3] == 0xE1) return AR_IMAGE_FILE_JPEG;
    return AR_IMAGE_FILE_DETECT;
}

// Same tests as for a buffer, with the text greymap P2 and the binary pixmap P6 added. It needs 32
// bytes to look at, so a shorter file, such as a 2x2 PGM, must be loaded with an explicit type.
ARenum detectTypeFromFile(const ARchar* path) {
    File file(path, File::READ);
    if (!file.get()) {
        logImageError("Image Loading - Unable to open file %s", path ? path : "");
        return AR_IMAGE_FILE_DETECT;
    }
    ARuchar b[32];
    if (arFileRead(file.get(), b, 1, 32) != 32) {
        logImageError("Image Loading - Unable to read from file '%s'", path);
        return AR_IMAGE_FILE_DETECT;
    }
    static const ARuchar kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (memcmp(b + 6, "JFIF", 4) == 0 || memcmp(b + 6, "Exif", 4) == 0 || memcmp(b + 6, "Lavc", 4) == 0)
        return AR_IMAGE_FILE_JPEG;
    if (memcmp(b, kPng, 8) == 0) return AR_IMAGE_FILE_PNG;
    // P2 and P5 share one type because the PGM reader tells text from binary by itself. A text
    // pixmap, P3, is not detected and needs an explicit type.
    if (b[0] == 'P' && (b[1] == '2' || b[1] == '5')) return AR_IMAGE_FILE_PGM;
    if (b[0] == 'P' && b[1] == '6') return AR_IMAGE_FILE_PPM;
    if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF && b[3] == 0xE1) return AR_IMAGE_FILE_JPEG;
    return AR_IMAGE_FILE_DETECT;
}

// With headerOnly the size, format, stride and byte count are filled and no pixels are decoded.
// Otherwise allocate decides whether buffer->data receives a new aligned block, which then belongs
// to the caller, or must already point to memory large enough for the image.
ARResult arImageLoadFromFile(ARImageBuffer* buffer, const ARFilePath* path, ARenum fileType, ARboolean allocate,
                             ARenum alignment, ARboolean headerOnly) {
    if (!path || !path->path) {
        logImageError("Image Loading - Need a file name to open\n");
        return -1;
    }
    // Checked even when nothing will be allocated, so callers must pass a valid alignment in
    // header-only calls too.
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
    // If detection fails, the type stays AR_IMAGE_FILE_DETECT and the switch ends in its default
    // branch.
    if (fileType == AR_IMAGE_FILE_DETECT) fileType = detectTypeFromFile(path->path);
    bool ok;
    switch (fileType) {
        case AR_IMAGE_FILE_PGM:
            ok = headerOnly ? _ar_image_loadPGMHeaderOnly(buffer, path->path)
                            : _ar_image_loadPGM(buffer, path->path, allocate, alignment);
            break;
        case AR_IMAGE_FILE_JPEG:
        case AR_IMAGE_FILE_PNG: {
            // The compressed bytes are needed just for the decode, so they are freed whether it
            // succeeds or not. When the read itself fails there is nothing to free.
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
            // PPM logs its own message and returns here, which keeps the shared failure message
            // below from being logged as well.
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

// A null or empty source needs no check of its own here: detection answers it with an unknown
// type, and the JPEG and PNG decoders refuse it.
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
    // The PGM reader works on an open file, so a PGM in memory is turned down with its own
    // message. PPM in memory ends in the unknown type branch.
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

// The quality reaches the JPEG encoder alone. The type is not taken from the file name, so
// AR_IMAGE_FILE_DETECT is an error here. Whether the pixel format suits the file type is decided
// by the saver called.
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
