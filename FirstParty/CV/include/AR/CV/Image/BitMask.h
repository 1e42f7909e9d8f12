// One bit per pixel mask of an image region, in the layout the masked FAST corner
// functions read: pixel (x, y) is bit 7 - (x mod 8) of byte y * stride + x / 8,
// a set bit masks the pixel, rows are padded to whole bytes.
#ifndef AR_CV_IMAGE_BITMASK_H
#define AR_CV_IMAGE_BITMASK_H

#include "AR/CV/Image/Image.h"
#include "AR/Common/Path.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <cstdint>

namespace AR {
namespace CV {

class BitMask {
public:
    BitMask();
    ~BitMask();
    BitMask(const BitMask&) = delete;
    BitMask& operator=(const BitMask&) = delete;

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t stride() const { return stride_; }
    uint8_t* bits() { return bits_; }
    const uint8_t* bits() const { return bits_; }

    void setSize(const Math::Vec2I& size);
    // Packs the width x height block of mask at (x, y) (non-zero = masked); the whole
    // mask image when width or height is 0.
    void createFromByteMask(const Image8& mask, int x, int y, int width, int height);
    void clear();
    bool writePGM(const Common::Path& path) const;
    int32_t numMaskedPixels() const;
    void drawRect(int cx, int cy, int w, int h);
    BitMask& operator|=(const BitMask& nThat);
    BitMask& operator&=(const BitMask& nThat);
    // Row y holds exactly the clipped span of w pixels from x.
    void maskRow(int x, int y, int w);

private:
    bool sameGeometry(const BitMask& nThat) const;

    int32_t width_;
    int32_t height_;
    int32_t stride_;
    uint8_t* bits_;
    // Set-bit count of every byte value, filled on the first count.
    mutable Common::Vector<uint8_t> bitCount_;
};

}  // namespace CV
}  // namespace AR

#endif
