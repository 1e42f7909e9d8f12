/*
 * Checks the Image template: how it allocates, reuses, borrows, copies and hands over pixel
 * memory, and how it addresses that memory. An image has a visible size and a buffer size, and the
 * width of the buffer sets the distance between rows. It either owns its block or points at memory
 * held elsewhere, and many of the tests follow that difference through allocation, release, set,
 * wrap and move. Bad positions are expected to be reported through captured asserts without
 * changing any pixel. Two short tests cover the conversion from float to 8 bits and the jet colour
 * scale.
 */
#include "AR/CV/Image/Color.h"
#include "AR/CV/Image/Image.h"
#include "AR/CV/Image/ImageOps.h"

#include "AR/Common/Image.h"
#include "AR/Common/SmartPtr.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

using AR::CV::Image;
using AR::CV::Image8;
using AR::CV::PixelPos;
using AR::Math::Vec3F;
using VkTest::LogCapture;

namespace {

const AR::Common::MEMORY_ALIGNMENT A16 = AR::Common::MEMORY_ALIGNMENT_16;

// Gives each pixel a value that can be recomputed from its position, for example 3 * 7 + 2 * 13 =
// 47 at (3, 2). Padding is not written.
void fillPattern(Image8& image) {
    for (int y = 0; y < image.size().getItem(1); ++y) {
        for (int x = 0; x < image.size().getItem(0); ++x) image.at(x, y) = uint8_t((x * 7 + y * 13) & 0xFF);
    }
}

}  // namespace

TEST(Image, NewImageIsEmpty) {
    Image8 image;
    EXPECT_EQ(image.getRefCount(), 0);
    EXPECT_EQ(image.pixels(), nullptr);
    EXPECT_EQ(image.size(), PixelPos(0, 0));
    EXPECT_EQ(image.bufferSize(), PixelPos(0, 0));
    EXPECT_EQ(image.getStride(), 0u);
    EXPECT_FALSE(image.isOwner());
    // The alignment is 16 even before anything has been allocated.
    EXPECT_EQ(image.getAlignment(), 16);
    EXPECT_EQ(image.getFormat(), AR::Common::PIXEL_FORMAT_UNKNOWN);
    // A new image carries the largest 64-bit value as its timestamp, not 0.
    EXPECT_EQ(image.getDataTimestamp().getAsNanoSeconds(), ~uint64_t(0));
    const ARImageBuffer& b = image.getImageBuffer();
    EXPECT_EQ(b.imgInfo.size.x, 0);
    // The image itself says its format is unknown, while the buffer description already gives the
    // format that goes with the 8-bit pixel type.
    EXPECT_EQ(b.imgInfo.format, AR::Common::PIXEL_FORMAT_GRAYSCALE);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.bufferSize, 0u);
    EXPECT_EQ(b.stride, 0u);
}

TEST(Image, AllocPixelsReusesAndReshapesTheBuffer) {
    Image8 image;
    ASSERT_TRUE(image.allocPixels(PixelPos(640, 480), A16));
    const uint8_t* block = image.pixels();
    EXPECT_TRUE(image.isOwner());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);

    // One allocation request and the buffer expected after it. A request that fits into the
    // existing bytes is served by changing the row pitch: 640 * 480 is 307200 bytes, and 700x100
    // gets the same block as 768 * 400 = 307200. The following 640x480 needs more than 400 rows,
    // so the block goes back to its first shape. 700x500 needs 350000 bytes and gets a new block.
    struct Case {
        PixelPos size;
        // When true, a larger buffer is not kept: 320x240 would fit into the 700x500 block but
        // gets one of its own size.
        bool exactFit;
        bool sameBlock;
        PixelPos bufferSize;
    };
    // Applied in order to the same image.
    const Case cases[] = {
        {PixelPos(320, 240), false, true, PixelPos(640, 480)},
        {PixelPos(700, 100), false, true, PixelPos(768, 400)},
        {PixelPos(640, 480), false, true, PixelPos(640, 480)},
        {PixelPos(700, 500), false, false, PixelPos(700, 500)},
        {PixelPos(320, 240), true, false, PixelPos(320, 240)},
    };
    // The order matters, since each case starts from the buffer the previous one left behind.
    for (const Case& c : cases) {
        const uint8_t* before = image.pixels();
        ASSERT_TRUE(image.allocPixels(c.size, A16, c.exactFit));
        EXPECT_EQ(image.size(), c.size);
        EXPECT_EQ(image.bufferSize(), c.bufferSize) << c.size;
        // The stride is in bytes and equals the buffer width only because a pixel is one byte
        // here.
        EXPECT_EQ(image.getStride(), uint32_t(c.bufferSize.getItem(0)));
        // A new block may come back at the freed one's address, so only reuse is
        // told by the address; a new block shows in the buffer size.
        if (c.sameBlock) {
            EXPECT_EQ(image.pixels(), before) << c.size;
        }
        EXPECT_TRUE(image.isOwner());
    }
    (void)block;
}

