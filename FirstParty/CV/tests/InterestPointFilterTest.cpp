/*
 * Puts points through the interest-point filter and reads back its masks, cell counts and filtered
 * lists. Old points mark the mask as they are added, whereas new candidates wait in their grid
 * cells until filter() chooses among them by score, cell limit and global cap. setSize() comes
 * first on a filter because it sizes the masks, and old points go in before filter() so that they
 * can take up room and block candidates.
 */
#include "AR/CV/InterestPointFilter.h"

#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

using AR::Math::Vec2F;
using AR::Math::Vec2I;

namespace {

// An 8 x 6 grid with room for 256 candidates in a cell. The shift of 2 makes a mask pixel span 4 x
// 4 image pixels, so at 640 x 480 a cell covers 80 x 80 image pixels or 20 x 20 mask pixels.
typedef AR::CV::InterestPointFilter<8, 6, 256, 2> Filter;

int maskAt(const Filter& f, int x, int y) { return f.mask.at(x, y); }

}  // namespace

TEST(InterestPointFilter, SetSizeSizesTheMasks) {
    Filter f;
    f.setSize(Vec2I(640, 480));
    EXPECT_EQ(Vec2I(640, 480), f.getImageSize());
    EXPECT_EQ(Vec2I(160, 120), f.mask.size());
    EXPECT_EQ(Vec2I(160, 120), f.maskBad.size());
    EXPECT_EQ(0, maskAt(f, 80, 60));
}

TEST(InterestPointFilter, CellsOfPoints) {
    Filter f;
    f.setSize(Vec2I(640, 480));
    EXPECT_TRUE(f.addNewPoint(Vec2F(-0.5f, 10.0f), 1));  // truncates to column 0
    EXPECT_EQ(1u, f.numNewPointsInCell(0, 0));
    EXPECT_FALSE(f.addNewPoint(Vec2F(640.0f, 10.0f), 1));  // column 8
    EXPECT_FALSE(f.addNewPoint(Vec2F(10.0f, 480.0f), 1));  // row 6
    EXPECT_TRUE(f.addNewPoint(Vec2F(639.0f, 479.0f), 2));
    EXPECT_EQ(1u, f.numNewPointsInCell(7, 5));
    EXPECT_EQ(2u, f.getNewPoints().size());
    // A full cell refuses further candidates.
    for (int i = 0; i < 255; ++i) ASSERT_TRUE(f.addNewPoint(Vec2F(1.0f, 1.0f), 1));
    // The point at x = -0.5 already sits in this cell, so the 255 above filled it and this is the
    // 257th.
    EXPECT_FALSE(f.addNewPoint(Vec2F(1.0f, 1.0f), 1));
    EXPECT_EQ(256u, f.numNewPointsInCell(0, 0));
}

TEST(InterestPointFilter, KeepsTheStrongerOfTwoNeighbours) {
    // The points lie in mask columns 25 and 26, within each other's disc, so just one survives. On
    // equal scores the one added later is kept.
    struct Case {
        unsigned scoreA, scoreB;
        float keptX;
    } cases[] = {{10, 5, 100.0f}, {5, 10, 106.0f}, {7, 7, 106.0f}};
    for (const Case& c : cases) {
        Filter f;
        f.setSize(Vec2I(640, 480));
        f.addNewPoint(Vec2F(100.0f, 40.0f), c.scoreA);
        f.addNewPoint(Vec2F(106.0f, 40.0f), c.scoreB);
        f.filter(20, -1);
        ASSERT_EQ(1u, f.filteredNewCoords.size()) << c.scoreA << " " << c.scoreB;
        EXPECT_EQ(c.keptX, f.filteredNewCoords[0].getItem(0));
        EXPECT_EQ(std::max(c.scoreA, c.scoreB), f.filteredNewScores[0]);
        // The kept point's disc is marked 255 (corners of the 5 x 5 are not).
        const int mx = int(c.keptX) >> 2, my = 10;
        EXPECT_EQ(255, maskAt(f, mx, my));
        EXPECT_EQ(255, maskAt(f, mx - 2, my - 1));
        EXPECT_EQ(0, maskAt(f, mx - 2, my - 2));
    }
}

TEST(InterestPointFilter, OldPointsLimitTheCell) {
    Filter f;
    f.setSize(Vec2I(640, 480));
    // Five old points in cell (0, 0), far apart.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(f.addOldPoint(Vec2F(4.0f + 16.0f * i, 4.0f), 8));
    EXPECT_EQ(128, maskAt(f, 1, 1));
    // The limit of 8 less five old points leaves room for three of these ten. At 7 pixels apart,
    // direct neighbours are one or two mask columns from each other, close enough for a kept
    // point's disc to cover them.
    for (int i = 0; i < 10; ++i) f.addNewPoint(Vec2F(4.0f + 7.0f * i, 60.0f), 100 + i);
    f.filter(8, -1);
    EXPECT_EQ(3u, f.numKeptInCell(0, 0));
    EXPECT_EQ(3u, f.filteredNewCoords.size());
    EXPECT_EQ(109u, f.filteredNewScores[0]);

    // A cell whose old points reach the limit takes no candidate, even a strong one;
    // the point that fills it blocks the whole cell.
    Filter g;
    g.setSize(Vec2I(640, 480));
    g.addOldPoint(Vec2F(100.0f, 100.0f), 2);
    g.addOldPoint(Vec2F(140.0f, 100.0f), 2);
    // Both points fall in cell (1, 1), mask pixels 20 to 39 on both axes, and the second reaches
    // the limit of 2. These two corners lie outside both discs, so only the blocking of the whole
    // cell can mark them.
    EXPECT_EQ(128, maskAt(g, 20, 20));
    EXPECT_EQ(128, maskAt(g, 39, 39));
    EXPECT_EQ(0, maskAt(g, 40, 20));
    g.addNewPoint(Vec2F(150.0f, 150.0f), 1000000);
    g.filter(2, -1);
    EXPECT_EQ(0u, g.filteredNewCoords.size());
}

