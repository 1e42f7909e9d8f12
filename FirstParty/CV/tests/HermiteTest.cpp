/*
 * Checks the camera scale functions and the cubic spline that approximates them. The functions
 * take a squared radius and run on HermiteScalar, which carries a value together with its
 * derivative, so slopes can be compared with finite differences and values with closed formulas. A
 * spline has to be fitted with setupHermiteCoeffs before evaluate is useful; its tests cover the
 * segment count, the stored nodes, the accuracy between them, and the behaviour outside the range
 * or without a fit. LogCapture counts the reports each case should raise.
 */
#include "AR/CV/Hermite.h"

#include "CVTestSupport.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

using AR::CV::FisheyeDistortFn;
using AR::CV::FisheyeUndistortFn;
using AR::CV::Fisheye1paramDistortFn;
using AR::CV::Fisheye1paramUndistortFn;
using AR::CV::HermiteScalar;
using AR::CV::HermiteSplineInterpolation;
using AR::Math::Vec2F;
using AR::Math::Vec8F;
using VkTest::LogCapture;

namespace {

// The first four entries multiply theta^2, theta^4, theta^6 and theta^8; the scale test repeats
// them as literals, so both places must change together.
const Vec8F kFisheye(-0.05f, 0.01f, -0.002f, 0.0003f, 0, 0, 0, 0);

FisheyeDistortFn fisheyeDistort() {
    FisheyeDistortFn fn;
    fn.coefficients = kFisheye;
    return fn;
}

FisheyeUndistortFn fisheyeUndistort(uint32_t iterations = 100) {
    FisheyeUndistortFn fn;
    fn.coefficients = kFisheye;
    fn.undistIters = iterations;
    return fn;
}

template <class FN>
HermiteScalar evaluateWithSlope(const FN& fn, double t) {
    HermiteScalar x(t);
    // Seeding the derivative with 1 makes t the variable of differentiation, so the result's der()
    // is the slope of fn at t.
    x.der().getItem(0) = 1.0;
    return fn(x);
}

template <class FN>
double plainValue(const FN& fn, double t) {
    return fn(HermiteScalar(t)).val();
}

struct DerivativeCase {
    const char* name;
    // The std::function erases the functor type, so distortion and undistortion models can share
    // one table.
    std::function<HermiteScalar(const HermiteScalar&)> fn;
    double t;
};

}  // namespace

TEST(HermiteFunctions, DerivativesMatchFiniteDifferences) {
    Fisheye1paramDistortFn fovDistort;
    fovDistort.omega = 0.9f;
    Fisheye1paramUndistortFn fovUndistort;
    fovUndistort.omega = 0.9f;
    // The arguments are squared radii. Field-of-view undistortion takes tan(0.9 * sqrt(t)), which
    // has its pole at t of about 3.05; the largest case, 2.5, gives an angle of 1.42 and stays
    // below pi/2.
    const DerivativeCase cases[] = {
        {"fisheyeDistort", fisheyeDistort(), 0.04},     {"fisheyeDistort", fisheyeDistort(), 1.7},
        {"fisheyeDistort", fisheyeDistort(), 9.0},      {"fisheyeUndistort", fisheyeUndistort(), 0.04},
        {"fisheyeUndistort", fisheyeUndistort(), 0.9},  {"fisheyeUndistort", fisheyeUndistort(), 1.6},
        {"fovDistort", fovDistort, 0.01},               {"fovDistort", fovDistort, 2.0},
        {"fovDistort", fovDistort, 30.0},               {"fovUndistort", fovUndistort, 0.01},
        {"fovUndistort", fovUndistort, 1.0},            {"fovUndistort", fovUndistort, 2.5},
    };
    for (const DerivativeCase& c : cases) {
        const HermiteScalar v = evaluateWithSlope(c.fn, c.t);
        // The step scales with t, so t - h stays positive even for the smallest arguments, where a
        // square root is taken.
        const double h = 1e-6 * c.t;
        const double fd = (plainValue(c.fn, c.t + h) - plainValue(c.fn, c.t - h)) / (2 * h);
        EXPECT_NEAR(v.der().getItem(0), fd, 1e-6 * (1 + std::fabs(fd))) << c.name << " at " << c.t;
    }
}

