/*
 * Checks an image aligner against motions that are known in advance. An analytic texture is
 * sampled once on the pixel grid as the target and once through an inverse warp as the image, so
 * the pose the solver should return is exactly the one used to build the pair. Other tests run the
 * Jacobian routines side by side on the same input and compare their sums, or look into the
 * scratch object after a solve to see which warp was used and how its buffers were sized.
 * Gradients must be made from the target before a Jacobian routine is called directly.
 */
#include "AR/CV/Align/ESM.h"

#include "visilib_align.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using AR::CV::ESM;
using AR::CV::vslJacobianSim2f32;
using AR::CV::vslJacobianSim2f32_int;
using AR::CV::Image8;
using AR::CV::PixelPos;
using SE2 = AR::Math::SE2<float>;

namespace {

// Defined for every real coordinate, so warped samples that fall outside the image need no border
// rule. The amplitudes add up to 110, which keeps values within 18 to 238 and lets the callers
// round to unsigned char without wrapping.
double texture(double x, double y) {
    return 128.0 + 50.0 * std::sin(0.31 * x + 0.1 * y) + 40.0 * std::cos(0.23 * y - 0.05 * x) +
           20.0 * std::sin(0.07 * x * 1.3 + 0.11 * y);
}

// target(x) = texture(x); image(p) = texture(W^-1(p)) with W(x) = R(x - c) + c + t,
// so that image(W(x)) = target(x).
void makePair(int w, int h, double angle, double tx, double ty, Image8& image, Image8& target) {
    // ASSERT_TRUE leaves the function with a plain return, so a helper that uses it has to return
    // void and hand its images back through references.
    ASSERT_TRUE(image.allocPixels(PixelPos(w, h), AR::Common::MEMORY_ALIGNMENT_16, true));
    ASSERT_TRUE(target.allocPixels(PixelPos(w, h), AR::Common::MEMORY_ALIGNMENT_16, true));
    const double cx = w * 0.5, cy = h * 0.5, c = std::cos(angle), s = std::sin(angle);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            target.at(x, y) = (unsigned char)std::lround(texture(x, y));
            // Inverse warp: take off centre and translation, rotate by the transpose of R, then
            // add the centre back. With angle 0 and tx = 1.5, image(10, y) is texture(8.5, y), so
            // the content moves right by 1.5 and the expected pose is +1.5.
            const double px = x - cx - tx, py = y - cy - ty;
            image.at(x, y) = (unsigned char)std::lround(texture(c * px + s * py + cx, -s * px + c * py + cy));
        }
}

// The first column of the rotation is (cos, sin), so atan2 gives a signed angle in radians.
double angleOf(const SE2& p) { return std::atan2(p.rotation().getItem(1, 0), p.rotation().getItem(0, 0)); }

}  // namespace

TEST(ESMTest, RecoversKnownMotionOnEvenAndOddSizes) {
    struct Case {
        int w, h;
        double angle, tx, ty;
        bool warns;
    };
    // The even case must stay silent and the odd one must warn once, yet both have to meet the
    // same accuracy bounds, so the slower path is held to the same result.
    const Case cases[] = {{64, 48, 0.03, 1.5, -0.8, false}, {63, 47, -0.02, -1.0, 1.2, true}};
    for (const Case& c : cases) {
        Image8 image, target;
        makePair(c.w, c.h, c.angle, c.tx, c.ty, image, target);
        // Must exist before the solve to see its message, and is created anew for each case so
        // that the count covers one call.
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
        ESM::Scratch scratch;
        ESM::Result result;
        SE2 pose;
        ASSERT_TRUE(ESM::findSE2(image, target, pose, scratch, result, SE2(), 30)) << c.w;
        // At the corners of the 64 x 48 case, 40 pixels from the centre, 3e-3 rad is a shift of
        // about 0.12 pixel, close to the 0.1 pixel allowed for the translation.
        EXPECT_NEAR(angleOf(pose), c.angle, 3e-3) << c.w;
        EXPECT_NEAR(pose.translation().getItem(0), c.tx, 0.1) << c.w;
        EXPECT_NEAR(pose.translation().getItem(1), c.ty, 0.1) << c.w;
        EXPECT_GT(result.numPixels, 1000);
        EXPECT_LT(result.error, 3.0f / 255.0f);
        const std::string warning = "ESM::findSE2(): PERFORMANCE WARNING - Target image has odd size " +
                                    std::to_string(c.w) + "x" + std::to_string(c.h) +
                                    " - need to fall back to slower implementation";
        EXPECT_EQ(log.count(warning), c.warns ? 1 : 0);
    }
}

