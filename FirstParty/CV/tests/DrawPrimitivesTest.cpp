/*
 * Paints lines, digits, texts, circles and discs into small blank images and compares the pixels
 * that changed with sets worked out by hand. On 24-bit images the path is the same in most tests:
 * blank clears the image, one Draw call paints in kRed, and painted gathers the red coordinates
 * for the comparison. Refused shapes must return false and leave the image untouched. The two
 * conditions that Draw reports through an assert are counted by a LogCapture, which has to exist
 * before the call.
 */
#include "AR/CV/Draw.h"

#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using AR::CV::Draw;
using AR::CV::Image24;
using AR::CV::Image16;
using AR::CV::Pixel24;
using AR::CV::PixelPos;

// Ordered by x, then y, so begin() is the leftmost pixel and rbegin() the rightmost. A pixel
// painted twice counts once.
typedef std::set<std::pair<int, int>> PixelSet;

// painted recognises a pixel by its red value of 255, so a test colour with another red value
// would look like nothing drawn.
const Pixel24 kRed = {255, 0, 0};

// ASSERT_TRUE can only stand in a function that returns void, so the image is passed in by
// reference. A failure leaves blank, not the test that called it.
void blank(Image24& im, int w, int h) {
    ASSERT_TRUE(im.allocPixels(PixelPos(w, h), AR::Common::MEMORY_ALIGNMENT_16));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) im.at(x, y) = Pixel24{0, 0, 0};
}

// Scans the visible size only; a write into row padding would not show up here.
PixelSet painted(const Image24& im) {
    PixelSet s;
    for (int y = 0; y < im.size().getItem(1); ++y)
        for (int x = 0; x < im.size().getItem(0); ++x)
            if (im.at(x, y).r == 255) s.insert(std::make_pair(x, y));
    return s;
}

// The parentheses of this call keep the commas of a braced list together; without them the
// preprocessor would split the list into several arguments of EXPECT_EQ.
PixelSet pixelsOf(std::initializer_list<std::pair<int, int>> list) { return PixelSet(list); }

// The minor coordinate starts at the pixel centre, grows by the slope and is truncated. From (0,
// 0) to (4, 2) the slope is 0.5, so y runs 0.5, 1.0, 1.5, 2.0, 2.5 and the rows are 0, 1, 1, 2, 2.
TEST(DrawLine, StepsAlongTheLongerAxisFromThePixelCentre) {
    struct Case {
        int x0, y0, x1, y1;
        PixelSet want;
    };
    // The second case has y as its longer axis, and the last one runs backwards to the same pixels
    // as the first. A line of length zero must still paint its one pixel.
    const Case cases[] = {
        {0, 0, 4, 2, pixelsOf({{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}})},
        {0, 0, 2, 4, pixelsOf({{0, 0}, {1, 1}, {1, 2}, {2, 3}, {2, 4}})},
        {0, 0, 3, 1, pixelsOf({{0, 0}, {1, 0}, {2, 1}, {3, 1}})},
        {5, 5, 5, 5, pixelsOf({{5, 5}})},
        {4, 2, 0, 0, pixelsOf({{4, 2}, {3, 2}, {2, 1}, {1, 1}, {0, 0}})},
    };
    for (const Case& c : cases) {
        Image24 im;
        blank(im, 8, 8);
        Draw::drawLine(im, PixelPos(c.x0, c.y0), PixelPos(c.x1, c.y1), kRed, false);
        EXPECT_EQ(c.want, painted(im)) << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
    }
}

// Ends far outside are allowed when the last argument is true: the line is cut to columns 0 to
// 639, both included.
TEST(DrawLine, ClippingDrawsOnlyTheVisiblePart) {
    Image24 im;
    blank(im, 640, 8);
    Draw::drawLine(im, PixelPos(-10, 5), PixelPos(700, 5), kRed, true);
    const PixelSet row = painted(im);
    EXPECT_EQ(640u, row.size());
    EXPECT_EQ(std::make_pair(0, 5), *row.begin());
    EXPECT_EQ(std::make_pair(639, 5), *row.rbegin());

    // Both ends have a negative x, so no part of the line can cross the image.
    Image24 other;
    blank(other, 16, 16);
    Draw::drawLine(other, PixelPos(-30, 2), PixelPos(-5, 12), kRed, true);
    EXPECT_TRUE(painted(other).empty());
}

