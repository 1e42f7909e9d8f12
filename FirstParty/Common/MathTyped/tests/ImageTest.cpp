/*
 * Checks Image against worked numbers: strides, block sizes, pixel addresses, reference counts and
 * the exact bytes a copy leaves behind. An image either holds a MemoryBlock, shares the block of a
 * parent as a sub-image, or points at memory the caller supplies, and the tests take each of these
 * in turn. Copy tests fill the target with a marker or a known pattern first, so that bytes
 * written outside the expected range, or by a refused copy, show up. A byte generator and two
 * window helpers supply the data and the reference results. Each test builds its own images, so
 * the tests do not depend on running order.
 */
#include "AR/Common/Image.h"

#include "AR/Common/ARImageBuffer.h"
#include "AR/Common/OS.h"
#include "AR/Common/PixelFormat.h"
#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using AR::Common::Image;
using AR::Common::MemoryBlock;
using AR::Common::PIXEL_FORMAT;
using AR::Common::SmartPtr;
using Size = Image::Size;

namespace {

// The cast lets the table below pass numbers that have no enumerator, such as 0 or 0xFFFFFFFF.
PIXEL_FORMAT fmt(uint32_t value) { return static_cast<PIXEL_FORMAT>(value); }

// Bytes 0, 1, 2, ... (mod 251, so rows do not repeat with a power-of-two step).
std::vector<uint8_t> pattern(size_t n, uint8_t seed = 0) {
    // The sum is formed in size_t before the modulo, so a large index plus the seed does not wrap
    // at 256. With seed 7, index 128 holds 135 while index 0 holds 7, so a copy that steps by the
    // wrong row length meets different bytes.
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((i + seed) % 251);
    return bytes;
}

}  // namespace

// Name and bit count are checked side by side because they do not always go together: 0x1000110E
// reports 24 bits but the name "unknown".
TEST(PixelFormat, NamesAndBitsOfEveryValue) {
    struct Case {
        uint32_t value;
        const char* name;
        int bits;
    };
    // The values form two runs, 0x10001100 to 0x1000110F and 0x10003816 to 0x1000381B. The entries
    // 0x10001110, 0x10003815 and 0x1000381C lie directly beside them and must give "unknown" and 0
    // bits, as must the gaps inside the first run.
    const Case cases[] = {
        {0x10001100, "unknown", 0},     {0x10001101, "GRAYSCALE", 8},     {0x10001102, "RGB565", 16},
        {0x10001103, "RGB888", 24},     {0x10001104, "RGB8888", 32},      {0x10001105, "unknown", 0},
        {0x10001106, "unknown", 0},     {0x10001107, "NV12", 12},         {0x10001108, "unknown", 0},
        {0x10001109, "NV21", 12},       {0x1000110A, "unknown", 0},       {0x1000110B, "unknown", 0},
        {0x1000110C, "RGB5551", 16},    {0x1000110D, "RGB4444", 16},      {0x1000110E, "unknown", 24},
        {0x1000110F, "INDEXED", 8},     {0x10003816, "BGRA8888", 32},     {0x10003817, "ARGB8888", 32},
        {0x10003818, "ABGR8888", 32},   {0x10003819, "DEPTH-FLOAT", 32},  {0x1000381A, "DEPTH-USHORT", 16},
        {0x1000381B, "IR-USHORT", 16},  {0x10001110, "unknown", 0},       {0x10003815, "unknown", 0},
        {0x1000381C, "unknown", 0},     {0, "unknown", 0},                {0xFFFFFFFF, "unknown", 0},
    };
    for (const Case& c : cases) {
        // EXPECT_STREQ compares the characters; EXPECT_EQ on two char pointers would compare
        // addresses.
        EXPECT_STREQ(c.name, AR::Common::getFormatString(fmt(c.value))) << std::hex << c.value;
        EXPECT_EQ(c.bits, AR::Common::getBitsPerPixel(fmt(c.value))) << std::hex << c.value;
    }
}

// Fixes the state that the other tests start from when they declare an Image directly: no block,
// null pixels, zero sizes and an alignment of 16 rather than 0.
TEST(Image, NewImageIsEmpty) {
    Image image;
    EXPECT_FALSE(image.getMemoryBlock());
    EXPECT_EQ(nullptr, image.getPixels());
    EXPECT_EQ(AR::Common::MEMORY_ALIGNMENT_16, image.getAlignment());
    EXPECT_EQ(Size(0, 0), image.getSize());
    EXPECT_EQ(Size(0, 0), image.getBufferSize());
    EXPECT_EQ(0, image.getStride());
    EXPECT_EQ(AR::Common::PIXEL_FORMAT_UNKNOWN, image.getFormat());
    // No SmartPtr holds this stack object, so its count stays 0. Images held by a single SmartPtr
    // report 1 in the tests below.
    EXPECT_EQ(0, image.getRefCount());
}