TEST(ESMTest, PortableAndPlatformJacobiansAgree) {
    Image8 image, target;
    makePair(32, 24, 0.05, 0.7, -0.4, image, target);
    ESM::Scratch s;
    ESM::makeGradients(target, s.dx, s.dy);
    ASSERT_TRUE(s.warped.allocPixels(PixelPos(32, 24), AR::Common::MEMORY_ALIGNMENT_16, true));
    // The platform warp writes two int32 values per row, first and end column, through a raw
    // pointer. All 24 entries must exist beforehand, and the cast relies on each element being
    // just those two packed integers.
    s.warpedEdges.resize(24);
    // Row-major 2 x 3 affine matrix with the translation in the third column: x' = 0.999 x - 0.02
    // y + 0.5.
    const float m[6] = {0.999f, -0.02f, 0.5f, 0.02f, 0.999f, -0.3f};
    ASSERT_EQ(0, vslTransformAffineClippedu8(image.pixels(), 32, 24, 32, m, s.warped.pixels(), 32, 24, 32,
                                             reinterpret_cast<int32_t*>(&s.warpedEdges[0])));
    AR::Math::Matrix33F H1, H2;
    AR::Math::Vec3F b1, b2;
    // Both systems start at zero, so neither sum can carry a leftover and the check for zeros
    // below the diagonal of H1 has a defined starting value.
    for (int i = 0; i < 3; ++i) {
        b1.getItem(i) = b2.getItem(i) = 0;
        for (int j = 0; j < 3; ++j) H1.getItem(i, j) = H2.getItem(i, j) = 0;
    }
    float e1 = 0, e2 = 0;
    const int n1 = ESM::accumulateJacobianSE2_int(s.warped, s.warpedEdges, target, s.dx, s.dy, H1, b1, e1);
    // The platform Jacobian takes the same row ranges as a flat 16-bit array, start then end for
    // each row. Columns here never exceed 32, so the narrowing loses nothing.
    std::vector<uint16_t> r16;
    for (uint32_t i = 0; i < 24; ++i) {
        r16.push_back(uint16_t(s.warpedEdges[i].getItem(0)));
        r16.push_back(uint16_t(s.warpedEdges[i].getItem(1)));
    }
    uint32_t n2 = 0;
    ASSERT_EQ(0, vslJacobianSE2f32(s.warped.pixels(), r16.data(), target.pixels(), s.dx.pixels(), s.dy.pixels(), 32, 24,
                                   32, &H2.getItem(0, 0), &b2.getItem(0), &e2, &n2));
    // Guards against two empty sums agreeing: without its border the 32 x 24 image has 30 * 22 =
    // 660 pixels, and more than 300 must have contributed.
    EXPECT_GT(n1, 300);
    EXPECT_EQ(n1, int(n2));
    EXPECT_NEAR(e1, e2, 1e-3 * e2);
    for (int i = 0; i < 3; ++i) {
        // The tolerance is relative, with 1 added so that an entry near zero still has an absolute
        // slack of 1e-3.
        EXPECT_NEAR(b1.getItem(i), b2.getItem(i), 1e-3 * (std::fabs(b2.getItem(i)) + 1));
        // Only the diagonal and the entries above it are compared. The normal matrix is symmetric,
        // and the portable routine leaves the lower part at zero.
        for (int j = i; j < 3; ++j)
            EXPECT_NEAR(H1.getItem(i, j), H2.getItem(i, j), 1e-3 * (std::fabs(H2.getItem(i, j)) + 1));
        for (int j = 0; j < i; ++j) EXPECT_EQ(H1.getItem(i, j), 0.0f);
    }
}

TEST(ESMTest, GradientsHaveZeroBorderAndCentralDifferences) {
    Image8 img;
    ASSERT_TRUE(img.allocPixels(PixelPos(5, 4), AR::Common::MEMORY_ALIGNMENT_16, true));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) img.at(x, y) = (unsigned char)(x * x + 10 * y);
    ESM::GradientImage dx, dy;
    ESM::makeGradients(img, dx, dy);
    ASSERT_EQ(dx.size(), PixelPos(5, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            const bool border = x == 0 || y == 0 || x == 4 || y == 3;
            // The difference is not halved: at x = 2 it is 9 - 1 = 8, and in y it is 2 * 10 = 20.
            // Code that uses these gradients has to allow for that factor of two.
            EXPECT_EQ(dx.at(x, y), border ? 0 : (x + 1) * (x + 1) - (x - 1) * (x - 1));
            EXPECT_EQ(dy.at(x, y), border ? 0 : 20);
        }
}

