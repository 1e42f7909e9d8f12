/*
 * Checks how Camera maps distorted points back to ideal ones, comparing the results with
 * bisection, closed formulas or a hand-written iteration. The quality setting fixes the iteration
 * limits and the convergence band, and set() prepares a table of scale factors for models that
 * have one. Entry 0 of that table doubles as a flag: 0 means it is present and -1 that it is
 * absent, and several tests write -1 to make undistort start without it. undistort2 handles a pair
 * of points, where the second can start from the result of the first.
 */
#include "AR/CV/Camera.h"

#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using AR::CV::Camera;
using AR::Math::Vec2F;
using AR::Math::Vec8F;
using VkTest::LogCapture;

namespace {

// The coefficients and the fisheye flag select the distortion model. With these intrinsics each
// image corner lies at (0.8, 0.6) up to sign, a radius of 1.0.
Camera<float> makeCamera(const Vec8F& d, bool fishEye = false) {
    Camera<float> camera;
    camera.set(Vec2F(640, 480), Vec2F(400, 400), Vec2F(320, 240), d, fishEye);
    return camera;
}

float length(const Vec2F& v) { return std::sqrt(v.getItem(0) * v.getItem(0) + v.getItem(1) * v.getItem(1)); }

// The ideal radius of a distorted radius for the model-2 polynomial, by bisection.
double invertRadial2(double d0, double d1, double rd) {
    double lo = 0;
    double hi = 2 * rd + 1;
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        const double m2 = mid * mid;
        if (mid * (1 + d0 * m2 + d1 * m2 * m2) < rd) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return 0.5 * (lo + hi);
}

}  // namespace

TEST(Undistortion, QualitySelectsLimitAndBand) {
    struct Case {
        uint8_t quality;
        uint32_t iterations;
        uint32_t secondPoint;
        float ratioMin;
        float ratioMax;
    };
    // Levels 3 and 4 share a band and differ only in their step limits. The unknown values 5 and
    // 200 get the settings of level 0, yet undistortionQuality still reports the number passed in.
    const Case cases[] = {
        {0, 5, 2, 0.9995f, 1.0005f},         {1, 10, 3, 0.9998f, 1.0002f},       {2, 15, 4, 0.99995f, 1.00005f},
        {3, 25, 6, 0.999995f, 1.000005f},    {4, 100, 20, 0.999995f, 1.000005f}, {5, 5, 2, 0.9995f, 1.0005f},
        {200, 5, 2, 0.9995f, 1.0005f},
    };
    for (const Case& c : cases) {
        Camera<float> camera;
        camera.setUndistortionQuality(c.quality);
        EXPECT_EQ(camera.undistortionQuality, c.quality);
        EXPECT_EQ(camera.undistMaxIterations, c.iterations) << int(c.quality);
        EXPECT_EQ(camera.undistSecondPointIterations, c.secondPoint) << int(c.quality);
        EXPECT_EQ(camera.undistRatioMin, c.ratioMin) << int(c.quality);
        EXPECT_EQ(camera.undistRatioMax, c.ratioMax) << int(c.quality);
    }
}

TEST(Undistortion, TableIsBuiltAtMediumQualityAndTheQualityRestored) {
    Camera<float> camera;
    // The quality has to be set before set(), because the table is built there. The checks below
    // then show that building it leaves the chosen limits in place.
    camera.setUndistortionQuality(AR::CV::UNDISTORTION_QUALITY_HIGH);
    camera.set(Vec2F(640, 480), Vec2F(400, 400), Vec2F(320, 240), Vec8F(-0.2f, 0.04f, 0, 0, 0, 0, 0, 0), false);
    EXPECT_EQ(camera.undistLUT[0], 0.0f);
    EXPECT_EQ(camera.undistortionQuality, AR::CV::UNDISTORTION_QUALITY_HIGH);
    EXPECT_EQ(camera.undistMaxIterations, 25u);
    EXPECT_EQ(camera.undistRatioMin, 0.999995f);
    // Where the iteration converges within 15 steps.
    for (uint32_t i : {1u, 300u, 700u, 1024u}) {
        // Entry i holds ideal radius over distorted radius at a distorted radius of i / 1024, so
        // entry 300 stands for about 0.293.
        const double rd = i / 1024.0;
        EXPECT_NEAR(camera.undistLUT[i], invertRadial2(-0.2, 0.04, rd) / rd, 2e-4) << i;
    }
    // Entry 1024 is what undistort((1, 0)) gives at quality 2 without a table start.
    Camera<float> reference = camera;
    // Only the copy loses its table; the original is still needed for the comparison. The equality
    // is exact, so both must take the same steps from the same start.
    reference.undistLUT[0] = -1;
    reference.setUndistortionQuality(AR::CV::UNDISTORTION_QUALITY_MEDIUM);
    EXPECT_EQ(camera.undistLUT[1024], length(reference.undistort(Vec2F(1, 0))));
}

