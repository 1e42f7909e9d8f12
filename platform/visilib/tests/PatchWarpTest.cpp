/*
 * Checks two affine patch samplers, an 8x8 one in 16.16 fixed point and a float one for other
 * patch sizes, against scalar formulas evaluated pixel by pixel. Both map a patch pixel to the
 * given position plus the matrix times its offset from the patch centre, then interpolate
 * bilinearly. The tests expect 0 on success, 1 when the patch does not fit in the source and -1
 * for bad arguments. Output images start with a marker value, which shows whether a refused call
 * or the stride padding was written to.
 */
#include "visilib_warp.h"

#include "SyntheticImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// The fixed-point bilinear sample at a 16.16 position, one pixel at a time: 8-bit
// weights fx, fy; top = tl + ((tr - tl) fx >> 8), bottom likewise, then
// top + ((bottom - top) fy >> 8).
int fixedSample(const TestImage& src, int64_t x, int64_t y) {
    // The upper 16 bits are the pixel index and the next 8 bits the weight; the lowest 8 bits are
    // dropped. Position 5.75 is 376832, which gives xi = 5 and fx = 192.
    const int xi = int(x >> 16), yi = int(y >> 16);
    const int fx = int((x >> 8) & 0xFF), fy = int((y >> 8) & 0xFF);
    const int tl = src.at(xi, yi), tr = src.at(xi + 1, yi), bl = src.at(xi, yi + 1), br = src.at(xi + 1, yi + 1);
    // The shift rounds towards minus infinity. With fx = 192, going from 10 to 20 gives 10 + (1920
    // >> 8) = 17, while going from 20 to 10 gives 20 + (-1920 >> 8) = 12. Exact agreement with the
    // routine needs this rounding at each of the three steps.
    const int top = tl + (((tr - tl) * fx) >> 8);
    const int bottom = bl + (((br - bl) * fx) >> 8);
    return top + (((bottom - top) * fy) >> 8);
}

TEST(TransformAffine8x8, SamplesEveryPixelByTheFixedPointFormula) {
    std::mt19937 rng(7);
    TestImage src(18, 18, 18);
    src.randomize(3);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    int checked = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const double angle = unit(rng) * 3.14159, scale = 1.0 + 0.4 * unit(rng);
        const int32_t m[4] = {int32_t(65536 * scale * std::cos(angle)), int32_t(-65536 * scale * std::sin(angle)),
                              int32_t(65536 * scale * std::sin(angle)), int32_t(65536 * scale * std::cos(angle))};
        // Positions between 6.5 and 10.5 combined with scales from 0.6 to 1.4 push some patches
        // over the border of the 18x18 source, so both outcomes occur.
        const int32_t p[2] = {int32_t(65536 * (8.5 + 2.0 * unit(rng))), int32_t(65536 * (8.5 + 2.0 * unit(rng)))};
        TestImage out(8, 8, 10, 0xCD);
        const int rc = vslTransformAffine8x8u8_v2(src.data(), 18, 18, 18, p, m, out.data(), 10);
        if (rc != 0) {
            EXPECT_EQ(1, rc);
            for (uint8_t v : out.pixels) EXPECT_EQ(0xCD, v) << "untouched on failure";
            continue;
        }
        ++checked;
        for (int i = 0; i < 8; ++i) {
            for (int j = 0; j < 8; ++j) {
                // Patch pixel (4, 4) lands on p itself, and the offsets run from -4 to 3. The sums
                // use 64 bits so that they cannot overflow.
                const int64_t x = int64_t(p[0]) + int64_t(m[0]) * (j - 4) + int64_t(m[1]) * (i - 4);
                const int64_t y = int64_t(p[1]) + int64_t(m[2]) * (j - 4) + int64_t(m[3]) * (i - 4);
                ASSERT_EQ(fixedSample(src, x, y), out.at(j, i)) << trial << ": " << j << "," << i;
            }
            // Column 8 is past the patch width but inside the stride of 10, so it must keep the
            // marker.
            EXPECT_EQ(0xCD, out.at(8, i)) << "stride padding written";
        }
    }
    // Refused trials skip the pixel comparison, so this makes sure that more than half of the 400
    // were really compared.
    EXPECT_GT(checked, 200);
}