TEST(ESMTest, EdgeCases) {
    Image8 a, b;
    ASSERT_TRUE(a.allocPixels(PixelPos(16, 16), AR::Common::MEMORY_ALIGNMENT_16, true));
    ASSERT_TRUE(b.allocPixels(PixelPos(16, 14), AR::Common::MEMORY_ALIGNMENT_16, true));
    ESM::Scratch s;
    ESM::Result r;
    SE2 pose;
    // Marker values. After the call is refused because the heights 16 and 14 differ, the pose must
    // still hold 5 while the result must have been reset, not left at 7 pixels.
    pose.translation().getItem(0) = 5.0f;
    r.numPixels = 7;
    EXPECT_FALSE(ESM::findSE2(a, b, pose, s, r, SE2(), 10));
    EXPECT_EQ(r.error, 1e9f);
    EXPECT_EQ(r.numPixels, 0);
    EXPECT_EQ(pose.translation().getItem(0), 5.0f);

    // Flat images: singular normal equations leave the start pose.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) a.at(x, y) = 90;
    Image8 c;
    ASSERT_TRUE(c.allocPixels(PixelPos(16, 16), AR::Common::MEMORY_ALIGNMENT_16, true));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) c.at(x, y) = 90;
    SE2 start;
    start.translation().getItem(1) = 0.25f;
    // The pose still holds x = 5 from the refused call, so reading 0 and 0.25 afterwards shows
    // that it was replaced by the start pose. A solve that cannot make a step still returns true,
    // with zero error over the overlapping pixels.
    ASSERT_TRUE(ESM::findSE2(a, c, pose, s, r, start, 10));
    EXPECT_FLOAT_EQ(pose.translation().getItem(0), 0.0f);
    EXPECT_FLOAT_EQ(pose.translation().getItem(1), 0.25f);
    EXPECT_EQ(r.error, 0.0f);
    EXPECT_GT(r.numPixels, 0);

    // One iteration: exactly one update from the start.
    Image8 image, target;
    makePair(64, 48, 0.02, 0.6, 0.3, image, target);
    SE2 one;
    // The true shift is 0.6. One step must already cover more than 0.2 of it, and must differ from
    // the ten-step result, which shows that the last argument really limits the iterations.
    ASSERT_TRUE(ESM::findSE2(image, target, one, s, r, SE2(), 1));
    SE2 ten;
    ASSERT_TRUE(ESM::findSE2(image, target, ten, s, r, SE2(), 10));
    EXPECT_GT(one.translation().getItem(0), 0.2f);
    EXPECT_EQ(ESM::Result().error, 1e9f);
    EXPECT_GT(std::fabs(one.translation().getItem(0) - ten.translation().getItem(0)), 1e-4f)
        << one.translation().getItem(0) << " " << ten.translation().getItem(0) << " " << r.numPixels;
    EXPECT_NEAR(ten.translation().getItem(0), 0.6f, 0.1f);
}

TEST(ESMTest, Se2ExpPureTranslationAndSmallAngle) {
    // The vector holds the translation first and the angle last. At angle 0 the usual sin(a)/a
    // factors are 0/0, so this case needs its own handling, and the result is expected to be
    // exact.
    const SE2 a = SE2::exp(AR::Math::Vector<float, 3>(1.0f, 2.0f, 0.0f));
    EXPECT_EQ(a.translation().getItem(0), 1.0f);
    EXPECT_EQ(a.translation().getItem(1), 2.0f);
    // With angle a the translation becomes about (x - a*y/2, y + a*x/2), here (0.999, 2.0005),
    // which is within the 2e-3 allowed.
    const SE2 b = SE2::exp(AR::Math::Vector<float, 3>(1.0f, 2.0f, 1e-3f));
    EXPECT_NEAR(b.translation().getItem(0), 1.0f, 2e-3f);
    EXPECT_NEAR(b.translation().getItem(1), 2.0f, 2e-3f);
}