TEST(DrawLine, UnclippedLineOutsideIsReportedAndWritesNothingOutside) {
    VkTest::LogCapture capture;
    Image24 im;
    blank(im, 10, 10);
    Draw::drawLine(im, PixelPos(5, 5), PixelPos(5, 20), kRed, false);
    // The assert is looked up by the text of its condition, so renaming a parameter in that
    // condition changes what this test must ask for. Drawing goes on after the report, but pixels
    // outside are skipped.
    EXPECT_EQ(1, capture.asserts("nImage.isInside(nPt0) && nImage.isInside(nPt1)"));
    EXPECT_EQ(5u, painted(im).size());  // rows 5 to 9 only
}

TEST(DrawLine, WritesSixteenBitImagesToo) {
    Image16 im;
    ASSERT_TRUE(im.allocPixels(PixelPos(6, 6), AR::Common::MEMORY_ALIGNMENT_16));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) im.at(x, y) = 0;
    // A bare 0xF800 is an int; the cast gives the colour the 16-bit type of the pixels.
    Draw::drawLine(im, PixelPos(0, 0), PixelPos(5, 5), static_cast<unsigned short>(0xF800), true);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(0xF800, im.at(i, i));
    EXPECT_EQ(0, im.at(1, 0));
}

// The position is the centre of a box three pixels wide and five high. The glyph of 1 uses just
// the middle column, so at (5, 5) it covers rows 3 to 7.
TEST(DrawTinyDigit, DrawsTheGlyphCentredOrNothing) {
    Image24 im;
    blank(im, 16, 16);
    EXPECT_TRUE(Draw::drawTinyDigit(im, 1, PixelPos(5, 5), kRed));
    EXPECT_EQ(pixelsOf({{5, 3}, {5, 4}, {5, 5}, {5, 6}, {5, 7}}), painted(im));

    // The tightest fit: centred at (1, 2), the box covers columns 0 to 2 and rows 0 to 4, the
    // whole image.
    Image24 small;
    blank(small, 3, 5);
    EXPECT_TRUE(Draw::drawTinyDigit(small, 8, PixelPos(1, 2), kRed));
    EXPECT_EQ(13u, painted(small).size());  // 8 is the glyph 111 101 111 101 111
    struct Refused {
        int digit, x, y;
    };
    // One pixel off the centre in any direction pushes the box over an edge, as x = 0 would need
    // column -1. Digits outside 0 to 9 are refused even where the box fits.
    for (const Refused& r : {Refused{8, 0, 2}, Refused{8, 2, 2}, Refused{10, 1, 2}, Refused{-1, 1, 2},
                             Refused{8, 1, 1}, Refused{8, 1, 3}}) {
        Image24 im2;
        blank(im2, 3, 5);
        EXPECT_FALSE(Draw::drawTinyDigit(im2, r.digit, PixelPos(r.x, r.y), kRed)) << r.digit << " " << r.x;
        EXPECT_TRUE(painted(im2).empty());
    }
}