// The stride is width * bits / 8 and the block is stride * height. For NV12 that is 640 * 12 / 8 =
// 960 and 960 * 480 = 460800, so the 12 bits per pixel are spread over full-length rows instead of
// being laid out as separate planes in the stride.
TEST(Image, OwnedStridesAndBlockSizesPerFormat) {
    struct Case {
        PIXEL_FORMAT format;
        int stride;
        uint32_t blockBytes;
    };
    const Case cases[] = {
        {AR::Common::PIXEL_FORMAT_GRAYSCALE, 640, 307200},     {AR::Common::PIXEL_FORMAT_RGB888, 1920, 921600},
        {AR::Common::PIXEL_FORMAT_NV12, 960, 460800},          {AR::Common::PIXEL_FORMAT_NV21, 960, 460800},
        {AR::Common::PIXEL_FORMAT_RGB565, 1280, 614400},       {AR::Common::PIXEL_FORMAT_RGB8888, 2560, 1228800},
        {AR::Common::PIXEL_FORMAT_DEPTH_FLOAT, 2560, 1228800}, {AR::Common::PIXEL_FORMAT_UNNAMED_24, 1920, 921600},
    };
    for (const Case& c : cases) {
        SmartPtr<Image> image(Image::create(Size(640, 480), c.format, AR::Common::MEMORY_ALIGNMENT_64));
        ASSERT_TRUE(image);
        EXPECT_EQ(1, image->getRefCount());
        EXPECT_EQ(c.stride, image->getStride()) << AR::Common::getFormatString(c.format);
        // A fatal assertion, since the next lines dereference the block.
        ASSERT_TRUE(image->getMemoryBlock());
        EXPECT_EQ(c.blockBytes, image->getMemoryBlock()->getSize());
        EXPECT_EQ(image->getMemoryBlock()->getData(), image->getPixels());
        // Only the start address has to meet the requested alignment. The stride is not rounded up
        // to it: an RGB565 row here is 1280 bytes because 640 * 2 is 1280, and the same formula
        // gives every other row of the table.
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(image->getPixels()) % 64);
        EXPECT_EQ(AR::Common::MEMORY_ALIGNMENT_64, image->getAlignment());
        EXPECT_EQ(Size(640, 480), image->getSize());
        EXPECT_EQ(Size(640, 480), image->getBufferSize());
        EXPECT_EQ(c.format, image->getFormat());
        // The whole block is writable (checked by the address sanitizer).
        std::memset(image->getPixels(), 0x5A, c.blockBytes);
    }
}

// The buffer size, not the image size, decides stride and allocation: 700 grey pixels give a
// stride of 700 and 700 * 480 = 336000 bytes, while getSize still reports 640 x 480.
TEST(Image, OwnedWithLargerBuffer) {
    SmartPtr<Image> wide(Image::create(Size(640, 480), Size(700, 480), AR::Common::PIXEL_FORMAT_GRAYSCALE,
                                       AR::Common::MEMORY_ALIGNMENT_16));
    ASSERT_TRUE(wide);
    EXPECT_EQ(700, wide->getStride());
    EXPECT_EQ(336000u, wide->getMemoryBlock()->getSize());
    EXPECT_EQ(Size(640, 480), wide->getSize());
    EXPECT_EQ(Size(700, 480), wide->getBufferSize());

    // A buffer smaller than the image in either direction yields null instead of an image. Here
    // the width falls short, 600 against 640; the next check has a height one row short.
    EXPECT_EQ(nullptr, Image::create(Size(640, 480), Size(600, 480), AR::Common::PIXEL_FORMAT_GRAYSCALE,
                                     AR::Common::MEMORY_ALIGNMENT_16));
    EXPECT_EQ(nullptr, Image::create(Size(640, 480), Size(640, 479), AR::Common::PIXEL_FORMAT_GRAYSCALE,
                                     AR::Common::MEMORY_ALIGNMENT_16));
}

TEST(Image, InitReplacesTheBlock) {
    SmartPtr<Image> image(
        Image::create(Size(8, 8), AR::Common::PIXEL_FORMAT_GRAYSCALE, AR::Common::MEMORY_ALIGNMENT_16));
    // Holding the old block here keeps it alive through init. Its address therefore cannot be
    // reused for the new block, which is what makes the EXPECT_NE below meaningful, and its count
    // can still be read afterwards.
    const SmartPtr<MemoryBlock> old = image->getMemoryBlock();
    EXPECT_EQ(2, old->getRefCount());
    // No size check here: a buffer narrower than the image is taken as given.
    Image::init(image.get(), Size(10, 4), Size(6, 5), AR::Common::PIXEL_FORMAT_RGB565, AR::Common::MEMORY_ALIGNMENT_32);
    // The image has let go of the old block, leaving only the local reference.
    EXPECT_EQ(1, old->getRefCount());
    ASSERT_TRUE(image->getMemoryBlock());
    EXPECT_NE(old.get(), image->getMemoryBlock().get());
    // Both numbers follow from the 6 x 5 buffer: 6 * 16 / 8 = 12 bytes per row and 12 * 5 = 60
    // bytes in all. The image width of 10 plays no part.
    EXPECT_EQ(12, image->getStride());
    EXPECT_EQ(60u, image->getMemoryBlock()->getSize());
    EXPECT_EQ(Size(10, 4), image->getSize());
    EXPECT_EQ(Size(6, 5), image->getBufferSize());
    EXPECT_EQ(AR::Common::MEMORY_ALIGNMENT_32, image->getAlignment());
    EXPECT_EQ(AR::Common::PIXEL_FORMAT_RGB565, image->getFormat());
}

