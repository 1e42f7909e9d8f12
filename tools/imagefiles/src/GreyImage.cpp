/*
 * Reads through the library's luminance-converting reader first and, only when that fails, as a
 * 16-bit PNG whose samples are narrowed here to bytes.
 */
#include "ImageFiles/GreyImage.h"

#include "AR/CV/Image/ImageIO.h"
#include "AR/Common/Path.h"

namespace ImageFiles {

const char* const kGreyImageForms = "image (grey, RGB or RGBA PNG or JPEG, 16-bit grey PNG, PGM)";

bool readGreyImage(const std::string& path, AR::CV::Image8& image) {
    const AR::Common::Path file(path.c_str());
    if (AR::CV::ImageIO::readImageConvertToLuminance(file, image)) return true;
    AR::CV::Image16 wide;
    if (!AR::CV::ImageIO::readPNG(file, wide)) return false;
    if (!image.allocPixels(wide.size(), AR::Common::MEMORY_ALIGNMENT_16)) return false;
    const int width = wide.size().getItem(0), height = wide.size().getItem(1);
    for (int y = 0; y < height; ++y) {
        const uint16_t* from = wide.pixels() + ptrdiff_t(y) * wide.bufferSize().getItem(0);
        uint8_t* to = image.pixels() + ptrdiff_t(y) * image.bufferSize().getItem(0);
        // Dropping the low byte truncates, so 0x25DA becomes 0x25. Both row pointers step by
        // buffer width, which may exceed the image's.
        for (int x = 0; x < width; ++x) to[x] = uint8_t(from[x] >> 8);
    }
    return true;
}

}  // namespace ImageFiles
