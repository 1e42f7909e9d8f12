/*
 * Checks how a camera model limits the radii it will distort and undistort, and how it behaves at
 * and beyond those limits. Cameras are built by one helper that leaves them uninitialised, so a
 * test can change the quality, open a log capture or skip initialize() first. initialize() derives
 * the two squared radius limits, builds splines for the wide-angle models and runs a round trip at
 * the top and bottom centre of the image. The tryDistort and tryUndistort calls then depend on
 * that state, which several tests overwrite directly to place a point exactly where they need it.
 * Expected values come from formulas evaluated here in double or from the unchecked distort() and
 * undistort().
 */
#include "AR/CV/SafeCamera.h"

#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

using SafeCamera = AR::CV::SafeCamera<float>;
using AR::Math::Matrix22F;
using AR::Math::Vec2F;
using AR::Math::Vec8F;
using VkTest::LogCapture;

namespace {

// Size, focal length and principal point are in pixels, while the points given to the camera are
// normalised: (pixel - principal) / focal. With the defaults the top centre (320, 0) becomes (0,
// -0.6).
SafeCamera makeSafeCamera(const Vec8F& d, bool fishEye = false, Vec2F size = Vec2F(640, 480),
                          Vec2F focal = Vec2F(400, 400), Vec2F principal = Vec2F(320, 240)) {
    SafeCamera camera;
    camera.set(size, focal, principal, d, fishEye);
    return camera;
}

// Reference for the field-of-view model in double. With omega = 1 and r = 1 it gives atan(1.0926)
// = 0.830; as r grows the result approaches (pi / 2) / omega, so distorted radii are bounded while
// ideal ones are not.
double fovDistortedRadius(double omega, double r) { return std::atan(2 * r * std::tan(omega / 2)) / omega; }

}  // namespace

TEST(SafeCamera, DefaultLimitsAndNoSplines) {
    const SafeCamera camera;
    // The limits are squared radii: 400 stands for radius 20, the figure the log prints after
    // taking the root.
    EXPECT_EQ(camera.maxRadSqForDistort, 400.0f);
    EXPECT_EQ(camera.maxRadSqForUndistort, 400.0f);
    EXPECT_FALSE(camera.isInitialised());
    EXPECT_FALSE(camera.fovDistortSpline.isInit());
    EXPECT_FALSE(camera.fisheyeUndistortSpline.isInit());
}