// A sub-image is a window: it takes over block, stride and alignment from its parent and differs
// only in start address, size and possibly format.
TEST(Image, SubImageSharesTheParentBlock) {
    SmartPtr<Image> parent(
        Image::create(Size(16, 16), AR::Common::PIXEL_FORMAT_RGB888, AR::Common::MEMORY_ALIGNMENT_32));
    uint8_t* const start = parent->getMemoryBlock()->getData();
    struct Case {
        PIXEL_FORMAT requested;
        PIXEL_FORMAT expected;
    };
    // PIXEL_FORMAT_UNKNOWN as the request means "take the parent's format"; another value is
    // stored as given, without any change to the pixels.
    const Case cases[] = {{AR::Common::PIXEL_FORMAT_UNKNOWN, AR::Common::PIXEL_FORMAT_RGB888},
                          {AR::Common::PIXEL_FORMAT_GRAYSCALE, AR::Common::PIXEL_FORMAT_GRAYSCALE}};
    for (const Case& c : cases) {
        SmartPtr<Image> sub(Image::create(Size(4, 5), parent.get(), 2, 3, c.requested));
        ASSERT_TRUE(sub);
        EXPECT_EQ(parent->getMemoryBlock(), sub->getMemoryBlock());
        // The count is 2 on each pass, not growing, because the sub-image of the previous pass is
        // destroyed at the end of the loop body.
        EXPECT_EQ(2, parent->getMemoryBlock()->getRefCount());
        // The offset uses the parent's bit count whatever the sub-image's format.
        EXPECT_EQ(start + 48 * 3 + 2 * 3, sub->getPixels());
        // The stride remains 16 * 3 = 48 even for the grey view. The start lies 48 * 3 + 2 * 3 =
        // 150 bytes in; one byte per pixel would have given 146.
        EXPECT_EQ(48, sub->getStride());
        EXPECT_EQ(AR::Common::MEMORY_ALIGNMENT_32, sub->getAlignment());
        EXPECT_EQ(Size(4, 5), sub->getSize());
        EXPECT_EQ(Size(4, 5), sub->getBufferSize());
        EXPECT_EQ(c.expected, sub->getFormat());
    }
    EXPECT_EQ(1, parent->getMemoryBlock()->getRefCount());

    // The pixels stay alive with the sub-image after the parent goes.
    SmartPtr<Image> sub(Image::create(Size(2, 2), parent.get(), 15, 15, AR::Common::PIXEL_FORMAT_UNKNOWN));
    // Dropping the parent leaves the sub-image as the sole owner of the block, so the writes below
    // reach live memory only if the sub-image holds a reference of its own.
    parent.reset();
    // The window begins at the parent's last pixel, 48 * 15 + 3 * 15 = 765 bytes in. Bytes 0 and 2
    // of it are bytes 765 and 767 of a 768-byte block, so only this one pixel may be touched.
    sub->getPixels()[0] = 7;
    sub->getPixels()[2] = 9;
    EXPECT_EQ(1, sub->getMemoryBlock()->getRefCount());

    // init on an existing image takes the same fields.
    SmartPtr<Image> other(
        Image::create(Size(16, 16), AR::Common::PIXEL_FORMAT_GRAYSCALE, AR::Common::MEMORY_ALIGNMENT_16));
    Image target;
    // With a grey parent 16 pixels wide, the window at (5, 1) starts at 1 * 16 + 5 = 21 bytes.
    Image::init(&target, Size(3, 3), other.get(), 5, 1, AR::Common::PIXEL_FORMAT_UNKNOWN);
    EXPECT_EQ(other->getPixels() + 16 + 5, target.getPixels());
    EXPECT_EQ(other->getMemoryBlock(), target.getMemoryBlock());
    EXPECT_EQ(AR::Common::PIXEL_FORMAT_GRAYSCALE, target.getFormat());
}