TEST(Undistortion, LinearModelHasNoTableAndReturnsItsInput) {
    Camera<float> camera;
    camera.set(Vec2F(640, 480), Vec2F(400, 500), Vec2F(300, 200), Vec8F(0, 0, 0, 0, 0, 0, 0, 0), false);
    EXPECT_EQ(camera.undistLUT[0], -1.0f);
    EXPECT_EQ(camera.undistort(Vec2F(0.7f, -0.2f)), Vec2F(0.7f, -0.2f));
    // The farthest corner is (640, 480): ((640 - 300) / 400, (480 - 200) / 500).
    const float x = (640.0f - 300.0f) * (1.0f / 400.0f);
    // The off-centre principal point makes the corners differ: the opposite sides reach only 0.75
    // and 0.4, against 0.85 and 0.56 here. The factor 1.0404 is 1.02 squared, which adds 2 percent
    // to the radius.
    const float y = (480.0f - 200.0f) * (1.0f / 500.0f);
    EXPECT_FLOAT_EQ(camera.maxIdealRadiusSq, (x * x + y * y) * 1.0404f);
}

TEST(Undistortion, MaxIdealRadiusUsesTheUndistortedCorners) {
    const Camera<float> camera = makeCamera(Vec8F(-0.2f, 0.04f, 0, 0, 0, 0, 0, 0));
    // All corners are 1.0 from the centre in distorted coordinates; they are
    // undistorted at the camera's own quality (band 0.9995 .. 1.0005).
    const double r = invertRadial2(-0.2, 0.04, 1.0);
    // The ideal radius is about 1.28, so the expected value is about 1.71. Using the distorted
    // corners directly would give only 1.0404.
    EXPECT_NEAR(camera.maxIdealRadiusSq, r * r * 1.0404, 1e-3);
}

TEST(Undistortion, OneEvaluationUsesTheTableStartOrTheFirstFactor) {
    Camera<float> camera = makeCamera(Vec8F(-0.2f, 0.04f, 0, 0, 0, 0, 0, 0));
    // With a single evaluation allowed, the result exposes the starting factor itself.
    camera.undistMaxIterations = 1;
    const Vec2F p(0.45f, -0.5f);
    const float rd = length(p);
    // The index is truncated, not rounded or interpolated: the radius is about 0.6727, which gives
    // 688.8 and so entry 688.
    const float s0 = camera.undistLUT[static_cast<uint32_t>(1024.0f * rd)];
    EXPECT_EQ(camera.undistort(p), Vec2F(s0 * p.getItem(0), s0 * p.getItem(1)));
    // Without a table: one factor of the distorted radius.
    camera.undistLUT[0] = -1;
    const float rd2 = p.getItem(0) * p.getItem(0) + p.getItem(1) * p.getItem(1);
    // Here rd2 is 0.4525, the divisor about 0.918 and the factor about 1.09.
    const float s = 1.0f / (1.0f - 0.2f * rd2 + 0.04f * rd2 * rd2);
    const Vec2F u = camera.undistort(p);
    EXPECT_FLOAT_EQ(u.getItem(0), s * p.getItem(0));
    EXPECT_FLOAT_EQ(u.getItem(1), s * p.getItem(1));
}

TEST(Undistortion, FisheyeSolvesForTheRayAngle) {
    const double d[4] = {-0.05, 0.01, -0.002, 0.0003};
    Camera<float> camera = makeCamera(Vec8F(float(d[0]), float(d[1]), float(d[2]), float(d[3]), 0, 0, 0, 0), true);
    camera.setUndistortionQuality(AR::CV::UNDISTORTION_QUALITY_HIGHEST);
    // At a radius of about 7e-9 the point comes back unchanged.
    EXPECT_EQ(camera.undistort(Vec2F(5e-9f, -5e-9f)), Vec2F(5e-9f, -5e-9f));
    for (double thetaD : {0.1, 0.5, 1.0, 1.3}) {
        // theta_d = theta (1 + d0 theta^2 + ...), solved by bisection.
        double lo = 0;
        // The bracket ends just below pi / 2, where the tangent has its pole. The polynomial
        // reaches about 1.38 there, so even the largest thetaD of 1.3 is enclosed.
        double hi = 1.5;
        for (int i = 0; i < 200; ++i) {
            const double t = 0.5 * (lo + hi);
            const double t2 = t * t;
            const double f = t * (1 + d[0] * t2 + d[1] * t2 * t2 + d[2] * t2 * t2 * t2 + d[3] * t2 * t2 * t2 * t2);
            (f < thetaD ? lo : hi) = t;
        }
        // (0.6, 0.8) has length 1, so the distorted radius equals thetaD. The ideal radius is the
        // tangent of the ray angle, and the direction must survive, hence the ratio 0.75.
        const Vec2F u = camera.undistort(Vec2F(float(0.6 * thetaD), float(0.8 * thetaD)));
        EXPECT_NEAR(length(u), std::tan(0.5 * (lo + hi)), 2e-5 * std::max(1.0, std::tan(lo))) << thetaD;
        EXPECT_NEAR(u.getItem(0) / u.getItem(1), 0.75, 1e-6);
    }
}

