// A shared stack of up to 16 grey images, one per pyramid level (level 0 the
// full-resolution camera image). Keyframes hold their camera images in it; map
// copies share it by reference count.
#ifndef AR_CV_IMAGE_IMAGESTACK_H
#define AR_CV_IMAGE_IMAGESTACK_H

#include "AR/CV/Image/Image.h"
#include "AR/CV/Image/ImageOps.h"
#include "AR/CV/Image/ImagePyramid.h"
#include "AR/Common/MemoryBlock.h"
#include "AR/Common/RefCounterT.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/SmartPtr.h"

#include <cstdint>
#include <utility>

namespace AR {
namespace CV {

template <class ACCESS_PROTECTOR>
class ImageStackT : public Common::RefCounterT<ACCESS_PROTECTOR> {
public:
    static constexpr uint32_t MAX_LEVELS = 16;
    typedef Image<unsigned char> Level;
    typedef ImagePyramid<unsigned char, MAX_LEVELS_> Pyramid;
    typedef Common::SmartPtr<ImageStackT> Ptr;

    ImageStackT() {}
    ImageStackT(const ImageStackT&) = delete;
    ImageStackT& operator=(const ImageStackT&) = delete;

    // A stack with its own copy of every level of the pyramid.
    static Ptr create(const Pyramid& pyramid) {
        Ptr stack(new ImageStackT());
        stack->copyFrom(pyramid);
        return stack;
    }

    // A clone: new images with the pixels copied.
    static Ptr create(const ImageStackT& other) {
        Ptr stack(new ImageStackT());
        stack->resize(other.size());
        for (uint32_t i = 0; i < stack->size(); ++i) copyLevel(other.levels[i], stack->levels[i]);
        return stack;
    }

    // A stack of numLevels levels whose level 0 takes over the image's pixel
    // buffer by swapping (the image is left with the stack's empty one) and
    // whose further levels each halve the level above. Null for more than
    // MAX_LEVELS levels, and when a halving fails (the stack, with the taken
    // buffer, is dropped).
    static Ptr createWithOwnership(Level& image, uint32_t numLevels) {
        if (numLevels > MAX_LEVELS) return Ptr();
        Ptr stack(new ImageStackT());
        stack->resize(numLevels);
        if (numLevels == 0) return stack;
        Level previous(std::move(stack->levels[0]));
        stack->levels[0] = std::move(image);
        image = std::move(previous);
        for (uint32_t i = 1; i < numLevels; ++i) {
            if (!ImageOps::downScaleToHalf(stack->levels[i - 1], stack->levels[i])) return Ptr();
            stack->levels[i].setDataTimestamp(stack->levels[0].getDataTimestamp());
        }
        return stack;
    }

    uint32_t size() const { return levels.size(); }

    // More than MAX_LEVELS is reported ("new_size<=MAX_SIZE") and leaves the
    // stack as it is. Levels given up free their pixels.
    void resize(uint32_t numLevels) {
        if (numLevels > MAX_LEVELS) {
            levels.resize(numLevels);
            return;
        }
        for (uint32_t i = numLevels; i < levels.size(); ++i) levels[i].set(nullptr);
        levels.resize(numLevels);
    }

    // Makes pyramid a view of the stack without copying pixels: up to 8 levels,
    // scale 0.5, each level showing the stack's image of the same level. The
    // pyramid must not outlive the stack's images.
    void cloneRef(ImagePyramid<unsigned char, 8>& pyramid) const {
        const uint32_t n = size() < 8u ? size() : 8u;
        pyramid.setNumLevels(n);
        pyramid.setScale(0.5f);
        for (uint32_t i = 0; i < n; ++i) {
            Level& target = pyramid.level(i);
            target.dropPixels();
            target.borrowPixels(levels[i]);
        }
    }

    // Reports "index<current_size" for a level beyond the stack.
    Level& operator[](uint32_t i) { return levels[i]; }
    const Level& operator[](uint32_t i) const { return levels[i]; }

    // Level by level deep copy of the pyramid, the stack taking its level count.
    void copyFrom(const Pyramid& pyramid) {
        resize(pyramid.numLevels());
        for (uint32_t i = 0; i < size(); ++i) copyLevel(pyramid.level(i), levels[i]);
    }

    // A deep copy of one image; an empty source frees the target's pixels. A
    // target that shows borrowed pixels lets them go first, so the copy never
    // writes into a caller's buffer.
    static void copyLevel(const Level& source, Level& target) {
        if (&source == &target) return;
        if (!target.isOwner()) target.set(nullptr);
        if (!source.pixels() || source.size().getItem(0) <= 0 || source.size().getItem(1) <= 0) {
            target.set(nullptr);
        } else {
            target.copyPixels(source.pixels(), source.size(), source.bufferSize(), Common::MEMORY_ALIGNMENT_16);
        }
        target.setDataTimestamp(source.getDataTimestamp());
    }

private:
    Common::SmallVector<Level, MAX_LEVELS> levels;
};

typedef ImageStackT<Common::RefCounterHelper::AccessProtector_ThreadSafe> ImageStack;

}  // namespace CV
}  // namespace AR

#endif
