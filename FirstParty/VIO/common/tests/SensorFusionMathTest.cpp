// Rotation angle in degrees, perpendicular unit vectors and inverted scales.
#include <gtest/gtest.h>

#include <cmath>

#include "AR/Math/SO3.h"
#include "VIO/common/SensorFusionMath.h"
#include "VIOTestSupport.h"
#include "VkTest/LogCapture.h"

namespace {

using AR::Math::Vec3F;

// The axis is multiplied by the angle before exp, so the vector's length is the angle in radians.
// The sign must not survive: a factor of -0.52359878 (pi/6) has to read as 30 about each of the
// four axes. The zero rotation is compared without tolerance, so neither a tiny residue nor NaN
// passes.
TEST(SensorFusionMathTest, DegreesOfRotations) {
    EXPECT_EQ(0.0f, VIO::degrees(AR::Math::SO3<float>::exp(Vec3F(0.0f, 0.0f, 0.0f))));
    const float halfPi = 1.5707963f;
    const Vec3F axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.6f, 0.0f, -0.8f}};
    for (const Vec3F& axis : axes) {
        EXPECT_NEAR(90.0f, VIO::degrees(AR::Math::SO3<float>::exp(axis * halfPi)), 1e-3);
        EXPECT_NEAR(30.0f, VIO::degrees(AR::Math::SO3<float>::exp(axis * -0.52359878f)), 1e-3);
    }
    EXPECT_NEAR(170.0f, VIO::degrees(AR::Math::SO3<float>::exp(Vec3F(0, 0, 1) * 2.9670597f)), 1e-2);
}

TEST(SensorFusionMathTest, MakePerpendicular) {
    VkTest::LogCapture log;
    // In the first two rows w is parallel to v, so no direction is left over and a fallback axis
    // is expected. The other two expect w minus its part along v, normalised: (3, 4, 5) loses (0,
    // 0, 5), and (3, 4, 0) / 5 is (0.6, 0.8, 0).
    const struct {
        Vec3F v, w, expected;
    } cases[] = {
        {{0, 0, 1}, {0, 0, 2}, {1, 0, 0}},
        {{1, 0, 0}, {2, 0, 0}, {0, 1, 0}},
        {{0, 0, 1}, {3, 4, 5}, {0.6f, 0.8f, 0}},
        {{0, 1, 0}, {1, 1, 0}, {1, 0, 0}},
    };
    for (const auto& c : cases) {
        const Vec3F p = VIO::makePerpendicular(c.v, c.w);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(c.expected.getItem(i), p.getItem(i), 1e-6) << i;
    }
    // An arbitrary pair: unit length, perpendicular, in the plane of v and w.
    const Vec3F v = Vec3F(1, 2, 2) / 3.0f;
    const Vec3F w(0.3f, -0.7f, 0.2f);
    const Vec3F p = VIO::makePerpendicular(v, w);
    const double dot =
        double(p.getItem(0)) * v.getItem(0) + double(p.getItem(1)) * v.getItem(1) + double(p.getItem(2)) * v.getItem(2);
    EXPECT_NEAR(0.0, dot, 1e-6);
    EXPECT_NEAR(1.0,
                std::sqrt(double(p.getItem(0)) * p.getItem(0) + double(p.getItem(1)) * p.getItem(1) +
                          double(p.getItem(2)) * p.getItem(2)),
                1e-6);
    // The cross product is normal to the plane of v and w, so a zero dot product with it puts p in
    // that plane.
    const Vec3F cross(v.getItem(1) * w.getItem(2) - v.getItem(2) * w.getItem(1),
                      v.getItem(2) * w.getItem(0) - v.getItem(0) * w.getItem(2),
                      v.getItem(0) * w.getItem(1) - v.getItem(1) * w.getItem(0));
    EXPECT_NEAR(0.0,
                double(cross.getItem(0)) * p.getItem(0) + double(cross.getItem(1)) * p.getItem(1) +
                    double(cross.getItem(2)) * p.getItem(2),
                1e-6);
    EXPECT_EQ(0, log.allAsserts());
}

TEST(SensorFusionMathTest, MakePerpendicularReportsResultsThatAreNotPerpendicularUnitVectors) {
    const char* unit = "AR::Math::fabs(AR::Math::norm(perpendicular) - 1) < 1e-4";
    const char* perpendicular = "AR::Math::dot(v, perpendicular) < 1e-4";
    {
        // v is not a unit vector: the result leans towards it.
        VkTest::LogCapture log;
        // With w - v * dot(v, w) the dot product is -2 and (-3, 1, 0) remains: it can still be
        // normalised, but lies about 1.9 along v.
        VIO::makePerpendicular(Vec3F(-2, 0, 0), Vec3F(1, 1, 0));
        EXPECT_EQ(0, log.asserts(unit));
        EXPECT_EQ(1, log.asserts(perpendicular));
    }
    {
        VkTest::LogCapture log;
        // Comparisons with NaN are false, so both conditions fail.
        VIO::makePerpendicular(Vec3F(std::nanf(""), 0, 0), Vec3F(1, 1, 0));
        EXPECT_EQ(1, log.asserts(unit));
        EXPECT_EQ(1, log.asserts(perpendicular));
    }
}

// Each component s becomes 1 / (1 + s) - 1: 0.25 gives 1 / 1.25 - 1 = -0.2, and -0.5 gives 2 - 1 =
// 1.
TEST(SensorFusionMathTest, InvertScale) {
    const Vec3F k = VIO::invertScale(Vec3F(0.01f, 0.25f, -0.5f));
    EXPECT_NEAR(-0.00990099f, k.getItem(0), 1e-7);
    EXPECT_FLOAT_EQ(-0.2f, k.getItem(1));
    EXPECT_FLOAT_EQ(1.0f, k.getItem(2));
    // (1 + k)(1 + inverted) = 1.
    for (int i = 0; i < 3; ++i) {
        const float original[] = {0.01f, 0.25f, -0.5f};
        EXPECT_NEAR(1.0, (1.0 + original[i]) * (1.0 + k.getItem(i)), 1e-6);
    }
}

}  // namespace
