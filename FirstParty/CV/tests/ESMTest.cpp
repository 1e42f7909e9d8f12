#include "AR/CV/Align/ESM.h"

#include "CVTestSupport.h"
#include "visilib_align.h"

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

double texture(double x, double y) {
    return 128.0 + 50.0 * std::sin(0.31 * x + 0.1 * y) + 40.0 * std::cos(0.23 * y - 0.05 * x) +
           20.0 * std::sin(0.07 * x * 1.3 + 0.11 * y);
}

// target(x) = texture(x); image(p) = texture(W^-1(p)) with W(x) = R(x - c) + c + t,
// so that image(W(x)) = target(x).
void makePair(int w, int h, double angle, double tx, double ty, Image8& image, Image8& target) {
    ASSERT_TRUE(image.allocPixels(PixelPos(w, h), AR::Common::MEMORY_ALIGNMENT_16, true));
    ASSERT_TRUE(target.allocPixels(PixelPos(w, h), AR::Common::MEMORY_ALIGNMENT_16, true));
    const double cx = w * 0.5, cy = h * 0.5, c = std::cos(angle), s = std::sin(angle);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            target.at(x, y) = (unsigned char)std::lround(texture(x, y));
            const double px = x - cx - tx, py = y - cy - ty;
            image.at(x, y) = (unsigned char)std::lround(texture(c * px + s * py + cx, -s * px + c * py + cy));
        }
}

double angleOf(const SE2& p) { return std::atan2(p.rotation().getItem(1, 0), p.rotation().getItem(0, 0)); }

}  // namespace

TEST(ESMTest, RecoversKnownMotionOnEvenAndOddSizes) {
    struct Case {
        int w, h;
        double angle, tx, ty;
        bool warns;
    };
    const Case cases[] = {{64, 48, 0.03, 1.5, -0.8, false}, {63, 47, -0.02, -1.0, 1.2, true}};
    for (const Case& c : cases) {
        Image8 image, target;
        makePair(c.w, c.h, c.angle, c.tx, c.ty, image, target);
        CVTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
        ESM::Scratch scratch;
        ESM::Result result;
        SE2 pose;
        ASSERT_TRUE(ESM::findSE2(image, target, pose, scratch, result, SE2(), 30)) << c.w;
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
    s.warpedEdges.resize(24);
    const float m[6] = {0.999f, -0.02f, 0.5f, 0.02f, 0.999f, -0.3f};
    ASSERT_EQ(0, vslTransformAffineClippedu8(image.pixels(), 32, 24, 32, m, s.warped.pixels(), 32, 24, 32,
                                             reinterpret_cast<int32_t*>(&s.warpedEdges[0])));
    AR::Math::Matrix33F H1, H2;
    AR::Math::Vec3F b1, b2;
    for (int i = 0; i < 3; ++i) {
        b1.getItem(i) = b2.getItem(i) = 0;
        for (int j = 0; j < 3; ++j) H1.getItem(i, j) = H2.getItem(i, j) = 0;
    }
    float e1 = 0, e2 = 0;
    const int n1 = ESM::accumulateJacobianSE2_int(s.warped, s.warpedEdges, target, s.dx, s.dy, H1, b1, e1);
    std::vector<uint16_t> r16;
    for (uint32_t i = 0; i < 24; ++i) {
        r16.push_back(uint16_t(s.warpedEdges[i].getItem(0)));
        r16.push_back(uint16_t(s.warpedEdges[i].getItem(1)));
    }
    uint32_t n2 = 0;
    ASSERT_EQ(0, vslJacobianSE2f32(s.warped.pixels(), r16.data(), target.pixels(), s.dx.pixels(), s.dy.pixels(), 32, 24,
                                   32, &H2.getItem(0, 0), &b2.getItem(0), &e2, &n2));
    EXPECT_GT(n1, 300);
    EXPECT_EQ(n1, int(n2));
    EXPECT_NEAR(e1, e2, 1e-3 * e2);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(b1.getItem(i), b2.getItem(i), 1e-3 * (std::fabs(b2.getItem(i)) + 1));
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
    ASSERT_TRUE(ESM::findSE2(a, c, pose, s, r, start, 10));
    EXPECT_FLOAT_EQ(pose.translation().getItem(0), 0.0f);
    EXPECT_FLOAT_EQ(pose.translation().getItem(1), 0.25f);
    EXPECT_EQ(r.error, 0.0f);
    EXPECT_GT(r.numPixels, 0);

    // One iteration: exactly one update from the start.
    Image8 image, target;
    makePair(64, 48, 0.02, 0.6, 0.3, image, target);
    SE2 one;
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
    const SE2 a = SE2::exp(AR::Math::Vector<float, 3>(1.0f, 2.0f, 0.0f));
    EXPECT_EQ(a.translation().getItem(0), 1.0f);
    EXPECT_EQ(a.translation().getItem(1), 2.0f);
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
    const double ox = cx + s * tx - (c * cx - sn * cy), oy = cy + s * ty - (sn * cx + c * cy);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            target.at(x, y) = (unsigned char)std::lround(texture(x, y));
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
        CVTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
        ESM::Scratch scratch;
        ESM::Result result;
        AR::Math::Sim2<float> pose;
        ASSERT_TRUE(ESM::findSim2(image, target, pose, scratch, result, AR::Math::Sim2<float>(), 40));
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
    makeSimPair(32, 24, 1.0, 0.03, 0.4, 0.2, image, target);
    ESM::Scratch s;
    ESM::makeGradients(target, s.dx, s.dy);
    std::vector<unsigned short> ranges;
    for (int y = 0; y < 24; ++y) {
        ranges.push_back(y % 5 == 0 ? 3 : 0);
        ranges.push_back(32);
    }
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
    for (int i = 1; i < 4; ++i) EXPECT_EQ(H1[i * 4], 0.0f);
    // Odd sizes: the integer routine writes nothing.
    H1[0] = 42.0f;
    vslJacobianSim2f32_int(image.pixels(), ranges.data(), target.pixels(), s.dx.pixels(), s.dy.pixels(), 31, 24, 32, H1,
                           b1, &e1, &n1);
    EXPECT_EQ(H1[0], 42.0f);
}