TEST(Undistortion, TangentialModelsJudgeConvergenceOnTheRadialFactorOnly) {
    // Tiny radial terms, large tangential terms: the factor is steady after two
    // steps and the solve stops although the tangential offsets still move.
    for (int model : {3, 5}) {
        // The third and fourth coefficients are the tangential ones. A nonzero fifth turns model 3
        // into model 5.
        const Vec8F d(1e-7f, 1e-7f, 0.05f, 0.05f, model == 5 ? 1e-7f : 0.0f, 0, 0, 0);
        Camera<float> camera = makeCamera(d);
        ASSERT_EQ(camera.getDistortionMode(), model);
        camera.setUndistortionQuality(AR::CV::UNDISTORTION_QUALITY_HIGHEST);
        // Without the table the solve starts from the distorted point, as the loop below does.
        camera.undistLUT[0] = -1;
        const double xd = 0.5;
        const double yd = 0.4;
        double x = xd;
        double y = yd;
        // The first step has r2 = 0.41, dx = 0.0655 and dy = 0.0565, which gives about (0.4345,
        // 0.3435). The factor differs from 1 by less than 1e-7, far inside the convergence band.
        for (int step = 0; step < 2; ++step) {
            const double r2 = x * x + y * y;
            const double dx = 2 * 0.05 * x * y + 0.05 * (r2 + 2 * x * x);
            const double dy = 0.05 * (r2 + 2 * y * y) + 2 * 0.05 * x * y;
            const double f = 1 + 1e-7 * r2 + 1e-7 * r2 * r2 + (model == 5 ? 1e-7 * r2 * r2 * r2 : 0.0);
            x = (xd - dx) / f;
            y = (yd - dy) / f;
        }
        const Vec2F u = camera.undistort(Vec2F(float(xd), float(yd)));
        EXPECT_NEAR(u.getItem(0), x, 1e-6) << model;
        EXPECT_NEAR(u.getItem(1), y, 1e-6) << model;
        // Not yet the inverse.
        const Vec2F back = camera.distort(u);
        // A finished solve would map back to the input. An error above 1e-3 shows that it stopped
        // early, and that the match above is not simply convergence.
        EXPECT_GT(std::fabs(back.getItem(0) - xd) + std::fabs(back.getItem(1) - yd), 1e-3) << model;
    }
}

TEST(Undistortion, FieldOfViewInverseInterpolatesInsideTheTable) {
    const Camera<float> camera = makeCamera(Vec8F(0.9f, 0, 0, 0, 0, 0, 0, 0));
    // At distorted radius 1.0 the interpolation lands on entry 1024 itself.
    EXPECT_FLOAT_EQ(camera.undistort(Vec2F(1, 0)).getItem(0), camera.undistLUT[1024]);
    const float u = 1024.0f * 1.3f;
    const uint32_t i = static_cast<uint32_t>(u);
    // For this model the interpolated entry is the final factor, not a starting value. Radius 1.3
    // gives 1331.2, so the result lies a fifth of the way from entry 1331 to 1332.
    const float expected = camera.undistLUT[i] + (u - float(i)) * (camera.undistLUT[i + 1] - camera.undistLUT[i]);
    EXPECT_FLOAT_EQ(camera.undistort(Vec2F(1.3f, 0)).getItem(0), expected * 1.3f);
    // Radius 2.1 is computed exactly.
    const double rd = 2.1;
    // The angle 0.9 * 2.1 = 1.89 is past pi / 2, so the tangent and the expected coordinate are
    // negative.
    const double exact = std::tan(0.9 * rd) / (2 * std::tan(0.45)) / rd;
    EXPECT_NEAR(camera.undistort(Vec2F(0, 2.1f)).getItem(1), exact * rd, 1e-5);
}

