/*
 * Turns circles, boxes and point-symmetric polygons into one horizontal span per row, relative to
 * the shape's centre. Each rasterize() fills the spans from the top row down and reports the
 * column range, while getMinMaxY() tells which row the first span belongs to, so callers combine
 * the two as writeImage() does. The polygon and the six-corner ellipse share the static helpers of
 * RasterSymmetricBase: assign() must have ordered the corners and rounded their rows before
 * rasterizeFast() walks them.
 */
#include "AR/CV/Image/Image.h"
#include "AR/CV/Raster/RasterBox.h"
#include "AR/CV/Raster/RasterCircle.h"
#include "AR/CV/Raster/RasterCircleLegacy.h"
#include "AR/CV/Raster/RasterEllipse6.h"
#include "AR/CV/Raster/RasterSymmetricBase.h"
#include "AR/CV/Raster/RasterSymmetricPolygon.h"
#include "AR/Math/Circle.h"
#include "Image/PnmWriter.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace AR {
namespace CV {

namespace {

void setSymmetricRows(RasterSpans& spans, const int* halfWidths, int count) {
    spans.resize(static_cast<RasterSpans::size_type>(count));
    for (int i = 0; i < count; ++i) spans[RasterSpans::size_type(i)].set(-halfWidths[i], halfWidths[i]);
}

}  // namespace

// ---- circle ----

Math::Vec2I RasterCircle::getMinMaxY() const {
    // A negative radius counts as 0 here and in rasterize(), so both describe the same single row.
    const int r = radius < 0 ? 0 : radius;
    return Math::Vec2I(-r, r);
}

void RasterCircle::rasterize(RasterSpans& spans, int& minX, int& maxX) const {
    const int r = radius < 0 ? 0 : radius;
    spans.clear();
    Math::Circle::rasterizeCircle(r, spans);
    minX = -r;
    maxX = r;
}

// ---- legacy circle ----

Math::Vec2I RasterCircleLegacy::getMinMaxY() const { return Math::Vec2I(-radius, radius); }

void RasterCircleLegacy::rasterize(RasterSpans& spans, int& minX, int& maxX) const {
    // Each table lists half-widths from the top row to the bottom one, 2 * r + 1 in all. For
    // radius 3 the fourth entry is the centre row, which runs from -3 to 3.
    static const int kRadius1[] = {0, 1, 0};
    static const int kRadius2[] = {0, 1, 2, 1, 0};
    static const int kRadius3[] = {0, 2, 2, 3, 2, 2, 0};
    static const int kRadius4[] = {0, 2, 3, 3, 4, 3, 3, 2, 0};
    static const int kRadius5[] = {0, 3, 4, 4, 4, 5, 4, 4, 4, 3, 0};
    static const int* const kTables[] = {kRadius1, kRadius2, kRadius3, kRadius4, kRadius5};
    // The clamp keeps r - 1 inside the five tables: radius 9 is drawn as 5 and radius 0 as 1.
    const int r = radius < 1 ? 1 : (radius > 5 ? 5 : radius);
    spans.clear();
    setSymmetricRows(spans, kTables[r - 1], 2 * r + 1);
    minX = -r;
    maxX = r;
}

// ---- box ----

Math::Vec2I RasterBox::getMinMaxY() const { return Math::Vec2I(-(height / 2), (height + 1) / 2 - 1); }

void RasterBox::rasterize(RasterSpans& spans, int& minX, int& maxX) const {
    const int rows = height > 0 ? height : 0;
    spans.resize(static_cast<RasterSpans::size_type>(rows));
    // The integer halving gives -4 to 4 for both width 8 and width 9. The rows follow the height
    // exactly: 8 gives -4 to 3, and 9 gives -4 to 4.
    for (int i = 0; i < rows; ++i) spans[RasterSpans::size_type(i)].set(-(width / 2), width / 2);
    minX = -(width / 2);
    maxX = width / 2;
}

// ---- symmetric shapes ----

int RasterSymmetricBase::roundHalfAway(float value) { return static_cast<int>(std::round(value)); }

unsigned RasterSymmetricBase::findTopCorner(const Math::Vec2F* corners, unsigned count) {
    unsigned top = 0;
    float smallest = corners[0].getItem(1);
    for (unsigned i = 1; i < count; ++i) {
        // The strict comparison keeps the first of several equally high corners.
        if (corners[i].getItem(1) < smallest) {
            smallest = corners[i].getItem(1);
            top = i;
        }
    }
    return top;
}

void RasterSymmetricBase::assign(const Math::Vec2F* in, unsigned count, Math::Vec2F* outCorners, int* outY) {
    // Corners come in opposite pairs, so an odd last one is ignored. With fewer than four left,
    // the outputs are not written.
    const unsigned n = count & ~1u;
    if (n < 4) return;
    const unsigned k = findTopCorner(in, n);
    for (unsigned i = 0; i < n; ++i) outCorners[i] = in[(k + i) % n];
    // Rows are needed just from the top corner to the opposite one, hence n / 2 + 1 entries.
    // Rounding halves away from zero keeps opposite corners symmetric: -2.5 and 2.5 become -3 and
    // 3.
    for (unsigned i = 0; i <= n / 2; ++i) outY[i] = roundHalfAway(outCorners[i].getItem(1));
}

void RasterSymmetricBase::rasterizeFast(const Math::Vec2F* corners, unsigned count, const int* cornerY,
                                        RasterSpans& spans, int& minX, int& maxX) {
    const int half = static_cast<int>(count / 2);
    const int rows = cornerY[half] - cornerY[0] + 1;
    spans.resize(static_cast<RasterSpans::size_type>(rows > 0 ? rows : 0));
    typedef RasterSpans::size_type Index;
    // t is the current row counted from 1. The walk follows one side from top to bottom and sets
    // right ends; the mirrored point of each step sets the left end of the row equally far from
    // the bottom. The corners must therefore run down the right side first.
    int t = 1;
    for (int i = 0; i < half; ++i) {
        const float x0 = corners[i].getItem(0);
        const int xi = roundHalfAway(x0);
        // After a level edge t has not moved, so the next corner replaces this end. A square
        // starting at (-2, -2) first gets -2 in its top row, then 2 from the corner (2, -2).
        spans[Index(t - 1)].getItem(1) = xi;
        spans[Index(rows - t)].getItem(0) = -xi;
        const int dy = cornerY[i + 1] - cornerY[i];
        if (dy > 0) {
            // The slope is per row between the rounded corner rows, so an edge from x = 0 to x = 4
            // over two rows yields 2 and then 4.
            const float slope = (corners[i + 1].getItem(0) - x0) / static_cast<float>(dy);
            for (int j = 1; j <= dy; ++j) {
                const int x = roundHalfAway(x0 + slope * static_cast<float>(j));
                spans[Index(t + j - 1)].getItem(1) = x;
                spans[Index(rows - t - j)].getItem(0) = -x;
            }
            t = t + dy;
        }
    }
    maxX = rows > 0 ? spans[0].getItem(1) : 0;
    for (int i = 1; i < rows; ++i) {
        if (spans[Index(i)].getItem(1) > maxX) maxX = spans[Index(i)].getItem(1);
    }
    minX = -maxX;
}

RasterSymmetricPolygon::RasterSymmetricPolygon(const Math::Vec2F* corners, unsigned count) { setup(corners, count); }

void RasterSymmetricPolygon::setup(const Math::Vec2F* in, unsigned count) {
    const unsigned n = count & ~1u;
    if (n < 4) return;
    corners.resize(n);
    // An odd count gives the same size as the even one below it: 7 and 6 both give four rows,
    // matching what assign() writes.
    cornerY.resize(count / 2 + 1);
    RasterSymmetricBase::assign(in, count, corners.begin(), cornerY.begin());
}

Math::Vec2I RasterSymmetricPolygon::getMinMaxY() const { return Math::Vec2I(cornerY.front(), cornerY.back()); }

void RasterSymmetricPolygon::rasterize(RasterSpans& spans, int& minX, int& maxX) const {
    RasterSymmetricBase::rasterizeFast(corners.begin(), corners.size(), cornerY.begin(), spans, minX, maxX);
}

RasterEllipse6::RasterEllipse6(const Math::Vec2F& a, const Math::Vec2F& b) {
    const float ax = a.getItem(0), ay = a.getItem(1);
    // Flipping b leaves the hexagon unchanged but reverses its direction, so that the right side
    // is walked downwards as rasterizeFast() needs. For a = (4, 0) and b = (0, 4) the top corner
    // (0, -4) is followed by (4, -2), (4, 2) and (0, 4).
    const float s = ax * b.getItem(1) - ay * b.getItem(0) > 0.0f ? 1.0f : -1.0f;
    const float bx = s * b.getItem(0), by = s * b.getItem(1);
    const Math::Vec2F outline[6] = {
        Math::Vec2F(ax + bx / 2, ay + by / 2), Math::Vec2F(bx, by),
        Math::Vec2F(bx / 2 - ax, by / 2 - ay), Math::Vec2F(-(ax + bx / 2), -(ay + by / 2)),
        Math::Vec2F(-bx, -by),                 Math::Vec2F(ax - bx / 2, ay - by / 2)};
    RasterSymmetricBase::assign(outline, 6, corners, cornerY);
}

Math::Vec2I RasterEllipse6::getMinMaxY() const { return Math::Vec2I(cornerY[0], cornerY[3]); }

void RasterEllipse6::rasterize(RasterSpans& spans, int& minX, int& maxX) const {
    RasterSymmetricBase::rasterizeFast(corners, 6, cornerY, spans, minX, maxX);
}

// ---- outline file ----

void RasterShape::writeImage(const RasterShape& shape, int width, int height, const Common::Path& path) {
    RasterSpans spans;
    int minX = 0;
    int maxX = 0;
    shape.rasterize(spans, minX, maxX);
    const int minY = shape.getMinMaxY().getItem(0);

    Image8 image;
    if (width > 0 && height > 0 && static_cast<int64_t>(width) * height > 0) {
        image.allocPixels(PixelPos(width, height), Common::MEMORY_ALIGNMENT_16);
        if (image.pixels()) {
            // Only the span ends are drawn below, so the background has to be cleared first.
            std::memset(image.pixels(), 0, image.numPixelsBuffer());
        }
    }
    for (RasterSpans::size_type i = 0; i < spans.size(); ++i) {
        // The shape's origin lands on the image centre: with height 64 and minY -4, the first span
        // goes to row 28.
        const int row = minY + height / 2 + static_cast<int>(i);
        image.at(width / 2 + spans[i].getItem(0), row) = 255;
        image.at(width / 2 + spans[i].getItem(1), row) = 255;
    }

    // Nothing reports a failed write: the outline file is a debugging aid.
    writeGreyPGM(path, image.pixels(), width, height, image.bufferSize().getItem(0));
}

}  // namespace CV
}  // namespace AR