namespace {

// image(p) = texture(W^-1 p) with W(x) = s R x + (c + s t - R c).
void makeSimPair(int w, int h, double s, double angle, double tx, double ty, Image8& image, Image8& target) {
    ASSERT_TRUE(image.allocPixels(PixelPos(w, h), AR::Common::MEMORY_ALIGNMENT_16, true));
    ASSERT_TRUE(target.allocPixels(PixelPos(w, h), AR::Common::MEMORY_ALIGNMENT_16, true));
    const double cx = w * 0.5, cy = h * 0.5, c = std::cos(angle), sn = std::sin(angle);
    // The scale multiplies R x and t but not R c, so the centre maps to c + s t + (s - 1) R c. For
    // s = 1 this is the same warp as in makePair. The translations expected from findSim2 depend
    // on this form.
    const double ox = cx + s * tx - (c * cx - sn * cy), oy = cy + s * ty - (sn * cx + c * cy);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            target.at(x, y) = (unsigned char)std::lround(texture(x, y));
            // Undoes the offset and the scale first, then the rotation. The centre is already part
            // of ox and oy, so nothing is added back as in makePair.
            const double px = (x - ox) / s, py = (y - oy) / s;
            image.at(x, y) = (unsigned char)std::lround(texture(c * px + sn * py, -sn * px + c * py));
        }
}

}  // namespace

TEST(ESMTest, Sim2RecoversScaleRotationTranslation) {
    struct Case {
        int w, h;
        bool warns;
    };
    for (const Case& c : {Case{64, 48, false}, Case{63, 47, true}}) {
        Image8 image, target;
        makeSimPair(c.w, c.h, 1.03, 0.02, 0.5, -0.3, image, target);
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
        ESM::Scratch scratch;
        ESM::Result result;
        AR::Math::Sim2<float> pose;
        ASSERT_TRUE(ESM::findSim2(image, target, pose, scratch, result, AR::Math::Sim2<float>(), 40));
        // The identity start is 0.03 away from the true scale, ten times the tolerance, so a
        // solver that never updated the scale would fail here.
        EXPECT_NEAR(pose.scale(), 1.03f, 3e-3) << c.w;
        EXPECT_NEAR(std::atan2(pose.rotation().getItem(1, 0), pose.rotation().getItem(0, 0)), 0.02, 3e-3) << c.w;
        EXPECT_NEAR(pose.translation().getItem(0), 0.5f, 0.1f) << c.w;
        EXPECT_NEAR(pose.translation().getItem(1), -0.3f, 0.1f) << c.w;
        EXPECT_GT(result.numPixels, 1000);
        const std::string warning = "ESM::findSim2(): PERFORMANCE WARNING - Target image has odd size " +
                                    std::to_string(c.w) + "x" + std::to_string(c.h) +
                                    " - need to fall back to slower implementation";
        EXPECT_EQ(log.count(warning), c.warns ? 1 : 0);
    }
}

TEST(ESMTest, Sim2IntegerAndFloatJacobiansAgree) {
    Image8 image, target;
    // The image is passed below as if it were already warped. Only the agreement of the two
    // routines matters, so no warp is needed.
    makeSimPair(32, 24, 1.0, 0.03, 0.4, 0.2, image, target);
    ESM::Scratch s;
    ESM::makeGradients(target, s.dx, s.dy);
    std::vector<unsigned short> ranges;
    for (int y = 0; y < 24; ++y) {
        // Rows 0, 5, 10, 15 and 20 start at column 3, so a range that does not begin at the image
        // edge is covered too. The end column is exclusive: 32 is the full width.
        ranges.push_back(y % 5 == 0 ? 3 : 0);
        ranges.push_back(32);
    }
    // H and b are left unset because the routines overwrite them. The count n1 starts at 5 to show
    // that it is treated differently.
    float H1[16], b1[4], e1 = 0, H2[16], b2[4], e2 = 0;
    unsigned int n1 = 5, n2 = 0;
    vslJacobianSim2f32_int(image.pixels(), ranges.data(), target.pixels(), s.dx.pixels(), s.dy.pixels(), 32, 24, 32, H1,
                           b1, &e1, &n1);
    vslJacobianSim2f32(image.pixels(), ranges.data(), target.pixels(), s.dx.pixels(), s.dy.pixels(), 32, 24, 32, H2, b2,
                       &e2, &n2);
    EXPECT_EQ(n1, n2 + 5);  // the integer routine adds to count
    EXPECT_NEAR(e1, e2, 1e-3 * e2);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(H1[i], H2[i], 1e-3 * (std::fabs(H2[i]) + 1e-3)) << i;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(b1[i], b2[i], 1e-3 * (std::fabs(b2[i]) + 1e-3)) << i;
    // Entries 4, 8 and 12 are the first column below the diagonal of the row-major 4 x 4 matrix.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(H1[i * 4], 0.0f);
    // Odd sizes: the integer routine writes nothing.
    H1[0] = 42.0f;
    vslJacobianSim2f32_int(image.pixels(), ranges.data(), target.pixels(), s.dx.pixels(), s.dy.pixels(), 31, 24, 32, H1,
                           b1, &e1, &n1);
    EXPECT_EQ(H1[0], 42.0f);
}