TEST(Undistortion, FieldOfViewInverseChecksThePoleOnlyWhenAsked) {
    LogCapture log;
    // The first argument is the squared radius: 2.25 means 1.5, and 1.5 * 1.2 = 1.8 exceeds pi /
    // 2. The assert is only reported, and the factor is still computed and returned.
    const float checked = Camera<float>::undistort_1paramFishEyeCoefficient(2.25f, 1.2f, true);
    EXPECT_EQ(log.asserts("r*omega < AR_PI/2"), 1);
    EXPECT_LT(checked, 0.0f);
    // Clearing keeps the assert of the first call out of the next count.
    log.clear();
    const float unchecked = Camera<float>::undistort_1paramFishEyeCoefficient(2.25f, 1.2f, false);
    EXPECT_EQ(log.allAsserts(), 0);
    EXPECT_EQ(checked, unchecked);
    EXPECT_NEAR(unchecked, std::tan(1.8) / (2 * std::tan(0.6)) / 1.5, 1e-5);
    // An angle outside (0, pi) is reported without an ERROR line of its own.
    log.clear();
    // The range of omega is checked even though the last argument is false.
    Camera<float>::undistort_1paramFishEyeCoefficient(0.25f, -1.0f, false);
    EXPECT_EQ(log.asserts("omega > 0 && omega < AR_PI"), 1);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(Undistortion, SecondPointWithoutStepsTakesTheFirstPointsScale) {
    Camera<float> camera = makeCamera(Vec8F(-0.2f, 0.04f, 0, 0, 0, 0, 0, 0));
    // With no steps left for the second point, its result shows just the starting scale taken over
    // from the first.
    camera.undistSecondPointIterations = 0;
    const Vec2F first(0.5f, 0.3f);
    const Vec2F second(0.52f, 0.31f);
    Vec2F u1;
    Vec2F u2;
    camera.undistort2(first, u1, second, u2);
    EXPECT_EQ(u1, camera.undistort(first));
    // A purely radial model scales both axes alike, so the x ratio alone gives the factor.
    const float s = u1.getItem(0) / first.getItem(0);
    EXPECT_FLOAT_EQ(u2.getItem(0), s * second.getItem(0));
    EXPECT_FLOAT_EQ(u2.getItem(1), s * second.getItem(1));
}

TEST(Undistortion, SecondPointConvergesFromItsNeighbour) {
    // The list covers two, three and six radial terms, each with and without the tangential pair.
    const Vec8F models[] = {
        Vec8F(-0.2f, 0.04f, 0, 0, 0, 0, 0, 0),        Vec8F(-0.2f, 0.04f, 0.001f, -0.002f, 0, 0, 0, 0),
        Vec8F(-0.2f, 0.04f, 0, 0, -0.002f, 0, 0, 0),  Vec8F(-0.2f, 0.04f, 0.001f, -0.002f, -0.002f, 0, 0, 0),
        Vec8F(-0.2f, 0.03f, 0, 0, 0.001f, 0.05f, 0.01f, 0.002f),
        Vec8F(-0.2f, 0.03f, 0.001f, -0.002f, 0.001f, 0.05f, 0.01f, 0.002f),
    };
    for (const Vec8F& d : models) {
        Camera<float> camera = makeCamera(d);
        camera.setUndistortionQuality(AR::CV::UNDISTORTION_QUALITY_HIGHEST);
        const Vec2F first(0.6f, -0.45f);
        // The points are about 0.0014 apart, so the scale of the first is a close start for the
        // second.
        const Vec2F second(0.601f, -0.449f);
        Vec2F u1;
        Vec2F u2;
        camera.undistort2(first, u1, second, u2);
        EXPECT_EQ(u1, camera.undistort(first)) << "model " << int(camera.distortionMode);
        const Vec2F exact = camera.undistort(second);
        // The two solves start from different values, so they agree within a tolerance and not bit
        // for bit as the first point does.
        EXPECT_NEAR(u2.getItem(0), exact.getItem(0), 2e-6) << "model " << int(camera.distortionMode);
        EXPECT_NEAR(u2.getItem(1), exact.getItem(1), 2e-6) << "model " << int(camera.distortionMode);
    }
}

TEST(Undistortion, WideAngleAndLinearModelsUndistortTwoPointsSeparately) {
    const Camera<float> cameras[] = {
        makeCamera(Vec8F(-0.05f, 0.01f, 0, 0, 0, 0, 0, 0), true),
        makeCamera(Vec8F(0.9f, 0, 0, 0, 0, 0, 0, 0)),
        makeCamera(Vec8F(0, 0, 0, 0, 0, 0, 0, 0)),
    };
    for (const Camera<float>& camera : cameras) {
        const Vec2F first(0.7f, 0.2f);
        // The second point is far from the first. Exact equality with separate calls shows that
        // nothing is carried over between the two in these models.
        const Vec2F second(-0.3f, 0.9f);
        Vec2F u1;
        Vec2F u2;
        camera.undistort2(first, u1, second, u2);
        EXPECT_EQ(u1, camera.undistort(first));
        EXPECT_EQ(u2, camera.undistort(second));
    }
}