TEST(SafeCamera, LinearModelKeepsBothLimits) {
    LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    SafeCamera camera = makeSafeCamera(Vec8F(0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(camera.initialize());
    EXPECT_TRUE(camera.isInitialised());
    EXPECT_EQ(camera.maxRadSqForDistort, 400.0f);
    EXPECT_EQ(camera.maxRadSqForUndistort, 400.0f);
    EXPECT_EQ(log.count("Camera distortion model MODE_LINEAR: maxRadForUndistort=20.000000, maxRadForDistort=20.000000."),
              1);
}

TEST(SafeCamera, ScanEndsWhereTheRadialModelFolds) {
    SafeCamera camera = makeSafeCamera(Vec8F(-0.3f, 0.01f, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(camera.initialize());
    // The first step of 0.01 whose distorted radius grows by less than 0.05 * 0.01.
    auto distorted = [](double r) { return r * (1 - 0.3 * r * r + 0.01 * r * r * r * r); };
    // The slope 1 - 0.9 r^2 + 0.05 r^4 falls to 0.05 near r = 1.061. A backward difference
    // measures it half a step earlier, so the loop stops at k = 107, r = 1.07.
    int k = 1;
    while ((distorted(0.01 * k) - distorted(0.01 * (k - 1))) / 0.01 >= 0.05) ++k;
    const double r = 0.01 * k;
    EXPECT_NEAR(r, 1.07, 0.01);
    // The limit lies two steps before the stop: 1.05^2 = 1.1025.
    EXPECT_NEAR(camera.maxRadSqForDistort, (r - 0.02) * (r - 0.02), 1e-4);
    EXPECT_NEAR(camera.maxRadSqForDistort, 1.10, 0.01);
    // The undistortion limit is the last distorted radius that still round-trips.
    EXPECT_GT(camera.maxRadSqForUndistort, 0.1f);
    // One step before the stop the distorted radius is distorted(1.06) = 0.716, which bounds the
    // squared limit by about 0.513.
    EXPECT_LE(camera.maxRadSqForUndistort, distorted(r - 0.01) * distorted(r - 0.01) + 1e-5);
    // Inside the limits the checked and plain operations agree.
    const Vec2F ideal(0.6f, 0.7f);
    // The ideal point has squared radius 0.85, below 1.1025, and its distorted point about 0.481,
    // so it is close to the undistortion limit yet has to pass.
    Vec2F d;
    ASSERT_TRUE(camera.tryDistort(ideal, d));
    // Exact equality is expected for this radial model; the models that go through splines are
    // compared with a tolerance instead.
    EXPECT_EQ(d, camera.distort(ideal));
    Vec2F u;
    ASSERT_TRUE(camera.tryUndistort(d, u));
    EXPECT_EQ(u, camera.undistort(d));
}

TEST(SafeCamera, FieldOfViewLimitsAreSquaredRadii) {
    SafeCamera camera = makeSafeCamera(Vec8F(1.0f, 0, 0, 0, 0, 0, 0, 0));
    LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    EXPECT_TRUE(camera.initialize());
    EXPECT_NEAR(camera.maxRadSqForUndistort, 2.3674, 1e-4);
    // The ideal radius of distorted radius sqrt(2.3674) is about 28.449; the
    // distortion limit holds its square.
    const double rd = std::sqrt(double(camera.maxRadSqForUndistort));
    // Inverse of fovDistortedRadius for omega = 1.
    const double idealRadius = std::tan(rd) / (2 * std::tan(0.5));
    EXPECT_NEAR(idealRadius, 28.449, 0.01);
    // The tolerance is relative because the inverse is steep here: near radius 28.4 the ideal
    // radius changes by about 885 for each unit of distorted radius.
    EXPECT_NEAR(camera.maxRadSqForDistort, idealRadius * idealRadius, 1e-3 * idealRadius * idealRadius);
    EXPECT_EQ(log.count("Camera distortion model MODE_1PARAM: maxRadForUndistort=1.538"), 1);
    EXPECT_EQ(log.count("maxRadForDistort=28.4"), 1);
    // Ideal radii up to the limit are accepted and distorted by the spline.
    for (double r : {0.3, 1.0, 5.0, 10.0, 28.0}) {
        Vec2F d;
        // The factors 0.6 and -0.8 give a vector of length r off both axes, so r = 28 stays below
        // the limit of 28.449.
        ASSERT_TRUE(camera.tryDistort(Vec2F(float(0.6 * r), float(-0.8 * r)), d)) << r;
        const double expected = fovDistortedRadius(1.0, r);
        EXPECT_NEAR(std::sqrt(d.getItem(0) * d.getItem(0) + d.getItem(1) * d.getItem(1)), expected, 2e-5) << r;
    }
    Vec2F untouched(7, 7);
    EXPECT_FALSE(camera.tryDistort(Vec2F(0, 28.5f), untouched));
    EXPECT_EQ(untouched, Vec2F(7, 7));
}

// A narrow field of view (omega 0.3) reaches its far limit only at an ideal
// radius of about 1,100: the limits stop at 100 (89.4 degrees off the axis)
// and its distorted radius, so that the splines stay 160,000 segments long
// (the far limit's square made 21 million, a load of half a minute).
TEST(SafeCamera, NarrowFieldOfViewLimitsStopAtAnIdealRadiusOf100) {
    SafeCamera camera = makeSafeCamera(Vec8F(0.3f, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(camera.initialize());
    EXPECT_EQ(camera.maxRadSqForDistort, 10000.0f);
    const double rd = fovDistortedRadius(0.3, 100.0);
    // The expected distorted radius is about 5.126, so the squared limit is about 26.27.
    EXPECT_NEAR(camera.maxRadSqForUndistort, rd * rd, 1e-3);
    EXPECT_EQ(camera.fovDistortSpline.numSegments(), 160000u);
    for (double r : {0.5, 5.0, 50.0, 99.0}) {
        Vec2F d;
        ASSERT_TRUE(camera.tryDistort(Vec2F(0.0f, float(r)), d)) << r;
        EXPECT_NEAR(d.getItem(1), fovDistortedRadius(0.3, r), 1e-4) << r;
        Vec2F u;
        ASSERT_TRUE(camera.tryUndistort(d, u)) << r;
        // At r = 99 an error of 1e-4 in the distorted radius grows to about 0.09 in the ideal one,
        // just within the 0.099 allowed here.
        EXPECT_NEAR(u.getItem(1), r, 1e-3 * r) << r;
    }
    Vec2F untouched(7, 7);
    EXPECT_FALSE(camera.tryDistort(Vec2F(0, 100.5f), untouched));
}

TEST(SafeCamera, SmallFieldOfViewAngleKeepsTheLimits) {
    LogCapture log;
    // For this omega distorted radii can approach (pi / 2) / 0.005 = 314, far above 20, so the
    // default limits need no tightening.
    SafeCamera camera = makeSafeCamera(Vec8F(0.005f, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(camera.initialize());
    EXPECT_EQ(camera.maxRadSqForDistort, 400.0f);
    EXPECT_EQ(camera.maxRadSqForUndistort, 400.0f);
    // The spline runs over the squared radius, so its range ends at 400 and not at 20.
    EXPECT_EQ(camera.fovDistortSpline.getRange(), Vec2F(1e-5f, 400.0f));
    // That is 16 segments per unit of squared radius, the same density as 160,000 for a limit of
    // 10,000. The undistortion spline has 48 per unit.
    EXPECT_EQ(camera.fovDistortSpline.numSegments(), 6400u);
    EXPECT_EQ(camera.fovUndistortSpline.numSegments(), 19200u);
    EXPECT_EQ(log.asserts("omega > 0 && omega < AR_PI"), 0);
}

TEST(SafeCamera, PointOnTheLimitIsRefused) {
    SafeCamera camera = makeSafeCamera(Vec8F(-0.3f, 0.01f, 0, 0, 0, 0, 0, 0));
    camera.initialize();
    // Round limits replace the computed ones so that points can lie exactly on them: 0.36 + 0.64 =
    // 1 and 0.09 + 0.16 = 0.25. A point is accepted only when its squared radius is strictly below
    // the limit.
    camera.maxRadSqForDistort = 1.0f;
    camera.maxRadSqForUndistort = 0.25f;
    LogCapture log;
    Vec2F out(3, 3);
    EXPECT_FALSE(camera.tryDistort(Vec2F(0.6f, 0.8f), out));
    EXPECT_EQ(log.count("Ideal point 0.600000 0.800000 cannot be distorted"), 1);
    EXPECT_FALSE(camera.tryUndistort(Vec2F(0.3f, 0.4f), out));
    EXPECT_EQ(log.count("Camera point 0.300000 0.400000 cannot be undistorted"), 1);
    // Has to come before the two accepted calls below, which write to out.
    EXPECT_EQ(out, Vec2F(3, 3));
    EXPECT_TRUE(camera.tryDistort(Vec2F(0.6f, 0.79f), out));
    EXPECT_TRUE(camera.tryUndistort(Vec2F(0.3f, 0.39f), out));
}

TEST(SafeCamera, WideAngleModelsGoThroughTheirSplines) {
    struct Case {
        const char* name;
        Vec8F d;
        bool fishEye;
    };
    const Case cases[] = {
        {"fieldOfView", Vec8F(0.9f, 0, 0, 0, 0, 0, 0, 0), false},
        {"fisheye", Vec8F(-0.05f, 0.01f, -0.002f, 0.0003f, 0, 0, 0, 0), true},
    };
    for (const Case& c : cases) {
        SafeCamera camera = makeSafeCamera(c.d, c.fishEye);
        ASSERT_TRUE(camera.initialize()) << c.name;
        const bool fov = !c.fishEye;
        // Only the pair of splines belonging to the camera's own model may be built.
        EXPECT_EQ(camera.fovDistortSpline.isInit(), fov) << c.name;
        EXPECT_EQ(camera.fovUndistortSpline.isInit(), fov) << c.name;
        EXPECT_EQ(camera.fisheyeDistortSpline.isInit(), !fov) << c.name;
        EXPECT_EQ(camera.fisheyeUndistortSpline.isInit(), !fov) << c.name;
        EXPECT_EQ(camera.undistortionQuality, 0) << c.name;
        for (float r : {0.05f, 0.4f, 0.9f, 1.3f}) {
            const Vec2F ideal(0.8f * r, 0.6f * r);
            Vec2F d;
            ASSERT_TRUE(camera.tryDistort(ideal, d)) << c.name << " " << r;
            const Vec2F exact = camera.distort(ideal);
            EXPECT_NEAR(d.getItem(0), exact.getItem(0), 2e-6) << c.name << " " << r;
            EXPECT_NEAR(d.getItem(1), exact.getItem(1), 2e-6) << c.name << " " << r;
            Vec2F u;
            ASSERT_TRUE(camera.tryUndistort(d, u)) << c.name << " " << r;
            EXPECT_NEAR(u.getItem(0), ideal.getItem(0), 2e-5) << c.name << " " << r;
            EXPECT_NEAR(u.getItem(1), ideal.getItem(1), 2e-5) << c.name << " " << r;
        }
    }
}

TEST(SafeCamera, CopiesCarryLimitsAndSplines) {
    const Vec8F models[] = {Vec8F(0.9f, 0, 0, 0, 0, 0, 0, 0), Vec8F(-0.05f, 0.01f, 0, 0, 0, 0, 0, 0),
                            Vec8F(-0.2f, 0.04f, 0.001f, 0, 0, 0, 0, 0)};
    for (int k = 0; k < 3; ++k) {
        // Only the second model is a fisheye; the first is a field of view and the third a
        // polynomial without splines.
        SafeCamera source = makeSafeCamera(models[k], k == 1);
        ASSERT_TRUE(source.initialize());
        SafeCamera copy(source);
        SafeCamera assigned;
        assigned = source;
        SafeCamera moved;
        moved = std::move(source);
        // The source is read after being moved from, here and in the loop, so the test also
        // requires that a move leaves its limits and splines usable.
        EXPECT_EQ(copy.maxRadSqForDistort, source.maxRadSqForDistort);
        for (float r : {0.1f, 0.7f, 1.2f}) {
            const Vec2F p(0.6f * r, -0.8f * r);
            Vec2F a;
            Vec2F b;
            Vec2F c;
            Vec2F d;
            ASSERT_TRUE(source.tryDistort(p, a));
            ASSERT_TRUE(copy.tryDistort(p, b));
            ASSERT_TRUE(assigned.tryDistort(p, c));
            ASSERT_TRUE(moved.tryDistort(p, d));
            EXPECT_EQ(a, b);
            EXPECT_EQ(a, c);
            EXPECT_EQ(a, d);
        }
    }
}

TEST(SafeCamera, TopCentreOutsideTheUndistortionLimitFailsTheSanityCheck) {
    // The principal point lies far below the image: the top centre is beyond the
    // undistortion limit of the model.
    SafeCamera camera = makeSafeCamera(Vec8F(-0.3f, 0.01f, 0, 0, 0, 0, 0, 0), false, Vec2F(640, 480),
                                       Vec2F(100, 100), Vec2F(320, 400));
    LogCapture log;
    // The top centre is at (0 - 400) / 100 = -4, squared 16, against a limit of at most 0.513. The
    // bottom centre, near 0.8, is outside too, so the single message counted below shows that the
    // check ends at its first failure.
    EXPECT_FALSE(camera.initialize());
    EXPECT_FALSE(camera.isInitialised());
    EXPECT_EQ(log.count("Undistort point at top or bottom center failed"), 1);
}

TEST(SafeCamera, RoundTripMissingByMoreThanAPixelFailsTheSanityCheck) {
    // A huge focal length turns the solver's residual into many pixels.
    SafeCamera camera = makeSafeCamera(Vec8F(-0.3f, 0.01f, 0, 0, 0, 0, 0, 0), false, Vec2F(2, 1.2e6f),
                                       Vec2F(1e6f, 1e6f), Vec2F(1, 0.6e6f));
    // The check runs at the quality initialize() raises the camera to.
    camera.setUndistortionQuality(AR::CV::UNDISTORTION_QUALITY_MEDIUM);
    // Computes the limits alone, so the round trip can be measured here without the check that
    // initialize() makes.
    camera.computeDistortionThreshold();
    Vec2F ideal;
    ASSERT_TRUE(camera.tryUndistort(Vec2F(0, -0.6f), ideal));
    Vec2F back;
    ASSERT_TRUE(camera.tryDistort(ideal, back));
    const float missedPixels = std::fabs(back.getItem(1) + 0.6f) * 1e6f;
    // Establishes the precondition: if the solver became accurate enough to miss by less than a
    // pixel, the test would stop here and not blame initialize().
    ASSERT_GT(missedPixels, 1.0f);
    camera.setUndistortionQuality(AR::CV::UNDISTORTION_QUALITY_DEFAULT);

    LogCapture log;
    EXPECT_FALSE(camera.initialize());
    EXPECT_EQ(log.count("Distort is not the inverse of undistort at image top/bottom centre: error="), 1);
    EXPECT_EQ(log.asserts("0"), 1);
    EXPECT_FALSE(camera.isInitialised());
}

TEST(SafeCamera, ZeroHeightTestsOnlyTheTopRow) {
    SafeCamera camera = makeSafeCamera(Vec8F(-0.2f, 0.04f, 0, 0, 0, 0, 0, 0), false, Vec2F(640, 0));
    EXPECT_TRUE(camera.initialize());
    // A negative height skips the check altogether.
    SafeCamera negative = makeSafeCamera(Vec8F(-0.3f, 0.01f, 0, 0, 0, 0, 0, 0), false, Vec2F(640, -10),
                                         Vec2F(100, 100), Vec2F(320, 400));
    EXPECT_TRUE(negative.initialize());
}

TEST(SafeCamera, ImplausiblyTightLimitsAreReported) {
    // The model folds almost at once.
    SafeCamera camera = makeSafeCamera(Vec8F(-5.0f, 0.01f, 0, 0, 0, 0, 0, 0), false, Vec2F(64, 48),
                                       Vec2F(4000, 4000), Vec2F(32, 24));
    LogCapture log;
    camera.initialize();
    EXPECT_LT(camera.maxRadSqForDistort, 0.4f);
    EXPECT_EQ(log.asserts("maxRadSqForUndistort > 0.1 && maxRadSqForDistort > 0.4"), 1);
}

TEST(SafeCamera, IdentityCovarianceStaysIdentityWithoutDistortion) {
    SafeCamera camera = makeSafeCamera(Vec8F(0, 0, 0, 0, 0, 0, 0, 0));
    ASSERT_TRUE(camera.initialize());
    const Vec2F d(0.2f, -0.1f);
    Vec2F u;
    ASSERT_TRUE(camera.tryUndistort(d, u));
    // Starts at zero so that the ones on the diagonal must come from the call.
    Matrix22F out(0, 0, 0, 0);
    ASSERT_TRUE(camera.tryUndistortFeatMeasCov(Matrix22F(1, 0, 0, 1), d, u, out));
    EXPECT_NEAR(out.getItem(0, 0), 1.0f, 1e-3);
    EXPECT_NEAR(out.getItem(1, 1), 1.0f, 1e-3);
    EXPECT_NEAR(out.getItem(0, 1), 0.0f, 1e-3);
    EXPECT_NEAR(out.getItem(1, 0), 0.0f, 1e-3);
}

TEST(SafeCamera, CovarianceFollowsTheUndistortionJacobian) {
    SafeCamera camera = makeSafeCamera(Vec8F(-0.2f, 0.04f, 0, 0, 0, 0, 0, 0));
    ASSERT_TRUE(camera.initialize());
    // An error left by the undistortion is divided by the small displacement when derivatives are
    // taken, so both the result and the reference need the most accurate setting.
    camera.setUndistortionQuality(AR::CV::UNDISTORTION_QUALITY_HIGHEST);
    const Vec2F d(0.5f, 0.3f);
    Vec2F u;
    ASSERT_TRUE(camera.tryUndistort(d, u));
    const Matrix22F cov(2.0f, 0.5f, 0.5f, 1.0f);
    Matrix22F out;
    ASSERT_TRUE(camera.tryUndistortFeatMeasCov(cov, d, u, out));
    // Jacobian of the undistorted pixel position by central differences in double.
    auto undistortPixel = [&](double px, double py, double& ux, double& uy) {
        // Pixels are counted from the principal point, whose constant offset would cancel in the
        // differences: (200, 120) / 400 is the point d.
        const Vec2F q = camera.undistort(Vec2F(float(px / 400.0), float(py / 400.0)));
        ux = q.getItem(0) * 400.0;
        uy = q.getItem(1) * 400.0;
    };
    double J[2][2];
    const double h = 0.5;
    for (int k = 0; k < 2; ++k) {
        double ax, ay, bx, by;
        undistortPixel(200.0 + (k == 0 ? h : 0), 120.0 + (k == 1 ? h : 0), ax, ay);
        undistortPixel(200.0 - (k == 0 ? h : 0), 120.0 - (k == 1 ? h : 0), bx, by);
        // Column k holds the change of both outputs for a shift of input k.
        J[0][k] = (ax - bx) / (2 * h);
        J[1][k] = (ay - by) / (2 * h);
    }
    const double C[2][2] = {{2.0, 0.5}, {0.5, 1.0}};
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 2; ++c) {
            // Entry (r, c) of J C J^T, the covariance carried through the linearised undistortion.
            double e = 0;
            for (int i = 0; i < 2; ++i) {
                for (int j = 0; j < 2; ++j) e += J[r][i] * C[i][j] * J[c][j];
            }
            EXPECT_NEAR(out.getItem(r, c), e, 0.02 * std::fabs(e) + 0.01) << r << c;
        }
    }
}

TEST(SafeCamera, CovarianceFailsWhenADisplacedPointLeavesTheLimit) {
    SafeCamera camera = makeSafeCamera(Vec8F(0, 0, 0, 0, 0, 0, 0, 0));
    camera.initialize();
    // Sets the limit at radius 0.5. The displaced point is at 0.49990 + 0.00025 = 0.50015, just
    // past it, so one failing displacement is enough to refuse the whole covariance and leave out
    // as it was.
    camera.maxRadSqForUndistort = 0.25f;
    Matrix22F out(9, 9, 9, 9);
    // 0.4999 is inside; 0.4999 + 0.1 / 400 is not.
    EXPECT_FALSE(camera.tryUndistortFeatMeasCov(Matrix22F(1, 0, 0, 1), Vec2F(0.4999f, 0), Vec2F(0.4999f, 0), out));
    EXPECT_EQ(out, Matrix22F(9, 9, 9, 9));
}

TEST(SafeCamera, QualityIsRaisedOnlyDuringInitialisation) {
    for (uint8_t quality : {0, 1, 3}) {
        SafeCamera camera = makeSafeCamera(Vec8F(-0.05f, 0.01f, 0, 0, 0, 0, 0, 0), true);
        camera.setUndistortionQuality(quality);
        camera.initialize();
        EXPECT_EQ(camera.undistortionQuality, quality);
        // The iteration count has to return together with the quality; restoring only the quality
        // field would leave the solver at the raised effort.
        EXPECT_EQ(camera.undistMaxIterations, quality == 0 ? 5u : (quality == 1 ? 10u : 25u));
    }
}

TEST(SafeCamera, ModelNamesAsLogged) {
    // The table is in order of mode number, not of parameter count: 4PARAMS is 3 and 3PARAMS is 4.
    // Number 9 is past the last mode.
    const char* expected[] = {"MODE_LINEAR", "MODE_1PARAM",  "MODE_2PARAMS", "MODE_4PARAMS", "MODE_3PARAMS",
                              "MODE_5PARAMS", "MODE_6PARAMS", "MODE_8PARAMS", "MODE_FISHEYE", "UNKNOWN"};
    for (int m = 0; m < 10; ++m) EXPECT_STREQ(SafeCamera::getDistortionModeName(uint8_t(m)), expected[m]);
}

TEST(SafeCamera, SplineUsedBeforeInitialisationFallsBackToTheIdentityScale) {
    SafeCamera camera = makeSafeCamera(Vec8F(0.9f, 0, 0, 0, 0, 0, 0, 0));
    LogCapture log;
    Vec2F d;
    // The default limit of 400 lets the point through although no spline exists yet; the
    // evaluation then logs its message and yields a scale of 1, so the point comes back unchanged.
    ASSERT_TRUE(camera.tryDistort(Vec2F(0.3f, 0.4f), d));
    EXPECT_EQ(d, Vec2F(0.3f, 0.4f));
    EXPECT_EQ(log.count("HermiteSplineInterpolation::Evaluate() - not initialized"), 1);
}