// Character i of n is centred at x - 4 * (n - i). For "1.5" at x = 20 the centres are 8, 12 and
// 16; the point is the single pixel at its centre, and y is the middle row.
TEST(DrawString, CellsOfFourPixelsEndingLeftOfTheAnchor) {
    Image24 im;
    blank(im, 32, 20);
    Draw::drawString(im, "1.5", PixelPos(20, 10), kRed);
    PixelSet want = pixelsOf({{8, 8}, {8, 9}, {8, 10}, {8, 11}, {8, 12}, {12, 10}});
    // 5 centred at x = 16: 111 100 111 001 111.
    const char* five[5] = {"111", "100", "111", "001", "111"};
    for (int r = 0; r < 5; ++r)
        for (int k = 0; k < 3; ++k)
            if (five[r][k] == '1') want.insert(std::make_pair(15 + k, 8 + r));
    EXPECT_EQ(want, painted(im));

    // One character at x = 10 is centred at 6, so the minus covers columns 5 to 7 of the middle
    // row.
    Image24 minus;
    blank(minus, 20, 20);
    Draw::drawString(minus, "-", PixelPos(10, 10), kRed);
    EXPECT_EQ(pixelsOf({{5, 10}, {6, 10}, {7, 10}}), painted(minus));

    // The e comes out as eight pixels that leave the centre of its cell, (6, 10), blank.
    Image24 ring;
    blank(ring, 20, 20);
    Draw::drawString(ring, "e", PixelPos(10, 10), kRed);
    EXPECT_EQ(8u, painted(ring).size());
    EXPECT_EQ(0u, painted(ring).count(std::make_pair(6, 10)));

    Image24 empty;
    blank(empty, 20, 20);
    Draw::drawString(empty, "", PixelPos(10, 10), kRed);
    EXPECT_TRUE(painted(empty).empty());
}

// The debug images are 16-bit: every glyph, as its rows read top to bottom,
// and a text on one.
TEST(DrawTinyDigit, EveryGlyphOnASixteenBitImage) {
    // Indexed by digit, row and column; '1' is ink.
    const char* glyphs[10][5] = {
        {"111", "101", "101", "101", "111"}, {"010", "010", "010", "010", "010"},
        {"111", "001", "111", "100", "111"}, {"111", "001", "011", "001", "111"},
        {"101", "101", "111", "001", "001"}, {"111", "100", "111", "001", "111"},
        {"111", "100", "111", "101", "111"}, {"111", "001", "001", "001", "001"},
        {"111", "101", "111", "101", "111"}, {"111", "101", "111", "001", "111"},
    };
    // The paper is not zero, so a glyph that cleared its box to 0 before drawing would fail.
    const unsigned short ink = 0x8410, paper = 0x1234;
    for (int d = 0; d < 10; ++d) {
        Image16 im;
        ASSERT_TRUE(im.allocPixels(PixelPos(7, 9), AR::Common::MEMORY_ALIGNMENT_16));
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 7; ++x) im.at(x, y) = paper;
        ASSERT_TRUE(Draw::drawTinyDigit(im, d, PixelPos(3, 4), ink)) << d;
        for (int y = 0; y < 9; ++y) {
            for (int x = 0; x < 7; ++x) {
                // Centred at (3, 4), the box leaves a margin of two pixels on each side, where
                // stray writes would show. inGlyph also guards the table: the row and column
                // indices below are valid only when it holds.
                const bool inGlyph = x >= 2 && x <= 4 && y >= 2 && y <= 6;
                const bool set = inGlyph && glyphs[d][y - 2][x - 2] == '1';
                EXPECT_EQ(set ? ink : paper, im.at(x, y)) << "digit " << d << " at " << x << "," << y;
            }
        }
    }

    Image16 text;
    ASSERT_TRUE(text.allocPixels(PixelPos(32, 20), AR::Common::MEMORY_ALIGNMENT_16));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 32; ++x) text.at(x, y) = 0;
    Draw::drawString(text, "1.5", PixelPos(20, 10), ink);
    PixelSet want = pixelsOf({{8, 8}, {8, 9}, {8, 10}, {8, 11}, {8, 12}, {12, 10}});
    for (int r = 0; r < 5; ++r)
        for (int k = 0; k < 3; ++k)
            if (glyphs[5][r][k] == '1') want.insert(std::make_pair(15 + k, 8 + r));
    // painted takes 24-bit images only, so the ink is gathered here by its full value.
    PixelSet got;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 32; ++x)
            if (text.at(x, y) == ink) got.insert(std::make_pair(x, y));
    EXPECT_EQ(want, got);
}

