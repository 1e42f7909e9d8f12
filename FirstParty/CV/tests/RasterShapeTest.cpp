/*
 * Checks the pixel rows that circles, boxes, polygons and a six-cornered ellipse outline produce
 * around the origin. A helper rasterizes a shape and gathers its spans and its x and y ranges into
 * one record, which the tests compare with tables worked out by hand. Symmetry does much of the
 * work: left ends are derived from the right ends by negation or by point reflection. The last
 * test writes a shape to an image file and compares it byte by byte.
 */
#include "AR/CV/Raster/RasterBox.h"
#include "AR/CV/Raster/RasterCircle.h"
#include "AR/CV/Raster/RasterCircleLegacy.h"
#include "AR/CV/Raster/RasterEllipse6.h"
#include "AR/CV/Raster/RasterSymmetricPolygon.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

using namespace AR::CV;
using AR::Math::Vec2F;
using AR::Math::Vec2I;

namespace {

// Entry i of first and last belongs to row minY + i, and both ends are inclusive pixel columns.
struct Rows {
    std::vector<int> first;
    std::vector<int> last;
    int minX;
    int maxX;
    int minY;
    int maxY;
};

Rows rasterizeOf(const RasterShape& shape) {
    RasterSpans spans;
    Rows rows{};
    shape.rasterize(spans, rows.minX, rows.maxX);
    for (const Vec2I& s : spans) {
        rows.first.push_back(s.getItem(0));
        rows.last.push_back(s.getItem(1));
    }
    // The x range is filled in by rasterize, while the y range is asked from the shape itself, so
    // the tests cover both sources.
    rows.minY = shape.getMinMaxY().getItem(0);
    rows.maxY = shape.getMinMaxY().getItem(1);
    return rows;
}

std::vector<int> negated(std::vector<int> v) {
    for (int& x : v) x = -x;
    return v;
}

}  // namespace

TEST(RasterShapeTest, FilledCircleRowsFollowTheMidpointWalk) {
    struct Case {
        int radius;
        std::vector<int> halfWidths;
    };
    const Case cases[] = {
        {0, {0}},
        {1, {1, 1, 1}},
        {2, {1, 2, 2, 2, 1}},
        {3, {2, 3, 3, 3, 3, 3, 2}},
        {4, {2, 3, 4, 4, 4, 4, 4, 3, 2}},
        {5, {2, 4, 4, 5, 5, 5, 5, 5, 4, 4, 2}},
    };
    for (const Case& c : cases) {
        // Row i is y = i - radius. For radius 2 the widths {1, 2, 2, 2, 1} mean that row -2 covers
        // x = -1..1 and row 0 covers x = -2..2.
        const Rows rows = rasterizeOf(RasterCircle(c.radius));
        EXPECT_EQ(rows.last, c.halfWidths) << "radius " << c.radius;
        EXPECT_EQ(rows.first, negated(c.halfWidths)) << "radius " << c.radius;
        EXPECT_EQ(rows.minX, -c.radius);
        EXPECT_EQ(rows.maxX, c.radius);
        EXPECT_EQ(rows.minY, -c.radius);
        EXPECT_EQ(rows.maxY, c.radius);
    }
}

TEST(RasterShapeTest, FilledCircleContainsExactlyThePointsOfItsSpansAndReusesTheVector) {
    // Every span end lies inside the disc of radius r + 0.5 and one more pixel outward does not.
    RasterSpans spans;
    int minX = 0, maxX = 0;
    for (int r = 6; r <= 12; ++r) {
        // One vector serves all radii. The exact size check below fails if rasterize appends to
        // the 13 spans of r = 6 instead of replacing them.
        RasterCircle(r).rasterize(spans, minX, maxX);
        ASSERT_EQ(spans.size(), unsigned(2 * r + 1));
        for (int i = 0; i < 2 * r + 1; ++i) {
            const int y = i - r;
            const int w = spans[unsigned(i)].getItem(1);
            // For r = 6 the top row has y = -6, so w = 3 still fits, as 9 + 36 = 45 <= 49, while w
            // = 4 would give 52.
            EXPECT_LE(w * w + y * y, (r + 1) * (r + 1)) << r << " " << y;
            EXPECT_GT((w + 1) * (w + 1) + y * y, (r - 1) * (r - 1)) << r << " " << y;
        }
    }
}

