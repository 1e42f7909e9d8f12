// The one pixel-format tag of the library: images, image files, camera frames
// and keyframes all carry it. Values outside the list are legal tags that read
// as "unknown" with 0 bits.
#ifndef AR_COMMON_PIXELFORMAT_H
#define AR_COMMON_PIXELFORMAT_H

#include <cstdint>

namespace AR {
namespace Common {

enum PIXEL_FORMAT : uint32_t {
    // No format: a new image has it, and sub-images read it as "the parent's".
    PIXEL_FORMAT_UNKNOWN = 0x10001100u,
    PIXEL_FORMAT_GRAYSCALE = 0x10001101u,
    PIXEL_FORMAT_RGB565 = 0x10001102u,
    PIXEL_FORMAT_RGB888 = 0x10001103u,
    PIXEL_FORMAT_RGB8888 = 0x10001104u,
    PIXEL_FORMAT_NV12 = 0x10001107u,
    PIXEL_FORMAT_NV21 = 0x10001109u,
    PIXEL_FORMAT_RGB5551 = 0x1000110Cu,
    PIXEL_FORMAT_RGB4444 = 0x1000110Du,
    // 24 bits per pixel without a name of its own.
    PIXEL_FORMAT_UNNAMED_24 = 0x1000110Eu,
    PIXEL_FORMAT_INDEXED = 0x1000110Fu,
    PIXEL_FORMAT_BGRA8888 = 0x10003816u,
    PIXEL_FORMAT_ARGB8888 = 0x10003817u,
    PIXEL_FORMAT_ABGR8888 = 0x10003818u,
    PIXEL_FORMAT_DEPTH_FLOAT = 0x10003819u,
    PIXEL_FORMAT_DEPTH_USHORT = 0x1000381Au,
    PIXEL_FORMAT_IR_USHORT = 0x1000381Bu
};

static_assert(sizeof(PIXEL_FORMAT) == 4, "pixel formats are 32-bit tags");

// 0 for formats without a known size.
int getBitsPerPixel(PIXEL_FORMAT format);
// A constant text; "unknown" for formats without a name.
const char* getFormatString(PIXEL_FORMAT format);

}  // namespace Common
}  // namespace AR

#endif