// A circle of radius r reaches r - 1 pixels from its centre. The table lists one octant as
// offsets, and the others follow by changing signs and swapping the two. For radius 2, (0, 1) and
// (1, 1) give the eight pixels around the centre.
TEST(DrawCircle, OffsetTablesOfTheListedRadii) {
    struct Case {
        int radius;
        std::vector<std::pair<int, int>> octant;
    };
    const Case cases[] = {
        {2, {{0, 1}, {1, 1}}},
        {3, {{0, 2}, {1, 2}, {2, 2}}},
        {4, {{0, 3}, {1, 3}, {2, 3}}},
        {6, {{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 4}}},
        {7, {{0, 6}, {1, 6}, {2, 6}, {3, 6}, {4, 5}}},
        {8, {{0, 7}, {1, 7}, {2, 7}, {3, 7}, {4, 6}, {5, 6}}},
        {20, {{0, 19}, {1, 19}, {2, 19}, {3, 19}, {4, 19}, {5, 19}, {6, 19}, {7, 18}, {8, 18}, {9, 17}, {10, 17},
              {11, 16}, {12, 15}, {13, 15}, {14, 14}}},
    };
    for (const Case& c : cases) {
        Image24 im;
        blank(im, 50, 50);
        // The centre has different x and y, so swapped coordinates would be noticed.
        ASSERT_TRUE(Draw::drawCircle(im, PixelPos(25, 24), c.radius, kRed));
        PixelSet want;
        for (const auto& o : c.octant) {
            const int a = o.first, b = o.second;
            for (int sa : {-1, 1})
                for (int sb : {-1, 1}) {
                    // Offsets with a zero or with a equal to b produce the same pixel several
                    // times; the set absorbs that.
                    want.insert(std::make_pair(25 + sa * a, 24 + sb * b));
                    want.insert(std::make_pair(25 + sa * b, 24 + sb * a));
                }
        }
        EXPECT_EQ(want, painted(im)) << "radius " << c.radius;
    }
}

// The fit is judged by the radius itself, not by the painted reach of r - 1. At x = 2 a radius of
// 3 would paint from column 0, yet it is refused because 2 - 3 is negative; x = 17 is refused
// because 17 + 3 reaches the width of 20.
TEST(DrawCircle, RadiusOneAndTheFitRule) {
    Image24 im;
    blank(im, 20, 10);
    EXPECT_TRUE(Draw::drawCircle(im, PixelPos(3, 3), 1, kRed));
    EXPECT_EQ(pixelsOf({{3, 3}}), painted(im));
    struct Refused {
        int x, y, r;
    };
    for (const Refused& c : {Refused{5, 5, 0}, Refused{5, 5, -2}, Refused{2, 5, 3}, Refused{17, 5, 3},
                             Refused{5, 2, 3}, Refused{5, 7, 3}}) {
        Image24 other;
        blank(other, 20, 10);
        EXPECT_FALSE(Draw::drawCircle(other, PixelPos(c.x, c.y), c.r, kRed)) << c.x << "," << c.y << " r" << c.r;
        EXPECT_TRUE(painted(other).empty());
    }
    // The closest accepted centres: 3 - 3 = 0 at the top left, and 16 + 3 = 19 and 6 + 3 = 9 at
    // the bottom right.
    Image24 edge;
    blank(edge, 20, 10);
    EXPECT_TRUE(Draw::drawCircle(edge, PixelPos(3, 3), 3, kRed));
    EXPECT_TRUE(Draw::drawCircle(edge, PixelPos(16, 6), 3, kRed));
}