// With caller-supplied memory the image has no block, and its buffer width is worked back from the
// stride.
TEST(Image, ExternalData) {
    struct Case {
        int stride;
        int expectedStride;
        int bufferWidth;
    };
    // Stride 0 asks for tight rows, 100 * 16 / 8 = 200 bytes. Otherwise the buffer width is stride
    // * 8 / 16 rounded down: 256 gives 128, and the odd 201 gives 100 while the stride itself
    // stays 201.
    const Case cases[] = {{0, 200, 100}, {256, 256, 128}, {201, 201, 100}};
    // The array is large enough for ten rows at the widest stride, 256. Its 128-byte alignment is
    // what the alignment checks below are based on.
    alignas(128) static uint8_t pixels[256 * 10];
    for (const Case& c : cases) {
        SmartPtr<Image> image = Image::create(Size(100, 10), AR::Common::PIXEL_FORMAT_RGB565, pixels, c.stride);
        ASSERT_TRUE(image);
        EXPECT_EQ(1, image->getRefCount());
        EXPECT_FALSE(image->getMemoryBlock());
        EXPECT_EQ(pixels, image->getPixels());
        EXPECT_EQ(c.expectedStride, image->getStride()) << c.stride;
        EXPECT_EQ(Size(c.bufferWidth, 10), image->getBufferSize()) << c.stride;
        EXPECT_EQ(Size(100, 10), image->getSize());
        EXPECT_EQ(AR::Common::MEMORY_ALIGNMENT_128, image->getAlignment());
    }
    // The alignment is what the address gives.
    for (unsigned int offset : {1u, 2u, 4u, 8u, 16u, 24u, 64u}) {
        SmartPtr<Image> image = Image::create(Size(1, 1), AR::Common::PIXEL_FORMAT_GRAYSCALE, pixels + offset, 0);
        EXPECT_EQ(AR::Common::OS::getAlignment(pixels + offset), static_cast<unsigned int>(image->getAlignment()));
        // The expression isolates the lowest set bit of the offset, for example 8 for 24 (binary
        // 11000). Since the base address is a multiple of 128, that bit is the alignment of the
        // sum.
        EXPECT_EQ(offset & (~offset + 1), static_cast<unsigned int>(image->getAlignment())) << offset;
    }
}

// setExternalData refuses an image that holds a block and leaves every checked property as it was,
// whereas the static init accepts the same image.
TEST(Image, SetExternalDataOnlyWithoutABlock) {
    // Declared before both images, so it outlives the pixel pointers they keep to it. Its 64 bytes
    // are exactly four rows of 4 * 4 bytes for the RGB8888 case.
    uint8_t bytes[64] = {};
    SmartPtr<Image> owned(
        Image::create(Size(4, 4), AR::Common::PIXEL_FORMAT_GRAYSCALE, AR::Common::MEMORY_ALIGNMENT_16));
    uint8_t* const ownPixels = owned->getPixels();
    EXPECT_FALSE(owned->setExternalData(Size(8, 8), AR::Common::PIXEL_FORMAT_RGB888, bytes, 0));
    EXPECT_EQ(ownPixels, owned->getPixels());
    EXPECT_EQ(Size(4, 4), owned->getSize());
    EXPECT_EQ(Size(4, 4), owned->getBufferSize());
    EXPECT_EQ(4, owned->getStride());
    EXPECT_EQ(AR::Common::PIXEL_FORMAT_GRAYSCALE, owned->getFormat());

    Image plain;
    EXPECT_TRUE(plain.setExternalData(Size(4, 4), AR::Common::PIXEL_FORMAT_RGB8888, bytes, 0));
    EXPECT_EQ(bytes, plain.getPixels());
    EXPECT_EQ(16, plain.getStride());
    EXPECT_EQ(Size(4, 4), plain.getBufferSize());

    // init over external data leaves a block reference in place.
    Image::init(owned.get(), Size(2, 2), AR::Common::PIXEL_FORMAT_GRAYSCALE, bytes, 0);
    EXPECT_EQ(bytes, owned->getPixels());
    // From here on the pixel pointer and the block's data differ, so the presence of a block does
    // not tell where the pixels are.
    ASSERT_TRUE(owned->getMemoryBlock());
    EXPECT_EQ(ownPixels, owned->getMemoryBlock()->getData());
}