// 32x32 pixels would fit into the 64x64 buffer, but that block was only requested with 16-byte
// alignment. The buffer size of 32x32 shows that a new block was taken; the address alone could be
// a multiple of 32 by chance.
TEST(Image, LargerAlignmentForcesANewBuffer) {
    Image8 image;
    ASSERT_TRUE(image.allocPixels(PixelPos(64, 64), A16));
    ASSERT_TRUE(image.allocPixels(PixelPos(32, 32), AR::Common::MEMORY_ALIGNMENT_32));
    EXPECT_EQ(image.bufferSize(), PixelPos(32, 32));
    EXPECT_EQ(image.getAlignment(), 32);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(image.pixels()) % 32, 0u);
}

TEST(Image, EmptyAndInvalidSizes) {
    Image8 image;
    // An empty size counts as success, but the image then has no pixels and owns nothing.
    EXPECT_TRUE(image.allocPixels(PixelPos(0, 0), A16));
    EXPECT_EQ(image.pixels(), nullptr);
    EXPECT_FALSE(image.isOwner());
    // A buffer with no room cannot be reshaped: a fresh (empty) one is taken.
    EXPECT_TRUE(image.allocPixels(PixelPos(100, 0), A16));
    EXPECT_EQ(image.pixels(), nullptr);
    ASSERT_TRUE(image.allocPixels(PixelPos(10, 10), A16));
    // A zero height on a small buffer terminates with a fresh empty buffer.
    EXPECT_TRUE(image.allocPixels(PixelPos(500, 0), A16));
    EXPECT_EQ(image.size(), PixelPos(500, 0));
    // A negative size fails and also empties the image, so the caller does not keep the previous
    // size.
    EXPECT_FALSE(image.allocPixels(PixelPos(-4, -4), A16));
    EXPECT_EQ(image.pixels(), nullptr);
    EXPECT_EQ(image.size(), PixelPos(0, 0));
    // Beyond the 32-bit sizes of the platform's allocator.
    Image<float> huge;
    // 70000 * 70000 is 4.9 billion pixels, or 19.6 billion bytes of float. Computed in 32 bits,
    // even the number of pixels would wrap around to 605032704 and look like a size that can be
    // allocated.
    EXPECT_FALSE(huge.allocPixels(PixelPos(70000, 70000), A16));
    EXPECT_EQ(huge.pixels(), nullptr);
}