TEST(DrawDisc, FillsTheCircleOrDrawsNothing) {
    Image24 im;
    blank(im, 20, 20);
    ASSERT_TRUE(Draw::drawDisc(im, PixelPos(10, 10), 3, kRed));
    // A pixel belongs to the disc when its squared distance is strictly below r * r. For radius 3
    // the corner offset (2, 2) gives 8 < 9, so the whole 5 x 5 square is filled.
    PixelSet want;
    for (int b = -2; b <= 2; ++b)
        for (int a = -2; a <= 2; ++a)
            if (a * a + b * b < 9) want.insert(std::make_pair(10 + a, 10 + b));
    EXPECT_EQ(want, painted(im));
    EXPECT_EQ(25u, want.size());

    Image24 one;
    blank(one, 20, 20);
    EXPECT_TRUE(Draw::drawDisc(one, PixelPos(0, 0), 1, kRed));
    EXPECT_EQ(pixelsOf({{0, 0}}), painted(one));
    for (int r : {0, -1}) {
        Image24 none;
        blank(none, 20, 20);
        EXPECT_FALSE(Draw::drawDisc(none, PixelPos(10, 10), r, kRed));
        EXPECT_TRUE(painted(none).empty());
    }
    // Unlike the circle, the disc is judged by its painted reach of r - 1: 1 - 2 is outside, while
    // (2, 17) just fits with columns from 0 and rows up to 19. That is also why radius 1 works at
    // (0, 0).
    Image24 outside;
    blank(outside, 20, 20);
    EXPECT_FALSE(Draw::drawDisc(outside, PixelPos(1, 10), 3, kRed));
    EXPECT_TRUE(painted(outside).empty());
    EXPECT_TRUE(Draw::drawDisc(outside, PixelPos(2, 17), 3, kRed));
}

// The glyph of a digit as drawn, rows top to bottom, '1' for a set pixel.
std::vector<std::string> glyphAt(const Image24& im, int x, int y) {
    std::vector<std::string> rows;
    for (int r = 0; r < 5; ++r) {
        std::string row;
        // Reads columns x - 1 to x + 1 and rows y - 2 to y + 2, so the whole box must lie inside
        // the image.
        for (int k = 0; k < 3; ++k) row += im.at(x - 1 + k, y - 2 + r).r == 255 ? '1' : '0';
        rows.push_back(row);
    }
    return rows;
}

// Digits are placed from the last to the first, and the first one that does not fit ends the
// number, so the leading digits are the ones lost. At x = 5 the 0 of 107 is centred at 1 and still
// fits.
TEST(DrawNumber, LastDigitAtThePositionOthersFourPixelsLeftUntilOneDoesNotFit) {
    struct Case {
        int x;
        std::vector<std::pair<int, int>> digitsAt;  // (digit, centre x)
    };
    const Case cases[] = {
        {20, {{7, 20}, {0, 16}, {1, 12}}},
        {5, {{7, 5}, {0, 1}}},  // the 1 would be centred at x -3
        {4, {{7, 4}}},          // the 0 would be centred at x 0
    };
    for (const Case& c : cases) {
        Image24 im;
        blank(im, 32, 12);
        Draw::drawNumber(im, 107, PixelPos(c.x, 5), kRed);
        Image24 want;
        blank(want, 32, 12);
        // The expected image is built from single digits; the ASSERT proves that each listed digit
        // fits.
        for (const auto& d : c.digitsAt) ASSERT_TRUE(Draw::drawTinyDigit(want, d.first, PixelPos(d.second, 5), kRed));
        EXPECT_EQ(painted(want), painted(im)) << "at x " << c.x;
    }
    // Zero still has one digit to draw, although nothing is left of it after a division by ten.
    Image24 single;
    blank(single, 32, 12);
    Draw::drawNumber(single, 0, PixelPos(10, 5), kRed);
    EXPECT_EQ(std::vector<std::string>({"111", "101", "101", "101", "111"}), glyphAt(single, 10, 5));
}

TEST(DrawNumber, NegativeNumberIsReportedAndDrawsNothing) {
    VkTest::LogCapture capture;
    Image24 im;
    blank(im, 32, 12);
    Draw::drawNumber(im, -5, PixelPos(20, 5), kRed);
    EXPECT_EQ(1, capture.asserts("nNumber >= 0"));
    EXPECT_TRUE(painted(im).empty());
}

}  // namespace
