/*
 * Pins down how a bit mask packs, draws, combines and exports pixels, largely by comparing raw
 * bytes with hand-worked values. Each row starts on a byte boundary with its leftmost pixel in the
 * highest bit, so row y begins at byte y * stride. The drawing, combining and export tests size a
 * mask, clear it and then set bits, while the packing tests let createFromByteMask size it from an
 * 8-bit image.
 */
#include "AR/CV/Image/BitMask.h"

#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

using AR::CV::BitMask;
using AR::CV::Image8;
using AR::CV::PixelPos;
using AR::Math::Vec2I;

namespace {

Image8 byteMask(int w, int h, unsigned char value) {
    Image8 image;
    image.allocPixels(PixelPos(w, h), AR::Common::MEMORY_ALIGNMENT_16);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.at(x, y) = value;
    return image;
}

// Pixel x = 9 is in byte 1 of its row at shift 6. There is no bounds check, so x and y must lie
// inside the mask.
bool bitSet(const BitMask& m, int x, int y) { return (m.bits()[y * m.stride() + x / 8] >> (7 - x % 8)) & 1; }

}  // namespace

TEST(BitMask, StrideFollowsTheWidth) {
    struct Case {
        int width;
        int stride;
    } cases[] = {{10, 2}, {16, 2}, {0, 0}, {1, 1}, {8, 1}, {17, 3}};
    for (const Case& c : cases) {
        BitMask m;
        m.setSize(Vec2I(c.width, 3));
        EXPECT_EQ(c.stride, m.stride()) << c.width;
        EXPECT_EQ(c.width, m.width());
        EXPECT_EQ(3, m.height());
    }
}

TEST(BitMask, PacksMostSignificantBitFirst) {
    Image8 mask = byteMask(10, 2, 7);
    BitMask m;
    // Zero width and height take the whole image here. Any non-zero byte, such as 7, sets its bit,
    // and the six padding bits of byte 1 stay zero.
    m.createFromByteMask(mask, 0, 0, 0, 0);
    ASSERT_EQ(2, m.stride());
    EXPECT_EQ(0xFF, m.bits()[0]);
    EXPECT_EQ(0xC0, m.bits()[1]);
    // Pixel (9, 0) is bit 6 of byte 1.
    mask.at(9, 0) = 0;
    m.createFromByteMask(mask, 0, 0, 0, 0);
    EXPECT_EQ(0x80, m.bits()[1]);
    EXPECT_TRUE(bitSet(m, 8, 0));
    EXPECT_FALSE(bitSet(m, 9, 0));
}

TEST(BitMask, PacksASubBlock) {
    Image8 mask = byteMask(24, 8, 0);
    // Only the 8x2 block at (8, 4) and a pixel just outside it are set.
    for (int y = 4; y < 6; ++y)
        for (int x = 8; x < 16; x += 2) mask.at(x, y) = 1;
    mask.at(16, 4) = 1;
    BitMask m;
    // Columns 8, 10, 12 and 14 become bits 7, 5, 3 and 1, which is 0xAA. Width 8 gives stride 1,
    // so bits()[1] is the second row.
    m.createFromByteMask(mask, 8, 4, 8, 2);
    EXPECT_EQ(8, m.width());
    EXPECT_EQ(2, m.height());
    EXPECT_EQ(0xAA, m.bits()[0]);
    EXPECT_EQ(0xAA, m.bits()[1]);
}

TEST(BitMask, SetSizeKeepsABufferOfTheSameByteCount) {
    BitMask m;
    m.setSize(Vec2I(24, 3));
    m.clear();
    m.bits()[4] = 0x5A;
    const uint8_t* before = m.bits();
    // Widths 24 and 17 both need 3 bytes a row, 9 in total, so pointer and contents survive. A
    // caller that wants an empty mask must clear it.
    m.setSize(Vec2I(17, 3));
    EXPECT_EQ(before, m.bits());
    EXPECT_EQ(0x5A, m.bits()[4]);
    EXPECT_EQ(3, m.stride());
}

TEST(BitMask, DrawRectAndCount) {
    BitMask m;
    m.setSize(Vec2I(16, 16));
    m.clear();
    EXPECT_EQ(0, m.numMaskedPixels());
    // The first two arguments are the centre: columns start at 5 - 4 / 2 = 3 and rows at 5 - 2 / 2
    // = 4.
    m.drawRect(5, 5, 4, 2);
    for (int y = 0; y < 16; ++y) {
        EXPECT_EQ((y == 4 || y == 5) ? 0x1E : 0, m.bits()[y * 2]) << y;
        EXPECT_EQ(0, m.bits()[y * 2 + 1]) << y;
    }
    EXPECT_EQ(8, m.numMaskedPixels());
}