TEST(Image, ImageBufferFollowsTheImage) {
    Image8 grey;
    grey.allocPixels(PixelPos(30, 20), PixelPos(32, 21), A16);
    const ARImageBuffer& b = grey.getImageBuffer();
    EXPECT_EQ(b.imgInfo.size.x, 30);
    EXPECT_EQ(b.imgInfo.size.y, 20);
    EXPECT_EQ(b.imgInfo.format, AR::Common::PIXEL_FORMAT_GRAYSCALE);
    EXPECT_EQ(b.imgInfo.reserved, 0u);
    EXPECT_EQ(b.data, grey.pixels());
    EXPECT_EQ(b.stride, 32u);
    // The buffer size covers the padding too, in width as well as in height: 672 bytes, not 30 *
    // 20.
    EXPECT_EQ(b.bufferSize, 32u * 21u);
    // A format set explicitly replaces the one derived from the pixel type.
    grey.setFormat(AR::Common::PIXEL_FORMAT(0x10001110));
    EXPECT_EQ(grey.getImageBuffer().imgInfo.format, 0x10001110u);

    AR::CV::Image16 depth;
    depth.allocPixels(PixelPos(10, 4), A16);
    EXPECT_EQ(depth.getImageBuffer().imgInfo.format, AR::Common::PIXEL_FORMAT_RGB565);
    // Strides are in bytes: 10 pixels of 2 bytes. The rows are not padded to the alignment, which
    // applies to the start of the block.
    EXPECT_EQ(depth.getImageBuffer().stride, 20u);
    EXPECT_EQ(depth.getImageBuffer().bufferSize, 80u);
    AR::CV::Image24 colour;
    colour.allocPixels(PixelPos(10, 4), A16);
    EXPECT_EQ(colour.getImageBuffer().imgInfo.format, AR::Common::PIXEL_FORMAT_RGB888);
    EXPECT_EQ(colour.getImageBuffer().stride, 30u);
    Image<AR::CV::Pixel32> rgba;
    rgba.allocPixels(PixelPos(3, 3), A16);
    EXPECT_EQ(rgba.getImageBuffer().imgInfo.format, AR::Common::PIXEL_FORMAT_RGB8888);
    // The derived format follows the size of the pixel and not its meaning: a 4-byte float is
    // described like a 4-byte colour, and a short like a 2-byte one.
    Image<float> f;
    EXPECT_EQ(f.getImageBuffer().imgInfo.format, AR::Common::PIXEL_FORMAT_RGB8888);
    Image<short> s;
    EXPECT_EQ(s.getImageBuffer().imgInfo.format, AR::Common::PIXEL_FORMAT_RGB565);
    Image<AR::Math::Vec2I> gradients;
    gradients.allocPixels(PixelPos(4, 4), A16);
    // There is no matching format for an 8-byte pixel, but the stride is still correct: 4 * 8 =
    // 32.
    EXPECT_EQ(gradients.getImageBuffer().imgInfo.format, AR::Common::PIXEL_FORMAT_UNKNOWN);
    EXPECT_EQ(gradients.getImageBuffer().stride, 32u);
}

TEST(Image, AccessorsAddressWithTheRowPitch) {
    Image8 image;
    // Three columns and one row of padding, so that visible size and buffer size lead to different
    // addresses.
    image.allocPixels(PixelPos(5, 4), PixelPos(8, 5), A16);
    fillPattern(image);
    EXPECT_EQ(image.pixels(3, 2), image.pixels() + 2 * 8 + 3);
    EXPECT_EQ(&image.at(PixelPos(3, 2)), image.pixels() + 19);
    // The index runs over the buffer including padding: 2 * 8 + 3 = 19 is pixel (3, 2). With the
    // visible width it would be 13.
    EXPECT_EQ(image[19], image.at(3, 2));
    // The internal accessors go by the buffer size, so (7, 4) is valid although it lies outside
    // the visible 5x4 pixels. It is the last of the 40 pixels: 4 * 8 + 7 = 39.
    EXPECT_EQ(image.pixelsInternal(7, 4), image.pixels() + 39);
    image.atInternal(7, 4) = 99;
    EXPECT_EQ(image.pixels()[39], 99);
    EXPECT_EQ(image.numPixelsBuffer(), 40u);
}