TEST(ESMTest, TargetWithTallerBufferReadsOnlyItsRows) {
    // A 64 x 48 target inside a 64 x 64 buffer: the warped image and the
    // gradients take the buffer's shape, the row ranges only the visible rows.
    Image8 image, plain;
    makePair(64, 48, 0.02, 0.8, -0.5, image, plain);
    Image8 target;
    ASSERT_TRUE(target.allocPixels(PixelPos(64, 48), PixelPos(64, 64), AR::Common::MEMORY_ALIGNMENT_16));
    ASSERT_EQ(target.bufferSize(), PixelPos(64, 64));
    // Copied pixel by pixel because the two buffers differ in height. Rows 48 to 63 are not filled
    // here and must not affect the solve.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) target.at(x, y) = plain.at(x, y);
    ESM::Scratch scratch;
    ESM::Result result;
    SE2 pose;
    ASSERT_TRUE(ESM::findSE2(image, target, pose, scratch, result, SE2(), 30));
    EXPECT_GT(result.numPixels, 1000);
    EXPECT_NEAR(pose.translation().getItem(0), 0.8f, 0.1f);
    EXPECT_NEAR(pose.translation().getItem(1), -0.5f, 0.1f);
}

TEST(ESMTest, WarpRotationIsOrthonormalisedAfterEachProduct) {
    // A start rotation 1.1 I: one step gives 0.98450, a second 0.99964. The
    // warped image of a single iteration shows which scale was used.
    const int w = 64, h = 48;
    Image8 image, target;
    ASSERT_TRUE(image.allocPixels(PixelPos(w, h), AR::Common::MEMORY_ALIGNMENT_16, true));
    ASSERT_TRUE(target.allocPixels(PixelPos(w, h), AR::Common::MEMORY_ALIGNMENT_16, true));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A ramp of 4 levels per pixel, at most 252, turns a scale difference into a
            // brightness difference. At x = 0 the two candidate scales sample about 0.48 pixel
            // apart, or roughly 2 levels, enough to tell them apart after rounding.
            image.at(x, y) = (unsigned char)(4 * x);
            target.at(x, y) = (unsigned char)std::lround(texture(x, y));
        }
    const float r0 = 1.1f;
    // Each step is R - 0.5 (R R^T - I) R, which for a multiple of the identity reduces to this
    // scalar form. It is kept in float because the warped bytes are later compared for equality.
    const float r1 = r0 - 0.5f * (r0 * r0 - 1.0f) * r0;
    const float r2 = r1 - 0.5f * (r1 * r1 - 1.0f) * r1;
    SE2 start(AR::Math::Matrix<float, 2, 2>(r0, 0.0f, 0.0f, r0), AR::Math::Vector<float, 2>(0.0f, 0.0f));
    ESM::Scratch scratch;
    ESM::Result result;
    SE2 pose;
    // With a single iteration the scratch still holds the image warped with the start pose. A
    // further iteration would replace it with one warped by an updated pose.
    ASSERT_TRUE(ESM::findSE2(image, target, pose, scratch, result, start, 1));
    const float cx = w * 0.5f, cy = h * 0.5f;
    // Scales about the image centre: the offset 32 - r2 * 32 is about 0.011, so that x = 32 maps
    // to itself.
    const float m[6] = {r2, 0.0f, cx - r2 * cx, 0.0f, r2, cy - r2 * cy};
    std::vector<unsigned char> expected(size_t(w * h));
    std::vector<int32_t> ranges(size_t(2 * h));
    ASSERT_EQ(0, vslTransformAffineClippedu8(image.pixels(), w, h, w, m, expected.data(), w, h, w, ranges.data()));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(scratch.warped.at(x, y), expected[size_t(y * w + x)]) << x << "," << y;
}