TEST(HermiteFunctions, ValuesAreTheCameraScales) {
    // Fisheye distortion: theta_d / r with theta = atan(r).
    const double r = 1.3;
    const double theta = std::atan(r);
    const double t2 = theta * theta;
    const double thetaD = theta * (1 - 0.05 * t2 + 0.01 * t2 * t2 - 0.002 * t2 * t2 * t2 + 0.0003 * t2 * t2 * t2 * t2);
    EXPECT_NEAR(plainValue(fisheyeDistort(), r * r), thetaD / r, 1e-7);
    // Its inverse takes theta_d back to tan(theta) / theta_d.
    EXPECT_NEAR(plainValue(fisheyeUndistort(), thetaD * thetaD), std::tan(theta) / thetaD, 1e-6);
    // Near the centre both are 1 with slope 0.
    const HermiteScalar centre = evaluateWithSlope(fisheyeDistort(), 1e-17);
    EXPECT_EQ(centre.val(), 1.0);
    EXPECT_EQ(centre.der().getItem(0), 0.0);
    // Field of view.
    Fisheye1paramDistortFn fovDistort;
    fovDistort.omega = 0.9f;
    // The functor holds 0.9 as a float, which is about 2e-8 off the double 0.9. Widening that same
    // float keeps the expected value within the 1e-12 tolerance.
    const double omega = double(0.9f);
    // The argument 4 means r = 2, so 2 * r * tan(omega / 2) becomes 4 * tan(omega / 2) and the
    // divisor omega * r becomes omega * 2.
    EXPECT_NEAR(plainValue(fovDistort, 4.0), std::atan(4.0 * std::tan(omega / 2)) / (omega * 2), 1e-12);
    Fisheye1paramUndistortFn fovUndistort;
    fovUndistort.omega = 0.9f;
    EXPECT_NEAR(plainValue(fovUndistort, 1.0), std::tan(omega) / (2 * std::tan(omega / 2)), 1e-12);
}

TEST(HermiteFunctions, UndistortionWithoutIterationsIsReported) {
    LogCapture log;
    const double v = plainValue(fisheyeUndistort(0), 0.81);
    EXPECT_EQ(log.asserts("undistIters>0"), 1);
    // With no iterations the angle stays at its starting value theta_d = sqrt(0.81) = 0.9, so the
    // scale is tan(0.9) / 0.9.
    EXPECT_NEAR(v, std::tan(0.9) / 0.9, 1e-12);
}

TEST(HermiteSpline, SegmentCountAndWidthFollowTheBinsPerUnit) {
    HermiteSplineInterpolation<float, FisheyeDistortFn, 16> spline16;
    EXPECT_FALSE(spline16.isInit());
    // An inverse width of -1 marks a spline that has not been fitted.
    EXPECT_EQ(spline16.getBinWidthInv(), -1.0f);
    spline16.setupHermiteCoeffs(fisheyeDistort(), Vec2F(1e-5f, 2.5f));
    ASSERT_TRUE(spline16.isInit());
    // The range is 2.49999 wide; at 16 bins per unit that is 39.9998, which becomes 40 whole
    // segments. The segments are then stretched to h so that they fill the range exactly.
    EXPECT_EQ(spline16.numSegments(), 40u);
    const float h = (2.5f - 1e-5f) / 40.0f;
    EXPECT_EQ(spline16.getBinWidthInv(), float(1.0 / double(h)));

    HermiteSplineInterpolation<float, FisheyeDistortFn, 48> spline48;
    spline48.setupHermiteCoeffs(fisheyeDistort(), Vec2F(1e-5f, 2.5f));
    EXPECT_EQ(spline48.numSegments(), 120u);
}

TEST(HermiteSpline, NodesHoldTheFunctionValues) {
    HermiteSplineInterpolation<float, FisheyeUndistortFn, 16> spline;
    spline.setupHermiteCoeffs(fisheyeUndistort(), Vec2F(1e-5f, 1.8f));
    const float h = (1.8f - 1e-5f) / float(spline.numSegments());
    for (uint32_t i = 0; i < spline.numSegments(); ++i) {
        // Nodes are computed from the index and not by repeated addition, so rounding does not
        // build up along the range.
        const double t0 = double(h) * i + double(1e-5f);
        const double expected = plainValue(fisheyeUndistort(), t0);
        EXPECT_FLOAT_EQ(spline.getSegment(i).getItem(0), float(expected)) << i;
        // Items 0 to 3 of a segment are the cubic's coefficients in t - t0, and item 4 is t0
        // itself. At the node the cubic reduces to item 0.
        EXPECT_FLOAT_EQ(spline.getSegment(i).getItem(4), float(t0)) << i;
    }
}

TEST(HermiteSpline, ApproximatesTheScaleBetweenTheNodes) {
    HermiteSplineInterpolation<float, FisheyeDistortFn, 16> spline;
    spline.setupHermiteCoeffs(fisheyeDistort(), Vec2F(1e-5f, 20.0f));
    // The steps grow with t, so the samples are dense near the centre and still reach the far end
    // in few iterations, without keeping to the segment grid.
    for (double t = 2e-5; t < 20.0; t = t * 1.37 + 0.003) {
        EXPECT_NEAR(spline.evaluate(float(t)), plainValue(fisheyeDistort(), t), 2e-6) << t;
    }
    // With all coefficients 0 the scale is atan(sqrt t) / sqrt t, 1 at the centre.
    FisheyeDistortFn plain;
    plain.coefficients = Vec8F(0, 0, 0, 0, 0, 0, 0, 0);
    HermiteSplineInterpolation<float, FisheyeDistortFn, 16> atanSpline;
    atanSpline.setupHermiteCoeffs(plain, Vec2F(1e-5f, 4.0f));
    EXPECT_NEAR(atanSpline.evaluate(1e-5f), 1.0f, 1e-5);
    EXPECT_NEAR(atanSpline.evaluate(2.0f), std::atan(std::sqrt(2.0)) / std::sqrt(2.0), 2e-6);
}