TEST(Image, BadIndicesAreReportedAndTouchNothingOutside) {
    LogCapture log;
    Image8 image;
    image.allocPixels(PixelPos(4, 3), A16);
    fillPattern(image);
    image.at(4, 0) = 1;
    // Both coordinates are wrong, so this call adds one report for x and one for y. Together with
    // the line before it there are two for x.
    image.at(-1, 5) = 1;
    EXPECT_EQ(log.asserts("nX >= 0 && nX<(int)(mSize(0))"), 2);
    EXPECT_EQ(log.asserts("nY >= 0 && nY<(int)(mSize(1))"), 1);
    // The overload taking a position has its own assert text and is therefore counted separately.
    image.at(PixelPos(0, 3)) = 1;
    EXPECT_EQ(log.asserts("nPos(1) >= 0 && nPos(1)<(int)(mSize(1))"), 1);
    // The buffer is exactly 4 pixels wide, so column 4 is outside it for the internal accessor as
    // well.
    image.atInternal(4, 0) = 1;
    EXPECT_EQ(log.asserts("nX >= 0 && nX < (int)(mBufSize(0))"), 1);
    image.atInternal(0, -1) = 1;
    EXPECT_EQ(log.asserts("nY >= 0 && nY < (int)(mBufSize(1))"), 1);
    // The valid indices are 0 to 4 * 3 - 1 = 11, so 12 is the first one outside.
    image[12] = 1;
    EXPECT_EQ(log.asserts("nIdx<(unsigned int)(mBufSize(0)*mSize(1))"), 1);
    // A pointer for a bad position stays inside the image.
    const uint8_t* p = image.pixels(100, -100);
    // Each coordinate is moved to the nearest valid one: (100, -100) becomes (3, 0), which is
    // offset 3.
    EXPECT_EQ(p, image.pixels() + 3);
    const uint8_t* q = image.pixels(PixelPos(-3, 7));
    // (-3, 7) becomes (0, 2), which is offset 2 * 4 = 8.
    EXPECT_EQ(q, image.pixels() + 8);
    EXPECT_EQ(log.asserts("nPos(0) >= 0 && nPos(0)<(int)(mSize(0))"), 1);
    // Nothing inside changed either.
    for (int y = 0; y < 3; ++y) {
        // The writes of 1 above must not have been redirected to a clamped position, so the whole
        // pattern is compared.
        for (int x = 0; x < 4; ++x) EXPECT_EQ(image.at(x, y), uint8_t((x * 7 + y * 13) & 0xFF));
    }
    // An image without pixels hands out no memory.
    Image8 empty;
    empty.at(0, 0) = 5;
    EXPECT_EQ(empty.pixels(0, 0), nullptr);
}

TEST(Image, CopyPixelsCopiesBlocksOrRows) {
    uint8_t source[6 * 4];
    for (int i = 0; i < 24; ++i) source[i] = uint8_t(i + 1);
    Image8 rows;
    // The source rows are 6 bytes apart and the new buffer's rows are 5, so the copy has to go row
    // by row and drops the sixth byte of each.
    rows.copyPixels(source, PixelPos(5, 4), PixelPos(6, 4), A16);
    EXPECT_EQ(rows.bufferSize(), PixelPos(5, 4));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) EXPECT_EQ(rows.at(x, y), source[y * 6 + x]);
    }
    // Same buffer shape: one block, padding included up to the last visible
    // pixel (a borrowed sub-image's memory can end there).
    Image8 block;
    block.allocPixels(PixelPos(5, 4), PixelPos(6, 4), A16);
    // Clears the last padding byte in advance. The source has 24 there, so the final 0 shows that
    // the copy stopped at the last visible pixel.
    block.pixelsInternal(5, 3)[0] = 0;
    block.copyPixels(source, PixelPos(5, 4), PixelPos(6, 4), A16);
    // The padding between rows does come along when the block is copied in one piece: 2 * 6 + 5 =
    // 17.
    EXPECT_EQ(block.pixelsInternal(5, 2)[0], source[17]);
    EXPECT_EQ(block.pixelsInternal(4, 3)[0], source[22]);
    EXPECT_EQ(block.pixelsInternal(5, 3)[0], 0);
}

TEST(Image, DeallocEmptiesOwnedImagesAndReportsBorrowedOnes) {
    Image8 image;
    image.allocPixels(PixelPos(8, 8), A16);
    image.deallocPixels();
    EXPECT_EQ(image.pixels(), nullptr);
    EXPECT_EQ(image.size(), PixelPos(0, 0));
    EXPECT_EQ(image.bufferSize(), PixelPos(0, 0));

    AR::Common::SmartPtr<AR::Common::Image> common(
        AR::Common::Image::create(AR::Common::Image::Size(16, 8), AR::Common::PIXEL_FORMAT_GRAYSCALE, A16));
    Image8 borrowed;
    borrowed.set(common.get());
    LogCapture log;
    // Releasing borrowed pixels is reported as a misuse, but the image still lets go of the
    // pointer. It must not free the memory, which belongs to the common image.
    borrowed.deallocPixels();
    EXPECT_EQ(log.asserts("mOwner"), 1);
    EXPECT_EQ(borrowed.pixels(), nullptr);
    // The borrowed pixels are still there.
    common->getPixels()[127] = 3;
    EXPECT_EQ(common->getPixels()[127], 3);
}