TEST(InterestPointFilter, BorderDrawsAClippedRectangle) {
    Filter f;
    f.setSize(Vec2I(640, 480));
    f.drawToMask(Vec2I(0, 0), 255);
    for (int y = 0; y <= 2; ++y)
        for (int x = 0; x <= 2; ++x) EXPECT_EQ(255, maskAt(f, x, y));
    EXPECT_EQ(0, maskAt(f, 3, 0));
}

TEST(InterestPointFilter, MaskPositionOutsideIsLoggedAndMasked) {
    Filter f;
    f.setSize(Vec2I(64, 48));
    VkTest::LogCapture log;
    EXPECT_TRUE(f.isMasked(Vec2F(-4.0f, 3.0f)));
    EXPECT_EQ(1, log.count("MaskPos -1 0 out of bounds. Pos -4.000000 3.000000 MASK_SHIFT 2"));
    EXPECT_FALSE(f.isMasked(Vec2F(4.0f, 3.0f)));
}

TEST(InterestPointFilter, TheImagesLastStripTakesTheLastMaskPixel) {
    // 752 x 490 at a shift of 5: masks of 23 x 15 pixels cover 736 x 480; the
    // strip beyond belongs to the last mask column and row, outside the image
    // is outside.
    AR::CV::InterestPointFilter<8, 6, 256, 5> f;
    f.setSize(Vec2I(752, 490));
    ASSERT_EQ(Vec2I(23, 15), f.mask.size());
    VkTest::LogCapture log;
    struct Case {
        float x, y;
        bool inside;
        int mx, my;
    };
    // 736 >> 5 is 23 and 489 >> 5 is 15, each one past the last mask index, so they are pulled
    // back to 22 and 14. Positions 752 and 490 equal the image size and are refused.
    const Case cases[] = {{735.0f, 10.0f, true, 22, 0},  {736.0f, 10.0f, true, 22, 0},
                          {751.9f, 479.0f, true, 22, 14}, {100.0f, 489.0f, true, 3, 14},
                          {752.0f, 10.0f, false, 0, 0},  {100.0f, 490.0f, false, 0, 0}};
    for (const Case& c : cases) {
        Vec2I m;
        EXPECT_EQ(c.inside, f.getMaskPos(Vec2F(c.x, c.y), m)) << c.x << " " << c.y;
        if (c.inside) {
            EXPECT_EQ(Vec2I(c.mx, c.my), m) << c.x << " " << c.y;
        }
    }
    EXPECT_EQ(2, log.count("out of bounds"));
    // A point in the strip masks a keypoint beside it, as one left of it would.
    EXPECT_FALSE(f.isMasked(Vec2F(745.0f, 200.0f)));
    // The high limit of 256 keeps one point from filling the cell, so the masking below comes from
    // its stamp.
    EXPECT_TRUE(f.addOldPoint(Vec2F(748.0f, 200.0f), 256));
    EXPECT_TRUE(f.isMasked(Vec2F(745.0f, 200.0f)));
}

TEST(InterestPointFilter, StaticMaskIsLaidUnderEveryClear) {
    Filter f;
    f.setSize(Vec2I(640, 480));
    f.staticMask.allocPixels(AR::CV::PixelPos(160, 120), AR::Common::MEMORY_ALIGNMENT_16);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) f.staticMask.at(x, y) = x < 80 ? 1 : 0;
    f.hasStaticMask = true;
    // clear() lays the static mask into both masks, so its pixels and the flag have to be set
    // before this call.
    f.clear();
    EXPECT_EQ(1, maskAt(f, 10, 10));
    EXPECT_EQ(1, f.maskBad.at(10, 10));
    EXPECT_FALSE(f.addOldPoint(Vec2F(40.0f, 40.0f), 20));
    EXPECT_TRUE(f.addOldPoint(Vec2F(400.0f, 40.0f), 20));
    f.addNewPoint(Vec2F(40.0f, 200.0f), 50);
    f.filter(20, -1);
    EXPECT_EQ(0u, f.filteredNewCoords.size());
}

TEST(InterestPointFilter, GlobalCapTakesTheBestOfEachCellInTurn) {
    Filter f;
    f.setSize(Vec2I(640, 480));
    // Column order: cell (0, 0) with 2, cell (0, 1) with 2, cell (1, 0) with 1 points.
    f.addNewPoint(Vec2F(10.0f, 10.0f), 5);
    f.addNewPoint(Vec2F(50.0f, 50.0f), 9);
    f.addNewPoint(Vec2F(10.0f, 90.0f), 3);
    f.addNewPoint(Vec2F(50.0f, 140.0f), 4);
    f.addNewPoint(Vec2F(100.0f, 10.0f), 1);
    // Under a cap of 3 the three cells give one point each: score 1 from cell (1, 0) gets in,
    // while score 5, second best in cell (0, 0), stays out.
    f.filter(20, 3);
    ASSERT_EQ(3u, f.filteredNewCoords.size());
    EXPECT_EQ(Vec2F(50.0f, 50.0f), f.filteredNewCoords[0]);
    EXPECT_EQ(Vec2F(50.0f, 140.0f), f.filteredNewCoords[1]);
    EXPECT_EQ(Vec2F(100.0f, 10.0f), f.filteredNewCoords[2]);
}