TEST(Image, CopyWithEqualAndWiderSourceBuffers) {
    SmartPtr<Image> image(
        Image::create(Size(100, 50), AR::Common::PIXEL_FORMAT_GRAYSCALE, AR::Common::MEMORY_ALIGNMENT_16));

    // The two source patterns use different seeds, so rows left over from the first copy cannot
    // satisfy the check of the second.
    const std::vector<uint8_t> same = pattern(100 * 50, 3);
    EXPECT_TRUE(image->copyPixels(same.data(), Size(100, 50), Size(100, 50), AR::Common::PIXEL_FORMAT_GRAYSCALE));
    EXPECT_EQ(0, std::memcmp(same.data(), image->getPixels(), same.size()));

    // A wider source: 50 rows of 100 bytes, the source stepping 128 per row.
    const std::vector<uint8_t> wide = pattern(128 * 50, 7);
    EXPECT_TRUE(image->copyPixels(wide.data(), Size(100, 50), Size(128, 50), AR::Common::PIXEL_FORMAT_GRAYSCALE));
    for (int row = 0; row < 50; ++row) {
        EXPECT_EQ(0, std::memcmp(wide.data() + 128 * row, image->getPixels() + 100 * row, 100)) << row;
    }

    // A wider destination: the padding of each row stays as it was.
    SmartPtr<Image> padded(Image::create(Size(3, 2), Size(5, 2), AR::Common::PIXEL_FORMAT_RGB565,
                                         AR::Common::MEMORY_ALIGNMENT_16));
    // The buffer is 5 pixels wide at 2 bytes each, so a row takes 10 bytes and both rows 20. The
    // image covers the first 6 bytes of each row, leaving bytes 6 to 9 and 16 to 19 as padding.
    std::memset(padded->getPixels(), 0xEE, 20);
    const std::vector<uint8_t> tight = pattern(12, 1);
    EXPECT_TRUE(padded->copyPixels(tight.data(), Size(3, 2), Size(3, 2), AR::Common::PIXEL_FORMAT_RGB565));
    const uint8_t* p = padded->getPixels();
    EXPECT_EQ(0, std::memcmp(tight.data(), p, 6));
    // The second row is read from byte 6 of the tight source but written at byte 10 of the target.
    EXPECT_EQ(0, std::memcmp(tight.data() + 6, p + 10, 6));
    for (int i : {6, 7, 8, 9, 16, 17, 18, 19}) EXPECT_EQ(0xEE, p[i]) << i;
}

// The sizes must match exactly in both directions. 50 x 100 has the same 5000 pixels as 100 x 50
// and is still refused, so comparing byte counts would not be enough.
TEST(Image, CopyRefusesOtherSizes) {
    SmartPtr<Image> image(
        Image::create(Size(100, 50), AR::Common::PIXEL_FORMAT_GRAYSCALE, AR::Common::MEMORY_ALIGNMENT_16));
    std::memset(image->getPixels(), 0x11, 5000);
    const std::vector<uint8_t> source = pattern(5000);
    for (const Size& size : {Size(50, 100), Size(100, 49), Size(101, 50)}) {
        EXPECT_FALSE(image->copyPixels(source.data(), size, size, AR::Common::PIXEL_FORMAT_GRAYSCALE));
    }
    SmartPtr<Image> other(
        Image::create(Size(50, 100), AR::Common::PIXEL_FORMAT_GRAYSCALE, AR::Common::MEMORY_ALIGNMENT_16));
    EXPECT_FALSE(image->copyPixels(other.get()));
    // ASSERT stops at the first changed byte, where EXPECT could report up to 5000 failures.
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(0x11, image->getPixels()[i]) << i;
}

TEST(Image, CopyFromImagesAndImageBuffers) {
    // The source rows are 13 pixels, or 39 bytes, apart although only 4 pixels, or 12 bytes, of
    // each are used. The const_cast is needed because create takes a writable pointer; the test
    // uses the image only as a source.
    const std::vector<uint8_t> bytes = pattern(13 * 4 * 3, 9);
    SmartPtr<Image> source =
        Image::create(Size(4, 3), AR::Common::PIXEL_FORMAT_RGB888, const_cast<uint8_t*>(bytes.data()), 13 * 3);
    SmartPtr<Image> target(
        Image::create(Size(4, 3), AR::Common::PIXEL_FORMAT_RGB888, AR::Common::MEMORY_ALIGNMENT_16));
    EXPECT_TRUE(target->copyPixels(source.get()));
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(0, std::memcmp(bytes.data() + 39 * row, target->getPixels() + 12 * row, 12)) << row;
    }

    // Nothing is converted: a grey source lands byte for byte.
    SmartPtr<Image> grey(
        Image::create(Size(6, 2), AR::Common::PIXEL_FORMAT_RGB888, AR::Common::MEMORY_ALIGNMENT_16));
    // The target named grey is RGB888 with rows of 18 bytes, 36 in all. Zeroing it makes untouched
    // bytes recognisable.
    std::memset(grey->getPixels(), 0, 36);
    ARImageBuffer buffer;
    buffer.imgInfo.size.x = 6;
    buffer.imgInfo.size.y = 2;
    buffer.imgInfo.format = AR::Common::PIXEL_FORMAT_GRAYSCALE;
    buffer.data = const_cast<uint8_t*>(bytes.data());
    // The buffer's rows are 10 bytes apart, so its second row goes from byte 10 of the source to
    // byte 18 of the target.
    buffer.stride = 10;
    EXPECT_TRUE(grey->copyPixels(&buffer));
    EXPECT_EQ(0, std::memcmp(bytes.data(), grey->getPixels(), 6));
    EXPECT_EQ(0, std::memcmp(bytes.data() + 10, grey->getPixels() + 18, 6));
    // The source holds 15 at index 6, so a zero here shows that the copy stopped after the 6 grey
    // bytes of the row.
    EXPECT_EQ(0, grey->getPixels()[6]);

    // One pixel of extra width is enough for this overload to refuse too.
    buffer.imgInfo.size.x = 7;
    EXPECT_FALSE(grey->copyPixels(&buffer));
}