TEST(HermiteSpline, ArgumentsBelowTheRangeAreClampedSilently) {
    HermiteSplineInterpolation<float, FisheyeDistortFn, 16> spline;
    spline.setupHermiteCoeffs(fisheyeDistort(), Vec2F(0.5f, 2.5f));
    LogCapture log;
    EXPECT_EQ(spline.evaluate(0.1f), spline.evaluate(0.5f));
    // Clamping moves t to the first node, where the offset is zero, so the result is exactly the
    // constant coefficient.
    EXPECT_EQ(spline.evaluate(-3.0f), spline.getSegment(0).getItem(0));
    EXPECT_TRUE(log.lines().empty());
}

TEST(HermiteSpline, ArgumentsAboveTheRangeAreReportedAndExtrapolated) {
    HermiteSplineInterpolation<float, FisheyeDistortFn, 16> spline;
    spline.setupHermiteCoeffs(fisheyeDistort(), Vec2F(1e-5f, 2.5f));
    LogCapture log;
    const float t = 2.6f;
    const float v = spline.evaluate(t);
    EXPECT_EQ(log.count("HermiteSplineInterpolation::Evaluate() - t not <= range(1), 2.600000 <= 2.500000"), 1);
    EXPECT_EQ(log.asserts("t <= range(1)"), 1);
    const auto& s = spline.getSegment(spline.numSegments() - 1);
    const float dt = t - s.getItem(4);
    // The last segment's cubic is continued past its end, here with dt a little over one segment
    // width. Exact equality also pins the nested evaluation order, since another order could round
    // differently.
    EXPECT_EQ(v, s.getItem(0) + dt * (s.getItem(1) + dt * (s.getItem(2) + dt * s.getItem(3))));
}

TEST(HermiteSpline, ReversedRangeLeavesNoSegments) {
    LogCapture log;
    HermiteSplineInterpolation<float, FisheyeDistortFn, 16> spline;
    spline.setupHermiteCoeffs(fisheyeDistort(), Vec2F(2.0f, 1.0f));
    EXPECT_EQ(log.asserts("rangeForApprox(1) > rangeForApprox(0)"), 1);
    // The second report comes from the state after the failed fit: no segments exist, so the
    // spline does not count as initialised.
    EXPECT_EQ(log.asserts("isInit()"), 1);
    EXPECT_EQ(spline.numSegments(), 0u);
    EXPECT_FALSE(spline.isInit());
}

TEST(HermiteSpline, UninitialisedSplineReportsAndReturnsTheIdentityScale) {
    LogCapture log;
    const HermiteSplineInterpolation<float, FisheyeDistortFn, 16> spline;
    EXPECT_EQ(spline.evaluate(0.3f), 1.0f);
    EXPECT_EQ(log.count("HermiteSplineInterpolation::Evaluate() - not initialized"), 1);
    EXPECT_EQ(log.asserts("isInit()"), 1);
}

TEST(HermiteSpline, FittingAgainRefitsInPlace) {
    HermiteSplineInterpolation<float, FisheyeDistortFn, 16> spline;
    spline.setupHermiteCoeffs(fisheyeDistort(), Vec2F(1e-5f, 10.0f));
    spline.setupHermiteCoeffs(fisheyeDistort(), Vec2F(1e-5f, 1.0f));
    // The first fit had 160 segments; the shorter range needs 16, and none of the earlier ones may
    // remain.
    EXPECT_EQ(spline.numSegments(), 16u);
    EXPECT_EQ(spline.getRange(), Vec2F(1e-5f, 1.0f));
    const HermiteSplineInterpolation<float, FisheyeDistortFn, 16> copy = spline;
    EXPECT_EQ(copy.evaluate(0.77f), spline.evaluate(0.77f));
}

TEST(HermiteSpline, VerboseLevelLogsNodesAndCoefficients) {
    LogCapture log;
    HermiteSplineInterpolation<float, FisheyeDistortFn, 16> spline;
    spline.setupHermiteCoeffs(fisheyeDistort(), Vec2F(1.0f, 1.25f));
    EXPECT_EQ(spline.numSegments(), 4u);
    // A width of 0.25 at 16 bins per unit gives 4 segments, and each logs its node value and its
    // first coefficient once.
    EXPECT_EQ(log.count("Hermite approximation v0:"), 4);
    EXPECT_EQ(log.count("Hermite approximation coef(0):"), 4);
    EXPECT_EQ(log.count("t0:1.000000000000(1.000000e+00)"), 1);
}
