// The typed image of the tracking library: a reference-counted 2-D array of
// pixels of type T whose memory is its own (allocated with an alignment) or
// borrowed (a camera frame, a pyramid's input, an AR::Common::Image it keeps
// alive). The buffer width is the row pitch: pixel (x, y) is element
// y * bufferSize()(0) + x. Every image also keeps an ARImageBuffer of the same
// pixels in step, so the image-file layer reads and writes it without copying.
//
// Accessors check their indices through the assertion report; after a report
// nothing outside the buffer is read or written.
#ifndef AR_CV_IMAGE_IMAGE_H
#define AR_CV_IMAGE_IMAGE_H

#include "AR/Common/ARImageBuffer.h"
#include "AR/Common/Image.h"
#include "AR/Common/LogError.h"
#include "AR/Common/MemoryBlock.h"
#include "AR/Common/OS.h"
#include "AR/Common/PixelFormat.h"
#include "AR/Common/RefCounterT.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/TimeStamp.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace AR {
namespace CV {

struct Pixel24 {
    uint8_t r;
    uint8_t g;
    uint8_t b;
};
static_assert(sizeof(Pixel24) == 3, "three 8-bit channels without padding");

struct Pixel32 {
    uint8_t r;
    uint8_t g;
    uint8_t b;
    uint8_t a;
};
static_assert(sizeof(Pixel32) == 4, "four 8-bit channels");

// x = column, y = row.
typedef Math::Vec2I PixelPos;

// The image-file layer reads the buffer record as it lies in memory.
static_assert(sizeof(ARImageBuffer) == 16 + sizeof(void*) + 8, "image buffer record size");
static_assert(offsetof(ARImageBuffer, imgInfo) == 0, "image buffer: imgInfo");
static_assert(offsetof(ARImageBuffer, data) == 16, "image buffer: data");
static_assert(offsetof(ARImageBuffer, bufferSize) == 16 + sizeof(void*), "image buffer: bufferSize");
static_assert(offsetof(ARImageBuffer, stride) == 20 + sizeof(void*), "image buffer: stride");

namespace ImageDetail {

// The format an image's buffer shows while the image's own format is unknown:
// it only says how many bits a pixel has.
template <class T>
struct DefaultFormat {
    static constexpr Common::PIXEL_FORMAT value = Common::PIXEL_FORMAT_UNKNOWN;
};
template <>
struct DefaultFormat<unsigned char> {
    static constexpr Common::PIXEL_FORMAT value = Common::PIXEL_FORMAT_GRAYSCALE;
};
template <>
struct DefaultFormat<Pixel24> {
    static constexpr Common::PIXEL_FORMAT value = Common::PIXEL_FORMAT_RGB888;
};
template <>
struct DefaultFormat<Pixel32> {
    static constexpr Common::PIXEL_FORMAT value = Common::PIXEL_FORMAT_RGB8888;
};
template <>
struct DefaultFormat<unsigned short> {
    static constexpr Common::PIXEL_FORMAT value = Common::PIXEL_FORMAT_RGB565;
};
template <>
struct DefaultFormat<short> {
    static constexpr Common::PIXEL_FORMAT value = Common::PIXEL_FORMAT_RGB565;
};
template <>
struct DefaultFormat<unsigned int> {
    static constexpr Common::PIXEL_FORMAT value = Common::PIXEL_FORMAT_RGB8888;
};
template <>
struct DefaultFormat<float> {
    static constexpr Common::PIXEL_FORMAT value = Common::PIXEL_FORMAT_RGB8888;
};

}  // namespace ImageDetail

template <class T, uint32_t N>
class ImagePyramid;

template <class T>
class Image : public Common::RefCounterT<Common::RefCounterHelper::AccessProtector_NoProtection> {
public:
    typedef T Pixel;

    Image();
    ~Image() override;
    // An image is held by one owner; pyramids copy levels with clone(). Moving
    // hands the pixels (and the kept source image) over and empties the source;
    // the reference count stays with each object.
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    Image(Image&& other);
    Image& operator=(Image&& other);

    const PixelPos& size() const { return mSize; }
    const PixelPos& bufferSize() const { return mBufSize; }
    T* pixels() { return mPixels; }
    const T* pixels() const { return mPixels; }
    uint32_t numPixelsBuffer() const { return uint32_t(mBufSize.getItem(0)) * uint32_t(mBufSize.getItem(1)); }
    const ARImageBuffer& getImageBuffer() const { return mImageBuffer; }
    Common::TimeStamp getDataTimestamp() const { return mDataTimestamp; }
    void setDataTimestamp(const Common::TimeStamp& timestamp) { mDataTimestamp = timestamp; }
    Common::PIXEL_FORMAT getFormat() const { return mFormat; }
    void setFormat(Common::PIXEL_FORMAT format);
    uint32_t getStride() const { return mStride; }
    bool isOwner() const { return mOwner; }
    Common::MEMORY_ALIGNMENT getAlignment() const { return static_cast<Common::MEMORY_ALIGNMENT>(mAlignment); }