// Comparing buffer sizes alone would suggest one block copy of 6 bytes. That would put 4, 5 and 6
// at parent bytes 47 to 49, whereas the second row belongs at 6 * 8 + 4 = 52.
TEST(Image, CopyIntoASubImageKeepsTheParentStride) {
    SmartPtr<Image> parent(
        Image::create(Size(8, 8), AR::Common::PIXEL_FORMAT_GRAYSCALE, AR::Common::MEMORY_ALIGNMENT_16));
    std::memset(parent->getPixels(), 0, 64);
    SmartPtr<Image> sub(Image::create(Size(3, 2), parent.get(), 4, 5, AR::Common::PIXEL_FORMAT_UNKNOWN));
    const uint8_t source[6] = {1, 2, 3, 4, 5, 6};
    // The source's buffer equals the sub-image's own, yet its rows are 8 bytes apart.
    EXPECT_TRUE(sub->copyPixels(source, Size(3, 2), Size(3, 2), AR::Common::PIXEL_FORMAT_GRAYSCALE));
    std::vector<uint8_t> expected(64, 0);
    for (int x = 0; x < 3; ++x) {
        expected[5 * 8 + 4 + x] = source[x];
        expected[6 * 8 + 4 + x] = source[3 + x];
    }
    // Comparing all 64 bytes also catches writes outside the window.
    EXPECT_EQ(0, std::memcmp(expected.data(), parent->getPixels(), 64));
}

// The image sizes agree in these cases, so the byte length of a row decides: 48 for RGB888, 32 for
// RGB565 and 24 for NV12 all exceed the 16 bytes of a grey row.
TEST(Image, CopyRefusesRowsLongerThanTheTarget) {
    SmartPtr<Image> grey(
        Image::create(Size(16, 16), AR::Common::PIXEL_FORMAT_GRAYSCALE, AR::Common::MEMORY_ALIGNMENT_16));
    std::memset(grey->getPixels(), 0x22, 256);
    // 768 bytes also cover the RGB565 attempt, which describes 16 rows of 20 * 2 bytes, or 640.
    const std::vector<uint8_t> rgb = pattern(16 * 16 * 3);
    EXPECT_FALSE(grey->copyPixels(rgb.data(), Size(16, 16), Size(16, 16), AR::Common::PIXEL_FORMAT_RGB888));
    EXPECT_FALSE(grey->copyPixels(rgb.data(), Size(16, 16), Size(20, 16), AR::Common::PIXEL_FORMAT_RGB565));
    for (int i = 0; i < 256; ++i) ASSERT_EQ(0x22, grey->getPixels()[i]) << i;
    const std::vector<uint8_t> nv = pattern(16 * 16 * 3 / 2);
    EXPECT_FALSE(grey->copyPixels(nv.data(), Size(16, 16), Size(16, 16), AR::Common::PIXEL_FORMAT_NV12));
    for (int i = 0; i < 256; ++i) ASSERT_EQ(0x22, grey->getPixels()[i]) << i;

    // Narrower pixels copy as raw bytes, row by row at the target's stride.
    SmartPtr<Image> rgb565(
        Image::create(Size(16, 16), AR::Common::PIXEL_FORMAT_RGB565, AR::Common::MEMORY_ALIGNMENT_16));
    std::memset(rgb565->getPixels(), 0x33, 512);
    const std::vector<uint8_t> wideGrey = pattern(20 * 16);
    EXPECT_TRUE(rgb565->copyPixels(wideGrey.data(), Size(16, 16), Size(20, 16), AR::Common::PIXEL_FORMAT_GRAYSCALE));
    for (int row = 0; row < 16; ++row) {
        EXPECT_EQ(0, std::memcmp(wideGrey.data() + 20 * row, rgb565->getPixels() + 32 * row, 16)) << row;
        // The grey row fills only 16 of the 32 bytes in a target row, and the byte right after it
        // keeps its marker.
        EXPECT_EQ(0x33, rgb565->getPixels()[32 * row + 16]) << row;
    }
}

