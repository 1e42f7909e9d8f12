#include "AR/Common/Image.h"

#include "AR/Common/LogError.h"
#include "AR/Common/OS.h"

#include <cstring>

namespace AR {
namespace Common {

namespace {

// Signed divisions truncate toward zero; 64-bit products keep large images
// from overflowing before the division.
int64_t rowBytes(int bits, int pixels) { return static_cast<int64_t>(bits) * pixels / 8; }

// The buffer width a stride covers; formats without a size cover nothing.
int bufferWidth(int stride, int bits) {
    return bits != 0 ? static_cast<int>(static_cast<int64_t>(stride) * 8 / bits) : 0;
}

}  // namespace

Image::Image()
    : memoryBlock(),
      pixels(0),
      alignment(MEMORY_ALIGNMENT_16),
      size(0, 0),
      bufferSize(0, 0),
      stride(0),
      format(PIXEL_FORMAT_UNKNOWN) {}

Image::~Image() {}

Image* Image::create(const Size& size, PIXEL_FORMAT format, MEMORY_ALIGNMENT alignment) {
    Image* image = new Image();
    init(image, size, size, format, alignment);
    return image;
}

Image* Image::create(const Size& size, const Size& bufferSize, PIXEL_FORMAT format, MEMORY_ALIGNMENT alignment) {
    if (bufferSize.getItem(0) < size.getItem(0) || bufferSize.getItem(1) < size.getItem(1)) return 0;
    Image* image = new Image();
    init(image, size, bufferSize, format, alignment);
    return image;
}

void Image::init(Image* image, const Size& size, const Size& bufferSize, PIXEL_FORMAT format,
                 MEMORY_ALIGNMENT alignment) {
    AR_ASSERT(image!=0);
    if (!image) return;
    const int64_t stride = rowBytes(getBitsPerPixel(format), bufferSize.getItem(0));
    const int64_t bytes = static_cast<int64_t>(bufferSize.getItem(1)) * stride;
    // A negative byte count becomes a size the block refuses.
    image->memoryBlock = MemoryBlock::create(static_cast<size_t>(bytes), alignment);
    image->pixels = image->memoryBlock ? image->memoryBlock->getData() : 0;
    image->alignment = static_cast<uint16_t>(alignment);
    image->size = size;
    image->bufferSize = bufferSize;
    image->stride = static_cast<int>(stride);
    image->format = format;
}

Image* Image::create(const Size& size, Image* parent, int x, int y, PIXEL_FORMAT format) {
    AR_ASSERT(parent!=0);
    if (!parent) return 0;
    Image* image = new Image();
    init(image, size, parent, x, y, format);
    return image;
}

void Image::init(Image* image, const Size& size, Image* parent, int x, int y, PIXEL_FORMAT format) {
    AR_ASSERT(image!=0 && parent!=0);
    if (!image || !parent) return;
    const SmartPtr<MemoryBlock> block = parent->memoryBlock;
    uint8_t* base = block ? block->getData() : parent->pixels;
    const int64_t offset =
        static_cast<int64_t>(parent->stride) * y + rowBytes(getBitsPerPixel(parent->format), x);
    image->memoryBlock = block;
    image->pixels = base ? base + offset : 0;
    image->alignment = parent->alignment;
    image->stride = parent->stride;
    image->format = format == PIXEL_FORMAT_UNKNOWN ? parent->format : format;
    image->size = size;
    image->bufferSize = size;
}

SmartPtr<Image> Image::create(const Size& size, PIXEL_FORMAT format, void* data, int stride) {
    SmartPtr<Image> image(new Image());
    image->setExternal(size, format, data, stride);
    return image;
}

void Image::init(Image* image, const Size& size, PIXEL_FORMAT format, void* data, int stride) {
    AR_ASSERT(image!=0);
    if (!image) return;
    image->setExternal(size, format, data, stride);
}

bool Image::setExternalData(const Size& newSize, PIXEL_FORMAT newFormat, void* data, int newStride) {
    if (memoryBlock) return false;
    setExternal(newSize, newFormat, data, newStride);
    return true;
}

void Image::setExternal(const Size& newSize, PIXEL_FORMAT newFormat, void* data, int newStride) {
    const int bits = getBitsPerPixel(newFormat);
    stride = newStride != 0 ? newStride : static_cast<int>(rowBytes(bits, newSize.getItem(0)));
    bufferSize = Size(bufferWidth(stride, bits), newSize.getItem(1));
    size = newSize;
    format = newFormat;
    pixels = static_cast<uint8_t*>(data);
    alignment = static_cast<uint16_t>(OS::getAlignment(data));
}

bool Image::copyPixels(const unsigned char* src, Size srcSize, Size srcBufferSize, PIXEL_FORMAT srcFormat) {
    return copyRows(src, srcSize, srcBufferSize, rowBytes(getBitsPerPixel(srcFormat), srcBufferSize.getItem(0)),
                    srcFormat);
}

bool Image::copyRows(const unsigned char* src, Size srcSize, Size srcBufferSize, int64_t srcStep,
                     PIXEL_FORMAT srcFormat) {
    if (srcSize.getItem(0) != size.getItem(0) || srcSize.getItem(1) != size.getItem(1)) return false;
    const int bits = getBitsPerPixel(srcFormat);
    const bool sameBuffer =
        srcBufferSize.getItem(0) == bufferSize.getItem(0) && srcBufferSize.getItem(1) == bufferSize.getItem(1);

    // One block copy only when both sides hold their rows back to back; a
    // sub-image's rows are its parent's stride apart and go row by row.
    if (sameBuffer && srcStep == stride && stride == rowBytes(bits, bufferSize.getItem(0))) {
        int64_t bytes = static_cast<int64_t>(bufferSize.getItem(1)) * bufferSize.getItem(0) * bits / 8;
        // Formats of fractional byte size round up past the rows this image holds.
        const int64_t capacity = static_cast<int64_t>(bufferSize.getItem(1)) * stride;
        if (bytes > capacity) bytes = capacity;
        if (bytes < 1) return true;
        if (!src || !pixels) return false;
        std::memmove(pixels, src, static_cast<size_t>(bytes));
        return true;
    }

    const int64_t lineBytes = rowBytes(bits, size.getItem(0));
    const int rows = size.getItem(1);
    if (lineBytes < 1 || rows <= 0) return true;
    // Longer source rows would run past this image's rows.
    if (lineBytes > stride) return false;
    if (!src || !pixels) return false;
    const unsigned char* from = src;
    uint8_t* to = pixels;
    // memmove: two sub-images of one parent may overlap.
    for (int row = 0; row < rows; ++row) {
        std::memmove(to, from, static_cast<size_t>(lineBytes));
        from += srcStep;
        to += stride;
    }
    return true;
}

bool Image::copyPixels(const Image* other) {
    AR_ASSERT(other!=0);
    if (!other) return false;
    // The other image's own stride: a sub-image keeps its parent's.
    return copyRows(other->pixels, other->size, other->bufferSize, other->stride, other->format);
}

bool Image::copyPixels(const ARImageBuffer* buffer) {
    AR_ASSERT(buffer!=0);
    if (!buffer) return false;
    const PIXEL_FORMAT srcFormat = buffer->imgInfo.format;
    const int height = buffer->imgInfo.size.y;
    const Size srcBufferSize(bufferWidth(static_cast<int>(buffer->stride), getBitsPerPixel(srcFormat)), height);
    return copyPixels(static_cast<const unsigned char*>(buffer->data), Size(buffer->imgInfo.size.x, height),
                      srcBufferSize, srcFormat);
}

const Image* Image::find(const Vector<const Image*>& images, PIXEL_FORMAT format) {
    for (const Image* image : images) {
        if (image && image->format == format) return image;
    }
    return 0;
}

const Image* Image::find(const Vector<const Image*>& images, const Vector<PIXEL_FORMAT>& formats) {
    for (PIXEL_FORMAT format : formats) {
        const Image* image = find(images, format);
        if (image) return image;
    }
    return 0;
}

}  // namespace Common
}  // namespace AR