TEST(BitMask, DrawRectClipsAtTheEdges) {
    BitMask m;
    m.setSize(Vec2I(16, 4));
    m.clear();
    // Reaches past the right edge: stops at column width - 2.
    m.drawRect(14, 0, 10, 1);
    EXPECT_TRUE(bitSet(m, 14, 0));
    EXPECT_FALSE(bitSet(m, 15, 0));
    EXPECT_FALSE(bitSet(m, 8, 0));
    EXPECT_TRUE(bitSet(m, 9, 0));
    // Taller than the mask and starting above it: every row, nothing beyond.
    m.clear();
    m.drawRect(4, 1, 2, 40);
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(0x18, m.bits()[y * 2]);  // columns 3 and 4
        EXPECT_EQ(0, m.bits()[y * 2 + 1]);
    }
    EXPECT_EQ(8, m.numMaskedPixels());
}

TEST(BitMask, MaskRowRewritesTheRow) {
    BitMask m;
    m.setSize(Vec2I(16, 4));
    m.clear();
    // Fill the rows first, so that the checks below can see maskRow clear pixels outside its span.
    m.drawRect(8, 2, 16, 4);
    // Columns -3 to 1 are clipped to 0 and 1, and row 2 starts at byte 4.
    m.maskRow(-3, 2, 5);
    EXPECT_EQ(0xC0, m.bits()[4]);
    EXPECT_EQ(0x00, m.bits()[5]);
    // A span wholly beyond the right edge empties the row instead of leaving it alone.
    m.maskRow(20, 2, 4);
    EXPECT_EQ(0, m.bits()[4]);
    EXPECT_EQ(0, m.bits()[5]);
    const uint8_t row0 = m.bits()[0];
    m.maskRow(0, -1, 8);
    EXPECT_EQ(row0, m.bits()[0]);
    m.maskRow(3, 1, 9);
    EXPECT_EQ(0x1F, m.bits()[2]);
    EXPECT_EQ(0xF0, m.bits()[3]);
}

TEST(BitMask, CombiningNeedsTheSameGeometry) {
    BitMask a, b;
    a.setSize(Vec2I(16, 2));
    b.setSize(Vec2I(16, 2));
    a.clear();
    b.clear();
    a.bits()[0] = 0xF0;
    b.bits()[0] = 0x3C;
    a |= b;
    EXPECT_EQ(0xFC, a.bits()[0]);
    a &= b;
    EXPECT_EQ(0x3C, a.bits()[0]);

    BitMask c;
    c.setSize(Vec2I(15, 2));
    c.clear();
    VkTest::LogCapture log;
    // Width 15 also has stride 2, so only the width differs. Since c is all zero, an AND that went
    // ahead would turn 0x3C into 0.
    a &= c;
    EXPECT_EQ(0x3C, a.bits()[0]);
    EXPECT_EQ(1, log.asserts("this->width_ == nThat.width_ && this->height_ == nThat.height_ && "
                             "this->stride_ == nThat.stride_"));
}

TEST(BitMask, WritePGM) {
    VkTest::TempDir dir;
    const std::string empty = dir.path("empty.pgm");
    BitMask none;
    EXPECT_FALSE(none.writePGM(AR::Common::Path(empty.c_str())));
    EXPECT_FALSE(VkTest::TempDir::exists(empty));

    BitMask m;
    m.setSize(Vec2I(10, 2));
    m.clear();
    m.bits()[0] = 0x80;
    m.bits()[3] = 0x40;  // pixel (9, 1)
    const std::string file = dir.path("mask.pgm");
    ASSERT_TRUE(m.writePGM(AR::Common::Path(file.c_str())));
    const std::string content = VkTest::TempDir::read(file);
    const std::string header = "P5\n# Created by Talvena\n10 2\n255\n";
    ASSERT_EQ(33u, header.size());
    ASSERT_EQ(header.size() + 20, content.size());
    EXPECT_EQ(header, content.substr(0, header.size()));
    for (int i = 0; i < 20; ++i) {
        // The file holds one byte per pixel without row padding, so pixel (9, 1) is at 1 * 10 + 9
        // = 19.
        const bool set = i == 0 || i == 19;
        EXPECT_EQ(set ? 255 : 0, (unsigned char)content[header.size() + i]) << i;
    }
    // A file that takes no bytes, or does not open, fails the write.
    EXPECT_FALSE(m.writePGM(AR::Common::Path("/dev/full")));
    EXPECT_FALSE(m.writePGM(AR::Common::Path(dir.path("no/such/dir/mask.pgm").c_str())));
}