// Copying zero bytes counts as success, not as refusal, and the null source is accepted because
// nothing is read from it. The second call adds a buffer wider than the image, which still leaves
// zero rows.
TEST(Image, CopyOfNothing) {
    Image empty;
    EXPECT_TRUE(empty.copyPixels(nullptr, Size(0, 0), Size(0, 0), AR::Common::PIXEL_FORMAT_GRAYSCALE));
    EXPECT_TRUE(empty.copyPixels(nullptr, Size(0, 0), Size(5, 0), AR::Common::PIXEL_FORMAT_RGB888));
    SmartPtr<Image> image(
        Image::create(Size(4, 4), AR::Common::PIXEL_FORMAT_GRAYSCALE, AR::Common::MEMORY_ALIGNMENT_16));
    // A format without a size moves no bytes.
    EXPECT_TRUE(image->copyPixels(nullptr, Size(4, 4), Size(4, 4), AR::Common::PIXEL_FORMAT_UNKNOWN));
}

TEST(Image, FindByFormat) {
    SmartPtr<Image> grey(
        Image::create(Size(2, 2), AR::Common::PIXEL_FORMAT_GRAYSCALE, AR::Common::MEMORY_ALIGNMENT_16));
    SmartPtr<Image> rgb(Image::create(Size(2, 2), AR::Common::PIXEL_FORMAT_RGB888, AR::Common::MEMORY_ALIGNMENT_16));
    SmartPtr<Image> rgb2(
        Image::create(Size(2, 2), AR::Common::PIXEL_FORMAT_RGB888, AR::Common::MEMORY_ALIGNMENT_16));
    // The list holds plain pointers and no references, so the SmartPtrs above must stay in scope
    // while it is searched.
    AR::Common::Vector<const Image*> images;
    images.push_back(grey.get());
    images.push_back(rgb.get());
    images.push_back(rgb2.get());

    // Two images match, and the one earlier in the list is returned.
    EXPECT_EQ(rgb.get(), Image::find(images, AR::Common::PIXEL_FORMAT_RGB888));
    EXPECT_EQ(grey.get(), Image::find(images, AR::Common::PIXEL_FORMAT_GRAYSCALE));
    EXPECT_EQ(nullptr, Image::find(images, AR::Common::PIXEL_FORMAT_NV12));

    struct Case {
        std::vector<PIXEL_FORMAT> formats;
        const Image* expected;
    };
    // The order of the requested formats outranks the order of the images: asking for RGB888
    // before GRAYSCALE finds rgb even though grey comes first in the list. A format without a
    // match, like NV12, passes the search on to the next one.
    const Case cases[] = {
        {{AR::Common::PIXEL_FORMAT_RGB888, AR::Common::PIXEL_FORMAT_GRAYSCALE}, rgb.get()},
        {{AR::Common::PIXEL_FORMAT_GRAYSCALE, AR::Common::PIXEL_FORMAT_RGB888}, grey.get()},
        {{AR::Common::PIXEL_FORMAT_NV12, AR::Common::PIXEL_FORMAT_RGB888}, rgb.get()},
        {{AR::Common::PIXEL_FORMAT_NV12, AR::Common::PIXEL_FORMAT_NV21}, nullptr},
        {{}, nullptr},
    };
    for (const Case& c : cases) {
        AR::Common::Vector<PIXEL_FORMAT> formats;
        for (PIXEL_FORMAT f : c.formats) formats.push_back(f);
        EXPECT_EQ(c.expected, Image::find(images, formats));
        // An empty image list gives null whatever formats are asked for.
        EXPECT_EQ(nullptr, Image::find(AR::Common::Vector<const Image*>(), formats));
    }
}

namespace {

// The bytes of the w x h window at (x, y) of an image (the image's own pixels
// when it is a sub-image and x = y = 0), read pixel by pixel at its stride.
std::vector<uint8_t> windowBytes(const Image& image, int x, int y, const Size& size) {
    // The division drops fractions, so the helper suits formats of whole bytes; a 12-bit format
    // would come out as 1. Its callers use 8, 16 and 24 bits.
    const int bytesPerPixel = AR::Common::getBitsPerPixel(image.getFormat()) / 8;
    std::vector<uint8_t> out;
    for (int row = 0; row < size.getItem(1); ++row) {
        for (int col = 0; col < size.getItem(0) * bytesPerPixel; ++col) {
            // The result is packed without padding, so row r of the window starts at r * width *
            // bytesPerPixel in the returned vector.
            out.push_back(image.getPixels()[(y + row) * image.getStride() + x * bytesPerPixel + col]);
        }
    }
    return out;
}

// Creates an image with its own block and fills every row with the byte pattern, so that different
// seeds give distinguishable images.
SmartPtr<Image> patternImage(const Size& size, PIXEL_FORMAT format, uint8_t seed) {
    SmartPtr<Image> image(Image::create(size, format, AR::Common::MEMORY_ALIGNMENT_16));
    // Both factors are widened before multiplying, which keeps the product out of int range
    // limits.
    const size_t bytes = size_t(image->getStride()) * size_t(size.getItem(1));
    const std::vector<uint8_t> bytesOf = pattern(bytes, seed);
    std::memcpy(image->getPixels(), bytesOf.data(), bytes);
    return image;
}

}  // namespace