    // Pixel (x, y), checked against the visible size.
    T* pixels(int nX, int nY);
    const T* pixels(int nX, int nY) const;
    T* pixels(const PixelPos& nPos);
    const T* pixels(const PixelPos& nPos) const;
    T& at(int nX, int nY);
    const T& at(int nX, int nY) const;
    T& at(const PixelPos& nPos);
    const T& at(const PixelPos& nPos) const;
    // The same, checked against the buffer size: for the padding columns and rows.
    T* pixelsInternal(int nX, int nY);
    const T* pixelsInternal(int nX, int nY) const;
    T& atInternal(int nX, int nY);
    const T& atInternal(int nX, int nY) const;
    // Element nIdx counted with the row pitch.
    T& operator[](unsigned int nIdx);
    const T& operator[](unsigned int nIdx) const;

    // Makes the image size large with a buffer that satisfies alignment, reusing
    // (and re-shaping) the current buffer where it can. False only when an
    // allocation fails (or for a negative size); the image is then empty.
    bool allocPixels(const PixelPos& size, Common::MEMORY_ALIGNMENT alignment, bool exactFit = false);
    // A fresh buffer of bufferSize with the visible size inside it.
    bool allocPixels(const PixelPos& size, const PixelPos& bufferSize, Common::MEMORY_ALIGNMENT alignment);
    void deallocPixels();
    // size(1) rows of size(0) pixels from src, whose row pitch is srcBufSize(0).
    void copyPixels(const T* src, const PixelPos& size, const PixelPos& srcBufSize,
                    Common::MEMORY_ALIGNMENT alignment);
    // Borrows the pixels of an 8-bit AR::Common::Image and keeps it alive.
    void set(Common::Image* image);
    // Shows size(1) rows of size(0) pixels owned elsewhere, rowPitch pixels
    // apart, without keeping them alive: the owner keeps them while the image
    // reads them. A null pointer, a negative size or a pitch below the width
    // empties the image.
    void wrap(T* pixels, const PixelPos& size, int rowPitch);

private:
    template <class P, uint32_t N>
    friend class ImagePyramid;
    template <class A>
    friend class ImageStackT;

    typedef std::remove_const_t<T> MutablePixel;

    bool validPos(int nX, int nY) const;
    bool validInternalPos(int nX, int nY) const;
    T& scratch() const { return Common::scratchElement<MutablePixel>(); }
    void* rawPixels() const { return const_cast<void*>(static_cast<const void*>(mPixels)); }
    // Frees owned pixels (borrowed ones are dropped) and empties the image.
    void dropPixels();
    // Shows the pixels of another image without owning them.
    void borrowPixels(const Image& other);
    void updateImageBuffer();