TEST(TransformAffine8x8, IdentityCopiesAndCornersBoundTheSource) {
    TestImage src(18, 18, 20);
    src.randomize(11);
    const int32_t identity[4] = {65536, 0, 0, 65536};
    struct Case {
        double x, y;
        int rc;
    };
    // At (9, 9) the patch is source pixels 5 to 12; the right corners reach 16.0
    // from (13, 9) and 17.0 from (14, 9), where the right neighbour would be outside.
    const Case cases[] = {{9.0, 9.0, 0}, {13.0, 9.0, 0}, {14.0, 9.0, 1}, {9.0, 13.0, 0}, {9.0, 14.0, 1},
                          {4.0, 4.0, 0}, {3.99, 9.0, 1}, {9.0, 3.99, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        // Whole positions convert exactly and have zero weights, which turns sampling into a plain
        // copy. 3.99 puts the first column at about -0.01, just outside the source.
        const int32_t p[2] = {int32_t(std::lround(c.x * 65536)), int32_t(std::lround(c.y * 65536))};
        TestImage out(8, 8, 8, 0);
        ASSERT_EQ(c.rc, vslTransformAffine8x8u8_v2(src.data(), 18, 18, 20, p, identity, out.data(), 8));
        if (c.rc != 0) continue;
        const int x0 = int(c.x) - 4, y0 = int(c.y) - 4;
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) EXPECT_EQ(src.at(x0 + j, y0 + i), out.at(j, i));
    }
}

TEST(TransformAffine8x8, RefusesBadArguments) {
    TestImage src(18, 18, 18, 1);
    TestImage out(8, 8, 8, 0);
    const int32_t p[2] = {9 << 16, 9 << 16};
    const int32_t m[4] = {65536, 0, 0, 65536};
    EXPECT_EQ(-1, vslTransformAffine8x8u8_v2(nullptr, 18, 18, 18, p, m, out.data(), 8));
    EXPECT_EQ(-1, vslTransformAffine8x8u8_v2(src.data(), 18, 18, 18, nullptr, m, out.data(), 8));
    EXPECT_EQ(-1, vslTransformAffine8x8u8_v2(src.data(), 18, 18, 18, p, nullptr, out.data(), 8));
    EXPECT_EQ(-1, vslTransformAffine8x8u8_v2(src.data(), 18, 18, 18, p, m, nullptr, 8));
    // A source stride of 17 is shorter than the row of 18 pixels; the next two calls use an output
    // stride below 8 and a source one pixel wide, which has no right neighbour to interpolate
    // with.
    EXPECT_EQ(-1, vslTransformAffine8x8u8_v2(src.data(), 18, 18, 17, p, m, out.data(), 8));
    EXPECT_EQ(-1, vslTransformAffine8x8u8_v2(src.data(), 18, 18, 18, p, m, out.data(), 7));
    EXPECT_EQ(-1, vslTransformAffine8x8u8_v2(src.data(), 1, 18, 18, p, m, out.data(), 8));
    // A far-away position does not wrap around into the source.
    const int32_t far[2] = {INT32_MAX, INT32_MIN};
    // The arguments are well formed, so the answer is 1 and not -1. INT32_MAX is just under
    // 32768.0, and adding the offset of 3 pixels would overflow 32 bits.
    EXPECT_EQ(1, vslTransformAffine8x8u8_v2(src.data(), 18, 18, 18, far, m, out.data(), 8));
}

// The float bilinear sample: (1 - ay) upper + ay lower with upper and lower the
// rows interpolated by ax, rounded half up.
int floatSample(const TestImage& image, float x, float y) {
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const float ax = x - float(x0), ay = y - float(y0);
    const float upper = (1 - ax) * image.at(x0, y0) + ax * image.at(x0 + 1, y0);
    const float lower = (1 - ax) * image.at(x0, y0 + 1) + ax * image.at(x0 + 1, y0 + 1);
    // Adding 0.5 before the floor rounds half up: 10 and 20 at ax = 0.75 give 17.5 and hence 18,
    // where the fixed-point sampler gives 17.
    return int(std::floor((1 - ay) * upper + ay * lower + 0.5f));
}

