// Up to N images built from one input, each level half the size of the one
// above (rounded down). Level 0 copies or borrows the input; the other levels
// keep their buffers from frame to frame, so a pyramid allocates nothing once
// the input size is stable. Halving needs even sizes, so the number of levels
// an input supports is limited by its factors of two.
#ifndef AR_CV_IMAGE_IMAGEPYRAMID_H
#define AR_CV_IMAGE_IMAGEPYRAMID_H

#include "AR/CV/Image/Image.h"
#include "AR/CV/Image/ImageOps.h"
#include "AR/Common/LogError.h"
#include "AR/Common/MemoryBlock.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/TimeStamp.h"

#include "visilib_imgfilter.h"

#include <cstdint>

namespace AR {
namespace CV {

constexpr uint32_t MAX_LEVELS_ = 8;

template <class T, uint32_t N = MAX_LEVELS_>
class ImagePyramid {
public:
    ImagePyramid() : mScale(0.5f), mCopyInput(false), mDataTimestamp(Common::UNINIT_TIMESTAMP) {}
    // Deep copies go through clone().
    ImagePyramid(const ImagePyramid&) = delete;
    ImagePyramid& operator=(const ImagePyramid&) = delete;

    // Chosen by the owner before the first setImage.
    void setNumLevels(uint32_t numLevels) {
        mLevels.resize(numLevels);
        mUnblurredLevels.resize(numLevels);
    }
    void setScale(float scale) { mScale = scale; }
    void setCopyInput(bool copyInput) { mCopyInput = copyInput; }

    uint32_t numLevels() const { return mLevels.size(); }
    Image<T>& level(uint32_t i) { return mLevels[i]; }
    const Image<T>& level(uint32_t i) const { return mLevels[i]; }
    float getScale() const { return mScale; }
    bool getCopyInput() const { return mCopyInput; }
    Common::TimeStamp getDataTimestamp() const { return mDataTimestamp; }
    // The pyramid's and every level's time stamp.
    void setDataTimestamp(Common::TimeStamp timestamp) {
        mDataTimestamp = timestamp;
        for (uint32_t i = 0; i < mLevels.size(); ++i) mLevels[i].setDataTimestamp(timestamp);
    }

    // Rebuilds every level from image; false when there are no levels, when a
    // level cannot be allocated or when a level cannot be halved (odd size).
    bool setImage(const Image<T>& image, bool blur, Common::MEMORY_ALIGNMENT alignment);
    void clone(const ImagePyramid& other);

private:
    // Level dst at half the size of src, in a buffer of even sides.
    static bool halve(const Image<T>& src, Image<T>& dst, Common::MEMORY_ALIGNMENT alignment);
    static bool blurInto(const Image<T>& src, Image<T>& dst);

    Common::SmallVector<Image<T>, N> mLevels;
    Common::SmallVector<Image<T>, N> mUnblurredLevels;
    float mScale;
    bool mCopyInput;
    Common::TimeStamp mDataTimestamp;
};

template <class T, uint32_t N>
bool ImagePyramid<T, N>::halve(const Image<T>& src, Image<T>& dst, Common::MEMORY_ALIGNMENT alignment) {
    const int w = src.size().getItem(0) / 2;
    const int h = src.size().getItem(1) / 2;
    // The even-sided buffer lets the next halving and the spare-column fill work
    // in place; the second request keeps it and sets the visible size.
    dst.allocPixels(PixelPos(w + w % 2, h + h % 2), alignment);
    dst.allocPixels(PixelPos(w, h), alignment);
    return ImageOps::downScaleToHalf(src, dst);
}

template <class T, uint32_t N>
bool ImagePyramid<T, N>::blurInto(const Image<T>& src, Image<T>& dst) {
    if (dst.size() != src.size() || !src.pixels() || !dst.pixels()) return false;
    return vslFilterGaussian3x3u8_v2(src.pixels(), src.size().getItem(0), src.size().getItem(1),
                                     int(src.bufferSize().getItem(0)), dst.pixels(), int(dst.bufferSize().getItem(0)),
                                     0) == 0;
}

template <class T, uint32_t N>
bool ImagePyramid<T, N>::setImage(const Image<T>& image, bool blur, Common::MEMORY_ALIGNMENT alignment) {
    const uint32_t n = numLevels();
    mDataTimestamp = image.getDataTimestamp();
    for (uint32_t i = 0; i < n; ++i) mLevels[i].setDataTimestamp(mDataTimestamp);
    if (n == 0) return false;

    if (!blur) {
        Image<T>& level0 = mLevels[0];
        if (&image != &level0) {
            if (mCopyInput) {
                level0.copyPixels(image.pixels(), image.size(), image.bufferSize(), alignment);
            } else {
                level0.borrowPixels(image);
            }
        }
        for (uint32_t i = 1; i < n; ++i) {
            if (!halve(mLevels[i - 1], mLevels[i], alignment)) return false;
        }
        return true;
    }

    // Halving always works on the unblurred images; only the returned levels are blurred.
    mUnblurredLevels.resize(n);
    mUnblurredLevels[0].borrowPixels(image);
    Image<T>& level0 = mLevels[0];
    if (&image != &level0) {
        // Level 0 holds the blurred input in a buffer of its own, allocated at
        // the input's size when it has none of that size yet.
        if (!level0.isOwner() && level0.pixels()) level0.dropPixels();
        if (!level0.allocPixels(image.size(), alignment)) return false;
    }
    if (!blurInto(image, level0)) return false;
    for (uint32_t i = 1; i < n; ++i) {
        if (!halve(mUnblurredLevels[i - 1], mUnblurredLevels[i], alignment)) return false;
        if (!mLevels[i].allocPixels(mUnblurredLevels[i].size(), alignment)) return false;
        if (!blurInto(mUnblurredLevels[i], mLevels[i])) return false;
    }
    return true;
}

template <class T, uint32_t N>
void ImagePyramid<T, N>::clone(const ImagePyramid& other) {
    if (&other == this) return;
    const uint32_t n = other.numLevels();
    mLevels.resize(n);
    // The unblurred levels are working space: their number is copied, not their pixels.
    mUnblurredLevels.resize(other.mUnblurredLevels.size());
    mScale = other.mScale;
    mCopyInput = other.mCopyInput;
    mDataTimestamp = other.mDataTimestamp;
    const int nAlignment = Common::MEMORY_ALIGNMENT_16;
    for (uint32_t i = 0; i < n; ++i) {
        const Image<T>& source = other.mLevels[i];
        mLevels[i].copyPixels(source.pixels(), source.size(), source.bufferSize(), Common::MEMORY_ALIGNMENT_16);
        mLevels[i].setDataTimestamp(source.getDataTimestamp());
        const Common::SmallVector<Image<T>, N>& levels = mLevels;
        if (!(levels[i].bufferSize().getItem(0) < levels[i].size().getItem(0) + nAlignment)) {
            ::AR::Common::logError("levels[i].bufferSize()(0) < levels[i].size()(0) + (int)nAlignment", __FILE__,
                                   __PRETTY_FUNCTION__, __LINE__);
        }
    }
}

}  // namespace CV
}  // namespace AR

#endif
