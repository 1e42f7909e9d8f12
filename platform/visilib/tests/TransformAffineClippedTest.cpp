/*
 * Tests an affine warp that writes 0 for destination pixels whose source point lies outside the
 * image and reports, for each destination row, the half-open column range that lies inside. The
 * warp helper runs the kernel on buffers preset with marker values, bilinear gives the expected
 * pixel, and expectPaddingUntouched looks for writes past the row ends and the range list.
 * Axis-aligned matrices are checked exactly, a rotation within a tolerance, and a matrix with a
 * NaN must give empty rows. Bad arguments must return -1.
 */
#include "visilib_align.h"

#include "SyntheticImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

struct Warp {
    int rc;
    TestImage out;
    std::vector<int32_t> ranges;
};

Warp warp(const TestImage& src, const float m[6], int width, int height, int stride) {
    // Two entries per row plus two spare ones holding -5 to show an overrun. With the 0xAB fill,
    // pixels outside the ranges can read as 0 only if the kernel cleared them.
    Warp w{0, TestImage(width, height, stride, 0xAB), std::vector<int32_t>(2 * static_cast<size_t>(height) + 2, -5)};
    w.rc = vslTransformAffineClippedu8(src.data(), src.width, src.height, src.stride, m, w.out.data(), width, height,
                                       stride, w.ranges.data());
    return w;
}

// Bilinear sample in double precision, rounded to nearest.
int bilinear(const TestImage& src, double u, double v) {
    const int x0 = static_cast<int>(std::floor(u)), y0 = static_cast<int>(std::floor(v));
    // At u = width - 1 exactly, x0 is the last column and its neighbour would lie outside; the
    // clamp keeps the read in range, and its weight is 0.
    const int x1 = std::min(x0 + 1, src.width - 1), y1 = std::min(y0 + 1, src.height - 1);
    const double ax = u - x0, ay = v - y0;
    const double top = (1 - ax) * src.at(x0, y0) + ax * src.at(x1, y0);
    const double bottom = (1 - ax) * src.at(x0, y1) + ax * src.at(x1, y1);
    return static_cast<int>(std::floor((1 - ay) * top + ay * bottom + 0.5));
}

void expectPaddingUntouched(const Warp& w) {
    for (int y = 0; y < w.out.height; ++y)
        for (int x = w.out.width; x < w.out.stride; ++x) EXPECT_EQ(0xAB, w.out.at(x, y)) << "padding written";
    EXPECT_EQ(-5, w.ranges[2 * w.out.height]) << "range list overrun";
}

TEST(TransformAffineClipped, AxisAlignedWarpsGiveExactPixelsAndRanges) {
    TestImage src(13, 9, 16);
    src.randomize(71);
    struct Case {
        float m[6];
        int dstWidth, dstHeight;
        int rowFirst, rowLast;  // destination rows with a non-empty range
        int first, end;         // their half-open column range
    };
    // Source points are valid for u in 0 to 12 and v in 0 to 8. With the shift (2, -1), x + 2 <=
    // 12 gives end 11 and y - 1 >= 0 gives first row 1; doubling gives 2x <= 12, so end 7, and
    // last row 4.
    const Case cases[] = {
        {{1, 0, 0, 0, 1, 0}, 13, 9, 0, 8, 0, 13},          // identity: every column, last one included
        {{1, 0, 2, 0, 1, -1}, 13, 9, 1, 8, 0, 11},         // integer shift
        {{1, 0, 0.5f, 0, 1, 0}, 13, 9, 0, 8, 0, 12},       // half a pixel: the last column falls outside
        {{1, 0, 0.25f, 0, 1, 0.75f}, 13, 9, 0, 7, 0, 12},  // quarters
        {{1, 0, -5, 0, 1, -3}, 20, 16, 3, 11, 5, 18},      // source smaller than the destination
        {{2, 0, 0, 0, 2, 0}, 13, 9, 0, 4, 0, 7},           // zoom out by two
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "m = " << c.m[0] << " " << c.m[1] << " " << c.m[2] << " / " << c.m[3]
                                        << " " << c.m[4] << " " << c.m[5]);
        const Warp w = warp(src, c.m, c.dstWidth, c.dstHeight, c.dstWidth + 3);
        ASSERT_EQ(0, w.rc);
        for (int y = 0; y < c.dstHeight; ++y) {
            const bool rowInside = y >= c.rowFirst && y <= c.rowLast;
            EXPECT_EQ(rowInside ? c.first : 0, w.ranges[2 * y]) << "row " << y;
            EXPECT_EQ(rowInside ? c.end : 0, w.ranges[2 * y + 1]) << "row " << y;
            for (int x = 0; x < c.dstWidth; ++x) {
                const bool inside = rowInside && x >= c.first && x < c.end;
                const double u = double(c.m[0]) * x + double(c.m[1]) * y + c.m[2];
                const double v = double(c.m[3]) * x + double(c.m[4]) * y + c.m[5];
                // The shifts are whole numbers, halves or quarters, which float holds exactly, so
                // equality can be asked for.
                EXPECT_EQ(inside ? bilinear(src, u, v) : 0, w.out.at(x, y)) << x << "," << y;
            }
        }
        expectPaddingUntouched(w);
    }
}