// Copies out of a sub-image, into one, and between sub-images of parents of
// different widths step each side by its own stride: the result equals a
// pixel-by-pixel copy, and nothing of the target's parent outside changes.
TEST(Image, CopyPixelsOutOfIntoAndBetweenSubImages) {
    enum Direction { OutOf, Into, Between };
    struct Case {
        const char* name;
        PIXEL_FORMAT format;
        Direction direction;
        int sourceX, sourceY, targetX, targetY;
    };
    // A side that is not a sub-image has coordinates 0, 0. The expected bytes can then be placed
    // with one formula for all three directions.
    const Case cases[] = {
        {"grey out of", AR::Common::PIXEL_FORMAT_GRAYSCALE, OutOf, 3, 1, 0, 0},
        {"grey into", AR::Common::PIXEL_FORMAT_GRAYSCALE, Into, 0, 0, 5, 3},
        {"grey between", AR::Common::PIXEL_FORMAT_GRAYSCALE, Between, 3, 1, 5, 3},
        {"rgb565 out of", AR::Common::PIXEL_FORMAT_RGB565, OutOf, 7, 5, 0, 0},
        {"rgb565 into", AR::Common::PIXEL_FORMAT_RGB565, Into, 0, 0, 1, 7},
        {"rgb565 between", AR::Common::PIXEL_FORMAT_RGB565, Between, 7, 5, 1, 7},
        {"rgb888 out of", AR::Common::PIXEL_FORMAT_RGB888, OutOf, 3, 2, 0, 0},
        {"rgb888 into", AR::Common::PIXEL_FORMAT_RGB888, Into, 0, 0, 9, 1},
        {"rgb888 between", AR::Common::PIXEL_FORMAT_RGB888, Between, 3, 2, 9, 1},
    };
    const Size subSize(4, 3);
    for (const Case& c : cases) {
        // Parents of widths 20 and 13: strides differ and are odd multiples of the pixel size.
        SmartPtr<Image> sourceParent = patternImage(Size(20, 10), c.format, 1);
        SmartPtr<Image> targetParent = patternImage(Size(13, 11), c.format, 101);
        // For Into, the source is a tight image of its own; otherwise it is a window sharing the
        // wider parent's block.
        SmartPtr<Image> source = c.direction == Into
                                     ? patternImage(subSize, c.format, 7)
                                     : SmartPtr<Image>(Image::create(subSize, sourceParent.get(), c.sourceX,
                                                                     c.sourceY, AR::Common::PIXEL_FORMAT_UNKNOWN));
        SmartPtr<Image> target = c.direction == OutOf
                                     ? patternImage(subSize, c.format, 201)
                                     : SmartPtr<Image>(Image::create(subSize, targetParent.get(), c.targetX,
                                                                     c.targetY, AR::Common::PIXEL_FORMAT_UNKNOWN));
        // The holder is the image whose whole memory is compared: the target itself when it stands
        // alone, else its parent. It is a reference, so it shows the bytes after the copy.
        const Image& targetHolder = c.direction == OutOf ? *target : *targetParent;
        const Size holderSize = targetHolder.getSize();
        // This snapshot and the one of the source must be taken before copyPixels runs, or they
        // would already contain its result.
        std::vector<uint8_t> expected = windowBytes(targetHolder, 0, 0, holderSize);
        // The expected holder: the source's pixels at the target window.
        const std::vector<uint8_t> sourcePixels = windowBytes(*source, 0, 0, subSize);
        const int bytesPerPixel = AR::Common::getBitsPerPixel(c.format) / 8;
        const int holderRow = holderSize.getItem(0) * bytesPerPixel;
        const int subRow = subSize.getItem(0) * bytesPerPixel;
        for (int row = 0; row < subSize.getItem(1); ++row) {
            // For "rgb888 into" a holder row is 39 bytes and a window row 12, so row 0 lands at 1
            // * 39 + 9 * 3 = 66 and ends at 77, the last byte of that holder row. One byte too
            // many would spill into the next row.
            std::memcpy(&expected[size_t((c.targetY + row) * holderRow + c.targetX * bytesPerPixel)],
                        &sourcePixels[size_t(row * subRow)], size_t(subRow));
        }

        ASSERT_TRUE(target->copyPixels(source.get())) << c.name;
        // The first comparison reads through the target's own stride; the second covers the
        // surroundings, which must equal the snapshot.
        EXPECT_EQ(windowBytes(*target, 0, 0, subSize), sourcePixels) << c.name;
        EXPECT_EQ(windowBytes(targetHolder, 0, 0, holderSize), expected) << c.name;
    }
}
