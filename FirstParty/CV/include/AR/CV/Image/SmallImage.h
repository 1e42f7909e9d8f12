// A fixed-size patch with inline pixels (row-major, row pitch W), cut from an
// image around a position and handed to the matchers and the patch warp.
#ifndef AR_CV_IMAGE_SMALLIMAGE_H
#define AR_CV_IMAGE_SMALLIMAGE_H

#include "AR/CV/Image/Image.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Vector.h"

#include <cstring>

namespace AR {
namespace CV {

template <class T, int W, int H>
class alignas(16) SmallImage {
public:
    static constexpr int WIDTH = W;
    static constexpr int HEIGHT = H;
    static constexpr int NUM_PIXELS = W * H;
    // The names by which the tracker code reads the patch dimensions.
    static constexpr int WIDTH_ = W;
    static constexpr int HEIGHT_ = H;

    typedef T Pixel;

    T* pixels() { return mPixels; }
    const T* pixels() const { return mPixels; }
    // The image accessors the whole-image operations (blur, crop) read.
    PixelPos size() const { return PixelPos(W, H); }
    PixelPos bufferSize() const { return PixelPos(W, H); }

    T& operator[](unsigned int index) {
        AR_ASSERT(index<(unsigned int)NUM_PIXELS);
        if (!(index < unsigned(NUM_PIXELS))) return Common::scratchElement<T>();
        return mPixels[index];
    }
    const T& operator[](unsigned int index) const {
        AR_ASSERT(index<(unsigned int)NUM_PIXELS);
        if (!(index < unsigned(NUM_PIXELS))) return Common::scratchElement<T>();
        return mPixels[index];
    }

    // Fills the patch with fill and copies the part of the W x H window whose top
    // left pixel is (x - W/2, y - H/2) that lies inside image. False, with the
    // patch untouched, when the window starts at or beyond the image's width or height.
    bool extractFromImage(const Image<T>& image, int x, int y, unsigned char fill);

private:
    T mPixels[W * H];
};

template <class T, int W, int H>
bool SmallImage<T, W, H>::extractFromImage(const Image<T>& image, int x, int y, unsigned char fill) {
    const int width = image.size().getItem(0);
    const int height = image.size().getItem(1);
    const int x0 = x - W / 2;
    const int y0 = y - H / 2;
    if (x0 >= width || y0 >= height) return false;
    for (int i = 0; i < NUM_PIXELS; ++i) mPixels[i] = T(fill);

    // Window columns and rows clipped to the image (s...) and the same span in the patch (c...).
    const int sCol0 = x0 > 0 ? x0 : 0;
    const int sCol1 = x0 + W - 1 < width - 1 ? x0 + W - 1 : width - 1;
    const int sRow0 = y0 > 0 ? y0 : 0;
    const int sRow1 = y0 + H - 1 < height - 1 ? y0 + H - 1 : height - 1;
    if (sCol1 < sCol0 || sRow1 < sRow0 || !image.pixels()) return true;
    const int cCol0 = sCol0 - x0;
    const int cCol1 = sCol1 - x0;
    const int cRow0 = sRow0 - y0;
    const int cRow1 = sRow1 - y0;
    AR_ASSERT(sCol1 - sCol0 == cCol1 - cCol0 && sRow1 - sRow0 == cRow1 - cRow0);

    const int nColPixels = sCol1 - sCol0 + 1;
    const int pitch = image.bufferSize().getItem(0);
    for (int row = sRow0; row <= sRow1; ++row) {
        const T* src = image.pixels() + ptrdiff_t(row) * pitch + sCol0;
        AR_ASSERT(src+nColPixels <= image.pixels() + image.numPixelsBuffer());
        if (!(src + nColPixels <= image.pixels() + image.numPixelsBuffer())) break;
        std::memcpy(mPixels + (cRow0 + row - sRow0) * W + cCol0, src, size_t(nColPixels) * sizeof(T));
    }
    return true;
}

}  // namespace CV
}  // namespace AR

#endif