TEST(TransformAffineClipped, RotatedWarpStaysInsideItsRanges) {
    TestImage src(24, 20, 24);
    src.randomize(72);
    const double angle = 0.35, scale = 0.9, cx = 12, cy = 10;
    const double a = scale * std::cos(angle), b = -scale * std::sin(angle);
    const double c = scale * std::sin(angle), d = scale * std::cos(angle);
    // Rotates and scales about (12, 10) and moves that point to (15.3, 8.3), so part of the
    // destination falls outside the source.
    const float m[6] = {float(a), float(b), float(cx + 3.3 - a * cx - b * cy),
                        float(c), float(d), float(cy - 1.7 - c * cx - d * cy)};
    const Warp w = warp(src, m, 24, 20, 27);
    ASSERT_EQ(0, w.rc);
    int clippedRows = 0;
    for (int y = 0; y < 20; ++y) {
        const int first = w.ranges[2 * y], end = w.ranges[2 * y + 1];
        ASSERT_LE(0, first);
        ASSERT_LE(first, end);
        ASSERT_LE(end, 24);
        if (end > first && end - first < 24) ++clippedRows;
        for (int x = 0; x < 24; ++x) {
            const double u = m[0] * double(x) + m[1] * double(y) + m[2];
            const double v = m[3] * double(x) + m[4] * double(y) + m[5];
            const double eps = 1e-3;
            // Points within eps of the image edge are left unjudged, because rounding may put them
            // on either side.
            const bool clearlyInside = u > eps && u < 23 - eps && v > eps && v < 19 - eps;
            const bool clearlyOutside = u < -eps || u > 23 + eps || v < -eps || v > 19 + eps;
            const bool inRange = x >= first && x < end;
            if (clearlyInside) {
                EXPECT_TRUE(inRange) << x << "," << y;
                EXPECT_NEAR(bilinear(src, u, v), w.out.at(x, y), 1) << x << "," << y;
            }
            if (clearlyOutside) {
                EXPECT_FALSE(inRange) << x << "," << y;
            }
            if (!inRange) {
                EXPECT_EQ(0, w.out.at(x, y));
            }
        }
    }
    // Without partly covered rows the clipping would hardly be tested.
    EXPECT_GT(clippedRows, 5);
    expectPaddingUntouched(w);
}

TEST(TransformAffineClipped, NotANumberMatrixGivesEmptyRanges) {
    TestImage src(8, 8, 8, 50);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The NaN sits in the x offset, so every u is NaN and no pixel can count as inside; the call
    // still succeeds and clears its output.
    const float m[6] = {1, 0, nan, 0, 1, 0};
    const Warp w = warp(src, m, 8, 8, 8);
    ASSERT_EQ(0, w.rc);
    for (int y = 0; y < 8; ++y) {
        EXPECT_EQ(0, w.ranges[2 * y]);
        EXPECT_EQ(0, w.ranges[2 * y + 1]);
        for (int x = 0; x < 8; ++x) EXPECT_EQ(0, w.out.at(x, y));
    }
}

TEST(TransformAffineClipped, RefusesBadArguments) {
    TestImage src(8, 8, 8, 50);
    TestImage dst(8, 8, 8);
    std::vector<int32_t> ranges(16);
    const float m[6] = {1, 0, 0, 0, 1, 0};
    // Each call spoils one argument: the four pointers in turn, either stride one short of the
    // width, and a zero destination width.
    EXPECT_EQ(-1, vslTransformAffineClippedu8(nullptr, 8, 8, 8, m, dst.data(), 8, 8, 8, ranges.data()));
    EXPECT_EQ(-1, vslTransformAffineClippedu8(src.data(), 8, 8, 8, nullptr, dst.data(), 8, 8, 8, ranges.data()));
    EXPECT_EQ(-1, vslTransformAffineClippedu8(src.data(), 8, 8, 8, m, nullptr, 8, 8, 8, ranges.data()));
    EXPECT_EQ(-1, vslTransformAffineClippedu8(src.data(), 8, 8, 8, m, dst.data(), 8, 8, 8, nullptr));
    EXPECT_EQ(-1, vslTransformAffineClippedu8(src.data(), 8, 8, 7, m, dst.data(), 8, 8, 8, ranges.data()));
    EXPECT_EQ(-1, vslTransformAffineClippedu8(src.data(), 8, 8, 8, m, dst.data(), 8, 8, 7, ranges.data()));
    EXPECT_EQ(-1, vslTransformAffineClippedu8(src.data(), 8, 8, 8, m, dst.data(), 0, 8, 8, ranges.data()));
}

}  // namespace