TEST(ESMTest, Sim2IntegerJacobianOnWideImageWithStrongGradients) {
    // x_c up to 1024 and |g| up to 510: j_s^2 leaves the 32-bit range. The
    // gradient-only sums stay inside it and must equal the float routine's.
    const unsigned w = 2048, h = 4;
    std::vector<unsigned char> warped(w * h), target(w * h, 0);
    std::vector<short> dx(w * h), dy(w * h, 0);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            // The pattern 0, 0, 255, 255 has a central difference of +255 or -255 at each inner
            // column. Together with dx it gives 510 at x = 1 and 0 at x = 2, so the extreme value
            // does occur.
            warped[y * w + x] = (x / 2) % 2 ? 255 : 0;
            dx[y * w + x] = short(x % 2 ? 255 : -255);
        }
    std::vector<unsigned short> ranges;
    for (unsigned y = 0; y < h; ++y) {
        ranges.push_back(0);
        ranges.push_back((unsigned short)w);
    }
    float H1[16], b1[4], e1 = 0, H2[16], b2[4], e2 = 0;
    unsigned int n1 = 0, n2 = 0;
    vslJacobianSim2f32_int(warped.data(), ranges.data(), target.data(), dx.data(), dy.data(), w, h, w, H1, b1, &e1, &n1);
    vslJacobianSim2f32(warped.data(), ranges.data(), target.data(), dx.data(), dy.data(), w, h, w, H2, b2, &e2, &n2);
    // The outer rows and columns are skipped, which leaves 2 rows of 2046 pixels, 4092 in all.
    // Even with 510 squared at each of them the sum is about 1.06e9, below 2^31.
    EXPECT_EQ(n1, 2u * (w - 2));
    EXPECT_EQ(n1, n2);
    EXPECT_NEAR(H1[0], H2[0], 1e-4 * H2[0]);
    EXPECT_NEAR(e1, e2, 1e-4 * e2);
}

TEST(ESMTest, ScratchReusedForSmallerTarget) {
    // The warped image left by a larger target must take the new target's row
    // pitch, which the platform routines share between all images.
    Image8 bigImage, bigTarget;
    makePair(96, 80, 0.0, 0.5, 0.5, bigImage, bigTarget);
    Image8 image, target;
    makePair(64, 48, 0.02, 0.8, -0.5, image, target);
    ESM::Scratch scratch;
    ESM::Result result;
    SE2 pose;
    // Few iterations are enough, as this solve only has to leave the scratch sized for 96 x 80.
    ASSERT_TRUE(ESM::findSE2(bigImage, bigTarget, pose, scratch, result, SE2(), 5));
    ASSERT_TRUE(ESM::findSE2(image, target, pose, scratch, result, SE2(), 30));
    EXPECT_EQ(scratch.warped.bufferSize(), target.bufferSize());
    EXPECT_NEAR(angleOf(pose), 0.02, 3e-3);
    EXPECT_NEAR(pose.translation().getItem(0), 0.8f, 0.1f);
    EXPECT_NEAR(pose.translation().getItem(1), -0.5f, 0.1f);
    EXPECT_LT(result.error, 3.0f / 255.0f);

    AR::Math::Sim2<float> sim;
    // The scratch has the small shape again by now, so the large pair is run once more to put
    // findSim2 through the same change of size.
    ASSERT_TRUE(ESM::findSim2(bigImage, bigTarget, sim, scratch, result, AR::Math::Sim2<float>(), 5));
    ASSERT_TRUE(ESM::findSim2(image, target, sim, scratch, result, AR::Math::Sim2<float>(), 40));
    EXPECT_EQ(scratch.warped.bufferSize(), target.bufferSize());
    EXPECT_NEAR(sim.translation().getItem(0), 0.8f, 0.1f);
    EXPECT_NEAR(sim.translation().getItem(1), -0.5f, 0.1f);
    // makePair applies no scaling, so the extra degree of freedom has to settle at 1.
    EXPECT_NEAR(sim.scale(), 1.0f, 3e-3f);

    // Empty images after a used scratch: no warped pixels, both fail.
    Image8 empty1, empty2;
    // Both images are empty and so equal in size, which makes this a different case from the
    // mismatch in EdgeCases. The result still holds the values of a successful solve and must be
    // reset.
    EXPECT_FALSE(ESM::findSE2(empty1, empty2, pose, scratch, result, SE2(), 10));
    EXPECT_FALSE(ESM::findSim2(empty1, empty2, sim, scratch, result, AR::Math::Sim2<float>(), 10));
    EXPECT_EQ(result.error, 1e9f);
    EXPECT_EQ(result.numPixels, 0);
}