TEST(RasterShapeTest, LegacyCircleTableAndRadiusClamp) {
    struct Case {
        int radius;
        std::vector<int> halfWidths;
    };
    const Case cases[] = {
        {1, {0, 1, 0}},
        {2, {0, 1, 2, 1, 0}},
        {3, {0, 2, 2, 3, 2, 2, 0}},
        {4, {0, 2, 3, 3, 4, 3, 3, 2, 0}},
        {5, {0, 3, 4, 4, 4, 5, 4, 4, 4, 3, 0}},
        {0, {0, 1, 0}},
        {-3, {0, 1, 0}},
        {7, {0, 3, 4, 4, 4, 5, 4, 4, 4, 3, 0}},
    };
    for (const Case& c : cases) {
        const RasterCircleLegacy shape(c.radius);
        const Rows rows = rasterizeOf(shape);
        // The effective radius follows from the table length, not from the request: 0 and -3
        // expect 3 rows, so r = 1, and 7 expects 11 rows, so r = 5.
        const int r = (int(c.halfWidths.size()) - 1) / 2;
        EXPECT_EQ(shape.radius, r);
        EXPECT_EQ(rows.last, c.halfWidths) << "radius " << c.radius;
        EXPECT_EQ(rows.first, negated(c.halfWidths));
        EXPECT_EQ(rows.minY, -r);
        EXPECT_EQ(rows.maxY, r);
        EXPECT_EQ(rows.minX, -r);
        EXPECT_EQ(rows.maxX, r);
    }
}

TEST(RasterShapeTest, BoxRowsAndColumns) {
    struct Case {
        int width, height;
        int first, last, minY, maxY;
    };
    // Columns and rows treat even sizes differently. Width 4 gives -2..2, which is five columns,
    // because both ends use width / 2. Height 4 gives -2..1, exactly four rows, with the extra row
    // above the centre.
    const Case cases[] = {
        {9, 9, -4, 4, -4, 4},
        {4, 4, -2, 2, -2, 1},
        {17, 17, -8, 8, -8, 8},
        {5, 2, -2, 2, -1, 0},
    };
    for (const Case& c : cases) {
        const Rows rows = rasterizeOf(RasterBox(c.width, c.height));
        ASSERT_EQ(rows.first.size(), size_t(c.height));
        for (size_t i = 0; i < rows.first.size(); ++i) {
            EXPECT_EQ(rows.first[i], c.first);
            EXPECT_EQ(rows.last[i], c.last);
        }
        EXPECT_EQ(rows.minY, c.minY);
        EXPECT_EQ(rows.maxY, c.maxY);
        EXPECT_EQ(rows.minX, c.first);
        EXPECT_EQ(rows.maxX, c.last);
    }
}

TEST(RasterShapeTest, SquarePolygonStartsAtTheFirstTopCorner) {
    const Vec2F square[] = {Vec2F(2.f, -2.f), Vec2F(2.f, 2.f), Vec2F(-2.f, 2.f), Vec2F(-2.f, -2.f)};
    // Corners 0 and 3 share the smallest y, -2. The first of them in input order becomes corner 0
    // of the polygon, which fixes the start of the outline when the top edge is flat.
    const RasterSymmetricPolygon polygon(square, 4);
    ASSERT_EQ(polygon.corners.size(), 4u);
    EXPECT_EQ(polygon.corners[0].getItem(0), 2.f);
    EXPECT_EQ(polygon.corners[0].getItem(1), -2.f);
    ASSERT_EQ(polygon.cornerY.size(), 3u);
    const Rows rows = rasterizeOf(polygon);
    EXPECT_EQ(rows.first, std::vector<int>(5, -2));
    EXPECT_EQ(rows.last, std::vector<int>(5, 2));
    EXPECT_EQ(rows.minY, -2);
    EXPECT_EQ(rows.maxY, 2);
    EXPECT_EQ(rows.minX, -2);
    EXPECT_EQ(rows.maxX, 2);
}

TEST(RasterShapeTest, PolygonIgnoresAnOddLastCornerAndKeepsItsShapeOnTooFewCorners) {
    const Vec2F five[] = {Vec2F(-2.f, 2.f), Vec2F(-2.f, -2.f), Vec2F(2.f, -2.f), Vec2F(2.f, 2.f),
                          Vec2F(0.f, -40.f)};
    RasterSymmetricPolygon polygon(five, 5);
    ASSERT_EQ(polygon.corners.size(), 4u);
    // (0, -40) is not used; the top corner is the first with y = -2, input 1.
    EXPECT_EQ(polygon.corners[0].getItem(0), -2.f);
    EXPECT_EQ(polygon.corners[0].getItem(1), -2.f);
    // With (0, -40) in use the minimum would be -40.
    EXPECT_EQ(polygon.getMinMaxY().getItem(0), -2);
    EXPECT_EQ(polygon.getMinMaxY().getItem(1), 2);

    // A call with three corners leaves the earlier outline in place, so the polygon stays usable
    // after a refused setup.
    polygon.setup(five, 3);
    EXPECT_EQ(polygon.corners.size(), 4u);
    EXPECT_EQ(polygon.corners[0].getItem(0), -2.f);
}

