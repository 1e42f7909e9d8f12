// A format-tagged, reference-counted pixel buffer. The pixels live either in a
// memory block the image owns (or shares with a parent image) or somewhere else
// (external data, never freed here). Only the reference count is thread-safe.
#ifndef AR_COMMON_IMAGE_H
#define AR_COMMON_IMAGE_H

#include "AR/Common/ARImageBuffer.h"
#include "AR/Common/MemoryBlock.h"
#include "AR/Common/PixelFormat.h"
#include "AR/Common/RefCounterT.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <cstdint>

namespace AR {
namespace Common {

class Image : public RefCounterT<RefCounterHelper::AccessProtector_ThreadSafe> {
public:
    typedef AR::Math::Vector<int, 2> Size;

    Image();
    ~Image() override;

    // Owning images (count 0; the caller wraps them in a SmartPtr). Strides
    // come from the format's bit count and the buffer width.
    static Image* create(const Size& size, PIXEL_FORMAT format, MEMORY_ALIGNMENT alignment);
    // Null when the buffer is smaller than the image in either dimension.
    static Image* create(const Size& size, const Size& bufferSize, PIXEL_FORMAT format,
                         MEMORY_ALIGNMENT alignment);
    // Drops the image's previous block and takes a new one; no size check.
    static void init(Image* image, const Size& size, const Size& bufferSize, PIXEL_FORMAT format,
                     MEMORY_ALIGNMENT alignment);

    // Sub-images share the parent's block; PIXEL_FORMAT_UNKNOWN takes the
    // parent's format. Offsets count from the parent's block start (from its
    // pixels when it has no block).
    static Image* create(const Size& size, Image* parent, int x, int y, PIXEL_FORMAT format);
    static void init(Image* image, const Size& size, Image* parent, int x, int y, PIXEL_FORMAT format);

    // Images over pixels owned elsewhere. A stride of 0 means tightly packed rows.
    static SmartPtr<Image> create(const Size& size, PIXEL_FORMAT format, void* data, int stride);
    // Leaves any block reference of the image as it is.
    static void init(Image* image, const Size& size, PIXEL_FORMAT format, void* data, int stride);
    // False, changing nothing, when the image owns a block.
    bool setExternalData(const Size& size, PIXEL_FORMAT format, void* data, int stride);

    // Copies raw bytes without format conversion. False, copying nothing, when
    // the sizes differ, or when the source rows are longer than this image's
    // rows (they would run past its pixels).
    bool copyPixels(const unsigned char* src, Size size, Size srcBufferSize, PIXEL_FORMAT srcFormat);
    bool copyPixels(const Image* other);
    bool copyPixels(const ARImageBuffer* buffer);

    // The first image with the format, or null.
    static const Image* find(const Vector<const Image*>& images, PIXEL_FORMAT format);
    // The formats are tried in list order; the first format any image has wins.
    static const Image* find(const Vector<const Image*>& images, const Vector<PIXEL_FORMAT>& formats);

    const SmartPtr<MemoryBlock>& getMemoryBlock() const { return memoryBlock; }
    uint8_t* getPixels() const { return pixels; }
    MEMORY_ALIGNMENT getAlignment() const { return static_cast<MEMORY_ALIGNMENT>(alignment); }
    const Size& getSize() const { return size; }
    const Size& getBufferSize() const { return bufferSize; }
    int getStride() const { return stride; }
    PIXEL_FORMAT getFormat() const { return format; }

private:
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    void setExternal(const Size& newSize, PIXEL_FORMAT newFormat, void* data, int newStride);
    // The copy of the three copyPixels, with the source rows srcStep bytes apart.
    bool copyRows(const unsigned char* src, Size srcSize, Size srcBufferSize, int64_t srcStep, PIXEL_FORMAT srcFormat);

    SmartPtr<MemoryBlock> memoryBlock;
    uint8_t* pixels;
    uint16_t alignment;
    Size size;
    Size bufferSize;
    int stride;
    PIXEL_FORMAT format;
};

// The images of one camera frame as callers hand them over (level 0 first).
typedef Vector<SmartPtr<const Image> > ImageConstPtrVector;

}  // namespace Common
}  // namespace AR

#endif