TEST(TransformAffineFloat, PatchPixelStandsForPositionPlusMatrixTimesOffset) {
    TestImage image(64, 48, 70);
    image.randomize(5);
    struct Case {
        int width, height;
        float px, py, a, b, c, d;
    };
    const Case cases[] = {{8, 8, 20.25f, 17.5f, 1.0f, 0.0f, 0.0f, 1.0f},
                          {16, 16, 30.7f, 24.1f, 0.9f, -0.3f, 0.35f, 1.1f},
                          {9, 7, 12.0f, 10.0f, 1.2f, 0.1f, -0.2f, 0.8f},
                          {26, 26, 32.0f, 24.0f, 0.6f, 0.2f, -0.2f, 0.6f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const float p[2] = {c.px, c.py};
        const float m[4] = {c.a, c.b, c.c, c.d};
        TestImage out(c.width, c.height, c.width + 3, 0xEE);
        ASSERT_EQ(0, vslTransformAffineu8_v2(image.data(), 64, 48, 70, p, m, out.data(), c.width, c.height,
                                             c.width + 3));
        for (int v = 0; v < c.height; ++v) {
            for (int u = 0; u < c.width; ++u) {
                // The integer halves set the centre. A width of 8 runs from -4 to 3, while the 9x7
                // case is symmetric, from -4 to 4 and from -3 to 3.
                const float du = float(u - c.width / 2), dv = float(v - c.height / 2);
                const int expected = floatSample(image, c.px + c.a * du + c.b * dv, c.py + c.c * du + c.d * dv);
                EXPECT_EQ(expected, out.at(u, v)) << u << "," << v;
            }
            for (int u = c.width; u < c.width + 3; ++u) EXPECT_EQ(0xEE, out.at(u, v));
        }
    }
}

TEST(TransformAffineFloat, CornersMustLieInsideTheImage) {
    TestImage image(32, 32, 32, 9);
    const float identity[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    struct Case {
        float x, y;
        int rc;
    };
    // An 8x8 patch reaches from position - 4 to position + 3: x + 3 must stay below 31.
    const Case cases[] = {{4.0f, 4.0f, 0},  {3.99f, 10.0f, 1}, {27.99f, 10.0f, 0}, {28.0f, 10.0f, 1},
                          {10.0f, 28.0f, 1}, {NAN, 10.0f, 1}};
    // At 28 the last column falls on 31.0, whose right neighbour would be column 32 of a 32-wide
    // image, so it is refused even though that neighbour's weight is 0. A NaN position counts as
    // outside, not as a bad argument.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        const float p[2] = {c.x, c.y};
        TestImage out(8, 8, 8, 0xEE);
        EXPECT_EQ(c.rc, vslTransformAffineu8_v2(image.data(), 32, 32, 32, p, identity, out.data(), 8, 8, 8));
        // A constant image interpolates to 9 at whatever fraction, so one value describes the
        // whole patch on success and the marker describes it on refusal.
        for (uint8_t v : out.pixels) EXPECT_EQ(c.rc == 0 ? 9 : 0xEE, v);
    }
    // This position is valid with the identity matrix, so each -1 below comes from the one
    // argument changed: a null source, a source stride of 31, an output stride of 7 or an output
    // width of 0.
    const float p[2] = {10.0f, 10.0f};
    TestImage out(8, 8, 8);
    EXPECT_EQ(-1, vslTransformAffineu8_v2(nullptr, 32, 32, 32, p, identity, out.data(), 8, 8, 8));
    EXPECT_EQ(-1, vslTransformAffineu8_v2(image.data(), 32, 32, 31, p, identity, out.data(), 8, 8, 8));
    EXPECT_EQ(-1, vslTransformAffineu8_v2(image.data(), 32, 32, 32, p, identity, out.data(), 8, 8, 7));
    EXPECT_EQ(-1, vslTransformAffineu8_v2(image.data(), 32, 32, 32, p, identity, out.data(), 0, 8, 8));
}

}  // namespace
