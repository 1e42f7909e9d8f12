#include "AR/Common/PixelFormat.h"

namespace AR {
namespace Common {

int getBitsPerPixel(PIXEL_FORMAT format) {
    switch (format) {
        case PIXEL_FORMAT_GRAYSCALE:
        case PIXEL_FORMAT_INDEXED:
            return 8;
        case PIXEL_FORMAT_NV12:
        case PIXEL_FORMAT_NV21:
            return 12;
        case PIXEL_FORMAT_RGB565:
        case PIXEL_FORMAT_RGB5551:
        case PIXEL_FORMAT_RGB4444:
        case PIXEL_FORMAT_DEPTH_USHORT:
        case PIXEL_FORMAT_IR_USHORT:
            return 16;
        case PIXEL_FORMAT_RGB888:
        case PIXEL_FORMAT_UNNAMED_24:
            return 24;
        case PIXEL_FORMAT_RGB8888:
        case PIXEL_FORMAT_BGRA8888:
        case PIXEL_FORMAT_ARGB8888:
        case PIXEL_FORMAT_ABGR8888:
        case PIXEL_FORMAT_DEPTH_FLOAT:
            return 32;
        default:
            return 0;
    }
}

const char* getFormatString(PIXEL_FORMAT format) {
    switch (format) {
        case PIXEL_FORMAT_GRAYSCALE:
            return "GRAYSCALE";
        case PIXEL_FORMAT_RGB565:
            return "RGB565";
        case PIXEL_FORMAT_RGB888:
            return "RGB888";
        case PIXEL_FORMAT_RGB8888:
            return "RGB8888";
        case PIXEL_FORMAT_NV12:
            return "NV12";
        case PIXEL_FORMAT_NV21:
            return "NV21";
        case PIXEL_FORMAT_RGB5551:
            return "RGB5551";
        case PIXEL_FORMAT_RGB4444:
            return "RGB4444";
        case PIXEL_FORMAT_INDEXED:
            return "INDEXED";
        case PIXEL_FORMAT_BGRA8888:
            return "BGRA8888";
        case PIXEL_FORMAT_ARGB8888:
            return "ARGB8888";
        case PIXEL_FORMAT_ABGR8888:
            return "ABGR8888";
        case PIXEL_FORMAT_DEPTH_FLOAT:
            return "DEPTH-FLOAT";
        case PIXEL_FORMAT_DEPTH_USHORT:
            return "DEPTH-USHORT";
        case PIXEL_FORMAT_IR_USHORT:
            return "IR-USHORT";
        default:
            return "unknown";
    }
}

}  // namespace Common
}  // namespace AR