TEST(Image, SetBorrowsACommonImageAndKeepsItAlive) {
    AR::Common::Image* raw =
        AR::Common::Image::create(AR::Common::Image::Size(40, 10), AR::Common::Image::Size(48, 12),
                                  AR::Common::PIXEL_FORMAT_GRAYSCALE, AR::Common::MEMORY_ALIGNMENT_32);
    ASSERT_NE(raw, nullptr);
    AR::Common::SmartPtr<AR::Common::Image> holder(raw);
    {
        Image8 image;
        // Gives the image a buffer of its own first, so that set has to replace owned memory and
        // not just fill an empty image.
        image.allocPixels(PixelPos(8, 8), A16);
        image.set(raw);
        // One reference is held by holder and one by the image.
        EXPECT_EQ(raw->getRefCount(), 2);
        EXPECT_FALSE(image.isOwner());
        EXPECT_EQ(image.pixels(), raw->getPixels());
        EXPECT_EQ(image.size(), PixelPos(40, 10));
        EXPECT_EQ(image.bufferSize(), PixelPos(48, 12));
        EXPECT_EQ(image.getStride(), 48u);
        EXPECT_EQ(image.getAlignment(), 32);
        EXPECT_EQ(image.getFormat(), AR::Common::PIXEL_FORMAT_GRAYSCALE);
        EXPECT_EQ(image.getImageBuffer().data, raw->getPixels());
        // There is no copy in between, so a write through the image shows in the common image at 2
        // * 48 + 3.
        image.at(3, 2) = 77;
        EXPECT_EQ(raw->getPixels()[2 * 48 + 3], 77);
        // Setting another image releases the first.
        AR::Common::SmartPtr<AR::Common::Image> other(
            AR::Common::Image::create(AR::Common::Image::Size(4, 4), AR::Common::PIXEL_FORMAT_GRAYSCALE, A16));
        image.set(other.get());
        EXPECT_EQ(raw->getRefCount(), 1);
        EXPECT_EQ(other->getRefCount(), 2);
        // Borrows the first image again, so that leaving the scope has a reference to give back.
        // The count after the scope shows that the destructor did so.
        image.set(raw);
    }
    EXPECT_EQ(raw->getRefCount(), 1);
}

TEST(Image, SetIsTheLastHolderOfACommonImage) {
    Image8 image;
    {
        AR::Common::SmartPtr<AR::Common::Image> temporary(
            AR::Common::Image::create(AR::Common::Image::Size(16, 16), AR::Common::PIXEL_FORMAT_GRAYSCALE, A16));
        // The smart pointer goes away at the end of this block, so the image must hold a reference
        // of its own for the pixels to outlive it.
        image.set(temporary.get());
    }
    // Still alive through the image (the sanitizer would catch a use after free).
    image.at(15, 15) = 1;
    EXPECT_EQ(image.at(15, 15), 1);
}

TEST(Image, WrapShowsForeignPixelsWithTheirRowPitch) {
    float pixels[3 * 5];
    for (int i = 0; i < 15; ++i) pixels[i] = float(i);
    Image<float> view;
    // The view starts with a buffer of its own, which wrap has to replace.
    ASSERT_TRUE(view.allocPixels(PixelPos(2, 2), A16));
    // The pitch is given in pixels, while getStride answers in bytes: 5 floats are 20 bytes. Pixel
    // (3, 2) is then element 2 * 5 + 3 = 13.
    view.wrap(pixels, PixelPos(4, 3), 5);
    EXPECT_FALSE(view.isOwner());
    EXPECT_EQ(view.pixels(), pixels);
    EXPECT_EQ(view.size(), PixelPos(4, 3));
    EXPECT_EQ(view.bufferSize(), PixelPos(5, 3));
    EXPECT_EQ(view.getStride(), 20u);
    EXPECT_EQ(view.at(3, 2), 13.0f);
    EXPECT_EQ(view.getImageBuffer().stride, 20u);
    struct Case {
        float* pixels;
        PixelPos size;
        int pitch;
    };
    // A null pointer, a pitch smaller than the width and a negative width are refused. The view is
    // then empty and no longer shows the pixels it wrapped before.
    const Case refused[] = {{nullptr, PixelPos(4, 3), 5}, {pixels, PixelPos(4, 3), 3}, {pixels, PixelPos(-1, 3), 5}};
    for (const Case& c : refused) {
        view.wrap(c.pixels, c.size, c.pitch);
        EXPECT_EQ(view.pixels(), nullptr);
        EXPECT_EQ(view.size(), PixelPos(0, 0));
    }
}