TEST(RasterShapeTest, ParallelogramSpansInterpolateTheRightSideAndMirrorIt) {
    // A parallelogram leaning right: top (3, -3), right side down to (3.0, 1), bottom corner (-3, 3).
    const Vec2F corners[] = {Vec2F(3.f, -3.f), Vec2F(3.f, 1.f), Vec2F(-3.f, 3.f), Vec2F(-3.f, -1.f)};
    const RasterSymmetricPolygon polygon(corners, 4);
    const Rows rows = rasterizeOf(polygon);
    ASSERT_EQ(rows.last.size(), 7u);
    // Right ends: rows -3..1 at x = 3, then the edge to (-3, 3) at -3 per row.
    EXPECT_EQ(rows.last, (std::vector<int>{3, 3, 3, 3, 3, 0, -3}));
    // Left ends are the point reflection of the right ends.
    std::vector<int> mirrored(rows.last.rbegin(), rows.last.rend());
    // The left end of row y is minus the right end of row -y. Row -3 takes 3 from the right end -3
    // of row 3, so it is the single pixel x = 3, and row 3 starts at -3.
    EXPECT_EQ(rows.first, negated(mirrored));
    EXPECT_EQ(rows.maxX, 3);
    EXPECT_EQ(rows.minX, -3);
}

TEST(RasterShapeTest, EllipseCornersAndRows) {
    const RasterEllipse6 ellipse(Vec2F(1.f, 0.f), Vec2F(0.f, 1.f));
    EXPECT_EQ(ellipse.corners[0].getItem(0), 0.f);
    EXPECT_EQ(ellipse.corners[0].getItem(1), -1.f);
    EXPECT_EQ(ellipse.corners[1].getItem(0), 1.f);
    EXPECT_EQ(ellipse.corners[1].getItem(1), -0.5f);
    EXPECT_EQ(ellipse.getMinMaxY().getItem(0), -1);
    EXPECT_EQ(ellipse.getMinMaxY().getItem(1), 1);
    const Rows rows = rasterizeOf(ellipse);
    // The row at y = -1 spans -1..1 although the top corner itself is the single point (0, -1).
    EXPECT_EQ(rows.first, std::vector<int>(3, -1));
    EXPECT_EQ(rows.last, std::vector<int>(3, 1));

    // Swapped axes flip b so the outline keeps its orientation: same corners.
    const RasterEllipse6 swapped(Vec2F(1.f, 0.f), Vec2F(0.f, -1.f));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(swapped.corners[i].getItem(0), ellipse.corners[i].getItem(0));
        EXPECT_EQ(swapped.corners[i].getItem(1), ellipse.corners[i].getItem(1));
    }
}

TEST(RasterShapeTest, WriteImageDrawsTheSpanEnds) {
    VkTest::TempDir dir;
    const std::string name = dir.path("raster.pgm");
    RasterShape::writeImage(RasterCircleLegacy(2), 8, 6, AR::Common::Path(name.c_str()));
    const std::string data = VkTest::TempDir::read(name);
    const std::string header = "P5\n# Created by Talvena\n8 6\n255\n";
    // The 48 extra bytes are 8 * 6 pixels at one byte each, with no padding between rows.
    ASSERT_EQ(data.size(), header.size() + 48);
    EXPECT_EQ(data.substr(0, header.size()), header);
    // Span i goes to row -2 + 3 + i, ends at columns 4 + first and 4 + last.
    std::vector<std::string> expected = {"........", "....#...", "...#.#..", "..#...#.", "...#.#..", "....#..."};
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            // The string holds plain char, which may be signed, so the cast keeps a pixel of 255
            // from reading as -1.
            const unsigned char v = static_cast<unsigned char>(data[header.size() + size_t(8 * y + x)]);
            EXPECT_EQ(v, expected[size_t(y)][size_t(x)] == '#' ? 255 : 0) << x << "," << y;
        }
    }
}
