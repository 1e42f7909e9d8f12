// Reading and writing typed images as files: PGM, PNG and JPEG through the
// image-file layer, BMP, PFM and the ZT depth format directly. Stateless; every
// function returns true on success. A reader makes no room for pixels that the
// file cannot hold (see ImageFile.h; ZT and PFM need their samples in the file).
#ifndef AR_CV_IMAGE_IMAGEIO_H
#define AR_CV_IMAGE_IMAGEIO_H

#include "AR/CV/Image/Image.h"
#include "AR/Common/Path.h"

namespace AR {
namespace CV {

class ImageIO {
public:
    static bool readPGM(const Common::Path& path, Image8& image);
    // The flag does not change the result.
    static bool writePGM(const Common::Path& path, const Image8& image, bool flag = false);
    // Converted to grey by (2R + 5G + B) >> 3.
    static bool writePGM(const Common::Path& path, const Image24& image, bool flag = false);

    static bool writePNG(const Common::Path& path, const Image8& image);
    // A 16-bit grey PNG when the image's format is 0x10001110, else RGB565 pixels as RGB.
    static bool writePNG(const Common::Path& path, const Image16& image);
    static bool writePNG(const Common::Path& path, const Image24& image);
    static bool readPNG(const Common::Path& path, Image8& image);
    static bool readPNG(const Common::Path& path, Image16& image);

    static bool writeJPG(const Common::Path& path, const Image24& image, int quality);
    static bool writeJPG(const Common::Path& path, const Image16& image, int quality);
    static bool writeJPG(const Common::Path& path, const Image8& image, int quality);

    // RGB565 pixels as a 24-bit or a 16-bit (bit-field) BMP.
    static bool writeBMP(const Common::Path& path, const Image16& image, bool as24Bit);

    // Depths in metres (float) or millimetres (16-bit).
    static bool readZT(const Common::Path& path, Image<float>& image);
    static bool readZT(const Common::Path& path, Image16& image);
    static bool writeZT(const Common::Path& path, const Image<float>& image);
    static bool writeZT(const Common::Path& path, const Image16& image);

    static bool writeDepthImageToPGM(const Image<float>& depth, float scale, const Common::Path& path);
    static bool writeNegInvDepthImageToPGM(const Image<float>& depth, float scale, const Common::Path& path);
    static bool writeDepthImageToPNG16(const Image<float>& depth, float scale, const Common::Path& path);

    static bool writePFM(const Common::Path& path, const Image<float>& image, float scale, int padding);
    static bool readPFM(const Common::Path& path, Image<float>& image, float& scale);

    // The file type from the extension ("jpg", "jpeg", "png", "pgm", any case).
    static bool readLuminanceImage(const Common::Path& path, Image8& image);
    static bool readRGB24Image(const Common::Path& path, Image24& image);
    static bool readRGBA32Image(const Common::Path& path, Image<Pixel32>& image);
    static bool readImageConvertToLuminance(const Common::Path& path, Image8& image);
    static bool readImageConvertToRGB24(const Common::Path& path, Image24& image);
};

}  // namespace CV
}  // namespace AR

#endif