TEST(ImageOps, ConvertFloatTruncatesAndClamps) {
    Image<float> src;
    src.allocPixels(PixelPos(3, 2), PixelPos(4, 2), A16);
    // The values are scaled by 255 and cut off, not rounded: 0.5 gives 127.5 and becomes 127, and
    // 0.999 gives 254.7 and becomes 254. Values outside 0 to 1 are clamped, and NaN becomes 0.
    const float values[6] = {1.0f, 0.5f, -0.1f, 3.0f, 0.999f, std::numeric_limits<float>::quiet_NaN()};
    const uint8_t expected[6] = {255, 127, 0, 255, 254, 0};
    for (int i = 0; i < 6; ++i) src.at(i % 3, i / 3) = values[i];
    Image8 dst;
    AR::CV::ImageOps::convert<float>(src, dst);
    ASSERT_EQ(dst.size(), PixelPos(3, 2));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(dst.at(i % 3, i / 3), expected[i]) << values[i];
}

TEST(Color, JetRunsFromRedToBlue) {
    struct Case {
        float value;
        Vec3F rgb;
    };
    // The scale has four sections of 0.25, and one channel changes in each: green rises, red
    // falls, blue rises, green falls. At 0.125 green is halfway up, which gives (1, 0.5, 0).
    // Inputs below 0 or above 1 take the end colours, and NaN ends up at the blue end. The inputs
    // are exact binary fractions, so the results can be compared without a tolerance.
    const Case cases[] = {
        {-1.0f, Vec3F(1, 0, 0)},    {0.0f, Vec3F(1, 0, 0)},       {0.125f, Vec3F(1, 0.5f, 0)},
        {0.25f, Vec3F(1, 1, 0)},    {0.375f, Vec3F(0.5f, 1, 0)},  {0.5f, Vec3F(0, 1, 0)},
        {0.625f, Vec3F(0, 1, 0.5f)}, {0.75f, Vec3F(0, 1, 1)},     {0.875f, Vec3F(0, 0.5f, 1)},
        {1.0f, Vec3F(0, 0, 1)},     {2.0f, Vec3F(0, 0, 1)},
        {std::numeric_limits<float>::quiet_NaN(), Vec3F(0, 0, 1)},
    };
    for (const Case& c : cases) EXPECT_EQ(AR::CV::Color::jet(c.value), c.rgb) << c.value;
}

TEST(Image, MovingHandsThePixelsOver) {
    Image8 source;
    source.allocPixels(PixelPos(6, 5), A16);
    fillPattern(source);
    const uint8_t* block = source.pixels();
    Image8 target;
    // The target already owns a 3x3 buffer, which the assignment has to give up for the source's
    // block.
    target.allocPixels(PixelPos(3, 3), A16);
    target = std::move(source);
    EXPECT_EQ(target.pixels(), block);
    EXPECT_TRUE(target.isOwner());
    EXPECT_EQ(target.size(), PixelPos(6, 5));
    // The buffer description has to move along with the pixels; a stale pointer in it would still
    // refer to the old block.
    EXPECT_EQ(target.getImageBuffer().data, block);
    EXPECT_EQ(target.at(5, 4), uint8_t((5 * 7 + 4 * 13) & 0xFF));
    // The source is left empty and without ownership, so only the target will free the block.
    EXPECT_EQ(source.pixels(), nullptr);
    EXPECT_FALSE(source.isOwner());
    EXPECT_EQ(source.size(), PixelPos(0, 0));
    EXPECT_EQ(source.getImageBuffer().data, nullptr);
    // The move constructor follows the same rule as the assignment: the block keeps its address
    // and the image it came from is emptied.
    Image8 constructed(std::move(target));
    EXPECT_EQ(constructed.pixels(), block);
    EXPECT_EQ(target.pixels(), nullptr);
}