    T* mPixels;
    PixelPos mSize;
    PixelPos mBufSize;
    uint32_t mStride;
    bool mOwner;
    uint16_t mAlignment;
    ARImageBuffer mImageBuffer;
    Common::PIXEL_FORMAT mFormat;
    Common::TimeStamp mDataTimestamp;
    Common::SmartPtr<Common::Image> mSourceImage;
};

typedef Image<unsigned char> Image8;
typedef Image<unsigned short> Image16;
typedef Image<Pixel24> Image24;

// ---- implementation ----

template <class T>
Image<T>::Image()
    : mPixels(nullptr),
      mSize(0, 0),
      mBufSize(0, 0),
      mStride(0),
      mOwner(false),
      mAlignment(Common::MEMORY_ALIGNMENT_16),
      mImageBuffer(),
      mFormat(Common::PIXEL_FORMAT_UNKNOWN),
      mDataTimestamp(Common::UNINIT_TIMESTAMP) {
    updateImageBuffer();
}

template <class T>
Image<T>::~Image() {
    if (mOwner && mPixels) Common::OS::freeMemAligned(rawPixels());
    mPixels = nullptr;
    mOwner = false;
    mSourceImage.reset();
}

template <class T>
Image<T>::Image(Image&& other) : Image() {
    *this = std::move(other);
}

template <class T>
Image<T>& Image<T>::operator=(Image&& other) {
    if (this == &other) return *this;
    if (mOwner && mPixels) Common::OS::freeMemAligned(rawPixels());
    mPixels = other.mPixels;
    mSize = other.mSize;
    mBufSize = other.mBufSize;
    mStride = other.mStride;
    mOwner = other.mOwner;
    mAlignment = other.mAlignment;
    mFormat = other.mFormat;
    mDataTimestamp = other.mDataTimestamp;
    mSourceImage = other.mSourceImage;
    other.mSourceImage.reset();
    other.mPixels = nullptr;
    other.mOwner = false;
    other.mSize.set(0, 0);
    other.mBufSize.set(0, 0);
    other.mStride = 0;
    other.updateImageBuffer();
    updateImageBuffer();
    return *this;
}

template <class T>
void Image<T>::setFormat(Common::PIXEL_FORMAT format) {
    mFormat = format;
    updateImageBuffer();
}

template <class T>
void Image<T>::updateImageBuffer() {
    const uint32_t stride = uint32_t(mBufSize.getItem(0)) * uint32_t(sizeof(T));
    mImageBuffer.imgInfo.size.x = mSize.getItem(0);
    mImageBuffer.imgInfo.size.y = mSize.getItem(1);
    mImageBuffer.imgInfo.format =
        mFormat != Common::PIXEL_FORMAT_UNKNOWN ? mFormat : ImageDetail::DefaultFormat<MutablePixel>::value;
    mImageBuffer.imgInfo.reserved = 0;
    mImageBuffer.data = rawPixels();
    mImageBuffer.stride = stride;
    mImageBuffer.bufferSize = uint32_t(mBufSize.getItem(1)) * stride;
}

template <class T>
bool Image<T>::validPos(int nX, int nY) const {
    const bool okX = nX >= 0 && nX < mSize.getItem(0);
    const bool okY = nY >= 0 && nY < mSize.getItem(1);
    if (!okX) ::AR::Common::logError("nX >= 0 && nX<(int)(mSize(0))", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    if (!okY) ::AR::Common::logError("nY >= 0 && nY<(int)(mSize(1))", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    return okX && okY && mPixels != nullptr;
}

template <class T>
bool Image<T>::validInternalPos(int nX, int nY) const {
    const bool okX = nX >= 0 && nX < mBufSize.getItem(0);
    const bool okY = nY >= 0 && nY < mBufSize.getItem(1);
    if (!okX) ::AR::Common::logError("nX >= 0 && nX < (int)(mBufSize(0))", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    if (!okY) ::AR::Common::logError("nY >= 0 && nY < (int)(mBufSize(1))", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    return okX && okY && mPixels != nullptr;
}

namespace ImageDetail {

// The nearest in-range index, for a pointer handed out after a reported bad index.
inline int clampIndex(int value, int size) { return value < 0 ? 0 : (value >= size ? size - 1 : value); }

}  // namespace ImageDetail

template <class T>
T* Image<T>::pixels(int nX, int nY) {
    return const_cast<T*>(static_cast<const Image&>(*this).pixels(nX, nY));
}

template <class T>
const T* Image<T>::pixels(int nX, int nY) const {
    if (validPos(nX, nY)) return mPixels + ptrdiff_t(nY) * mBufSize.getItem(0) + nX;
    // Points at the nearest visible pixel so that the caller stays in the buffer.
    if (!mPixels || mSize.getItem(0) <= 0 || mSize.getItem(1) <= 0) return mPixels;
    return mPixels + ptrdiff_t(ImageDetail::clampIndex(nY, mSize.getItem(1))) * mBufSize.getItem(0) +
           ImageDetail::clampIndex(nX, mSize.getItem(0));
}

template <class T>
T* Image<T>::pixels(const PixelPos& nPos) {
    return const_cast<T*>(static_cast<const Image&>(*this).pixels(nPos));
}

template <class T>
const T* Image<T>::pixels(const PixelPos& nPos) const {
    const int x = nPos.getItem(0);
    const int y = nPos.getItem(1);
    const bool okX = x >= 0 && x < mSize.getItem(0);
    const bool okY = y >= 0 && y < mSize.getItem(1);
    if (!okX) {
        ::AR::Common::logError("nPos(0) >= 0 && nPos(0)<(int)(mSize(0))", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    if (!okY) {
        ::AR::Common::logError("nPos(1) >= 0 && nPos(1)<(int)(mSize(1))", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    if (okX && okY && mPixels) return mPixels + ptrdiff_t(y) * mBufSize.getItem(0) + x;
    if (!mPixels || mSize.getItem(0) <= 0 || mSize.getItem(1) <= 0) return mPixels;
    return mPixels + ptrdiff_t(ImageDetail::clampIndex(y, mSize.getItem(1))) * mBufSize.getItem(0) +
           ImageDetail::clampIndex(x, mSize.getItem(0));
}

template <class T>
T& Image<T>::at(int nX, int nY) {
    return const_cast<T&>(static_cast<const Image&>(*this).at(nX, nY));
}

template <class T>
const T& Image<T>::at(int nX, int nY) const {
    if (!validPos(nX, nY)) return scratch();
    return mPixels[ptrdiff_t(nY) * mBufSize.getItem(0) + nX];
}

template <class T>
T& Image<T>::at(const PixelPos& nPos) {
    return const_cast<T&>(static_cast<const Image&>(*this).at(nPos));
}

template <class T>
const T& Image<T>::at(const PixelPos& nPos) const {
    const int x = nPos.getItem(0);
    const int y = nPos.getItem(1);
    const bool okX = x >= 0 && x < mSize.getItem(0);
    const bool okY = y >= 0 && y < mSize.getItem(1);
    if (!okX) {
        ::AR::Common::logError("nPos(0) >= 0 && nPos(0)<(int)(mSize(0))", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    if (!okY) {
        ::AR::Common::logError("nPos(1) >= 0 && nPos(1)<(int)(mSize(1))", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    if (!(okX && okY && mPixels)) return scratch();
    return mPixels[ptrdiff_t(y) * mBufSize.getItem(0) + x];
}

template <class T>
T* Image<T>::pixelsInternal(int nX, int nY) {
    return const_cast<T*>(static_cast<const Image&>(*this).pixelsInternal(nX, nY));
}

template <class T>
const T* Image<T>::pixelsInternal(int nX, int nY) const {
    if (validInternalPos(nX, nY)) return mPixels + ptrdiff_t(nY) * mBufSize.getItem(0) + nX;
    if (!mPixels || mBufSize.getItem(0) <= 0 || mBufSize.getItem(1) <= 0) return mPixels;
    return mPixels + ptrdiff_t(ImageDetail::clampIndex(nY, mBufSize.getItem(1))) * mBufSize.getItem(0) +
           ImageDetail::clampIndex(nX, mBufSize.getItem(0));
}

template <class T>
T& Image<T>::atInternal(int nX, int nY) {
    return const_cast<T&>(static_cast<const Image&>(*this).atInternal(nX, nY));
}

template <class T>
const T& Image<T>::atInternal(int nX, int nY) const {
    if (!validInternalPos(nX, nY)) return scratch();
    return mPixels[ptrdiff_t(nY) * mBufSize.getItem(0) + nX];
}

template <class T>
T& Image<T>::operator[](unsigned int nIdx) {
    return const_cast<T&>(static_cast<const Image&>(*this)[nIdx]);
}

template <class T>
const T& Image<T>::operator[](unsigned int nIdx) const {
    const uint64_t limit = uint64_t(uint32_t(mBufSize.getItem(0))) * uint64_t(uint32_t(mSize.getItem(1)));
    if (!(nIdx < limit)) {
        ::AR::Common::logError("nIdx<(unsigned int)(mBufSize(0)*mSize(1))", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return scratch();
    }
    if (!mPixels) return scratch();
    return mPixels[nIdx];
}

template <class T>
void Image<T>::dropPixels() {
    if (mOwner && mPixels) Common::OS::freeMemAligned(rawPixels());
    mPixels = nullptr;
    mOwner = false;
    mSize.set(0, 0);
    mBufSize.set(0, 0);
    mStride = 0;
}

template <class T>
bool Image<T>::allocPixels(const PixelPos& size, Common::MEMORY_ALIGNMENT alignment, bool exactFit) {
    const int w = size.getItem(0);
    const int h = size.getItem(1);
    if (w < 0 || h < 0) {
        // No buffer has a negative side.
        dropPixels();
        updateImageBuffer();
        return false;
    }
    const int64_t requested = int64_t(w) * int64_t(h);
    const int64_t capacity = int64_t(mBufSize.getItem(0)) * int64_t(mBufSize.getItem(1));
    bool keep = false;
    if (requested <= capacity && uint32_t(alignment) <= mAlignment) {
        if (mBufSize.getItem(0) >= w && mBufSize.getItem(1) >= h) {
            keep = true;
        } else {
            // Another shape of the same buffer: the first row pitch from w up
            // that divides it exactly.
            for (int64_t b = w > 0 ? w : 1; b * h <= capacity && b <= capacity; ++b) {
                if (capacity % b == 0) {
                    mBufSize.set(int(b), int(capacity / b));
                    mStride = uint32_t(b * int64_t(sizeof(T)));
                    keep = true;
                    break;
                }
            }
        }
    }
    if (keep && !exactFit) {
        mSize = size;
        updateImageBuffer();
        return true;
    }

    dropPixels();
    if (requested > 0) {
        const uint64_t bytes = uint64_t(requested) * sizeof(T);
        void* block = bytes <= 0xFFFFFFFFu ? Common::OS::allocMemAligned(unsigned(bytes), unsigned(alignment)) : nullptr;
        if (!block) {
            updateImageBuffer();
            return false;
        }
        mPixels = static_cast<T*>(block);
    }
    mBufSize = size;
    mStride = uint32_t(w) * uint32_t(sizeof(T));
    mOwner = mPixels != nullptr;
    mAlignment = uint16_t(alignment);
    mSize = size;
    updateImageBuffer();
    return true;
}

template <class T>
bool Image<T>::allocPixels(const PixelPos& size, const PixelPos& bufferSize, Common::MEMORY_ALIGNMENT alignment) {
    deallocPixels();
    if (!allocPixels(bufferSize, alignment)) return false;
    return allocPixels(size, alignment);
}

template <class T>
void Image<T>::deallocPixels() {
    if (mPixels) {
        AR_ASSERT(mOwner);
    }
    dropPixels();
    updateImageBuffer();
}

template <class T>
void Image<T>::copyPixels(const T* src, const PixelPos& size, const PixelPos& srcBufSize,
                          Common::MEMORY_ALIGNMENT alignment) {
    allocPixels(size, alignment);
    if (!src || !mPixels) return;
    // memmove: a borrowed buffer that is reused may hold the source itself.
    if (mBufSize == srcBufSize) {
        // Padding included: one block, up to the last visible pixel (the
        // source's last row may end its memory, a sub-image's does).
        const int rows = size.getItem(1);
        if (rows <= 0 || size.getItem(0) <= 0) return;
        std::memmove(rawPixels(), src,
                    (size_t(rows - 1) * size_t(srcBufSize.getItem(0)) + size_t(size.getItem(0))) * sizeof(T));
        return;
    }
    const int rows = size.getItem(1);
    const size_t rowBytes = size_t(size.getItem(0)) * sizeof(T);
    for (int y = 0; y < rows; ++y) {
        std::memmove(const_cast<MutablePixel*>(mPixels) + ptrdiff_t(y) * mBufSize.getItem(0),
                    src + ptrdiff_t(y) * srcBufSize.getItem(0), rowBytes);
    }
}

template <class T>
void Image<T>::set(Common::Image* image) {
    static_assert(sizeof(T) == 1, "only 8-bit images borrow an AR::Common::Image");
    if (mOwner && mPixels) Common::OS::freeMemAligned(rawPixels());
    mOwner = false;
    if (image) {
        mPixels = reinterpret_cast<T*>(image->getPixels());
        mSize = image->getSize();
        // The row pitch is the image's stride: a sub-image keeps its parent's
        // while its buffer size is only its own.
        mBufSize.set(image->getStride() / int(sizeof(T)), image->getBufferSize().getItem(1));
        mStride = uint32_t(image->getStride());
        mAlignment = uint16_t(image->getAlignment());
        mFormat = image->getFormat();
    } else {
        mPixels = nullptr;
        mSize.set(0, 0);
        mBufSize.set(0, 0);
        mStride = 0;
    }
    // The new reference is taken before the previous source is released.
    mSourceImage = image;
    updateImageBuffer();
}

template <class T>
void Image<T>::wrap(T* pixels, const PixelPos& size, int rowPitch) {
    dropPixels();
    mSourceImage.reset();
    if (pixels && size.getItem(0) >= 0 && size.getItem(1) >= 0 && rowPitch >= size.getItem(0)) {
        mPixels = pixels;
        mSize = size;
        mBufSize.set(rowPitch, size.getItem(1));
        mStride = uint32_t(rowPitch) * uint32_t(sizeof(T));
        mAlignment = uint16_t(Common::OS::getAlignment(pixels));
    }
    updateImageBuffer();
}

template <class T>
void Image<T>::borrowPixels(const Image& other) {
    if (&other == this) return;
    if (mOwner && mPixels) Common::OS::freeMemAligned(rawPixels());
    mPixels = other.mPixels;
    mSize = other.mSize;
    mBufSize = other.mBufSize;
    mStride = other.mStride;
    mOwner = false;
    mAlignment = uint16_t(Common::OS::getAlignment(mPixels));
    updateImageBuffer();
}

}  // namespace CV
}  // namespace AR

#endif
