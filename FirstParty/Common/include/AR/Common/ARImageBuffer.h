// The plain description of pixels in memory that the image-file layer hands
// around. It owns nothing: whoever allocated the pixels frees them.
#ifndef AR_COMMON_ARIMAGEBUFFER_H
#define AR_COMMON_ARIMAGEBUFFER_H

#include "AR/Common/PixelFormat.h"

#include <cstdint>

struct ARImageBuffer {
    struct ImageInfo {
        struct Size {
            int32_t x;  // width in pixels
            int32_t y;  // height in pixels
        } size;
        AR::Common::PIXEL_FORMAT format;
        // Always 0.
        uint32_t reserved;
    } imgInfo;
    // The first byte of row 0.
    void* data;
    // Bytes at data that belong to the image.
    uint32_t bufferSize;
    // Bytes from the start of one row to the next.
    uint32_t stride;
};

#endif
