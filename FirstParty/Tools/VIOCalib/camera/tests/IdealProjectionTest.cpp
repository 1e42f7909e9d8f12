// The fixed-intrinsics residual of one dot: the whitening of a distortion-free
// camera, the depth limit of isInit, the re-distortion test, the quiet border of
// the undistortion failures, the penalty residual and the derivatives; and the
// inverse square root it relies on.
#include "VIOCalib/camera/IdealProjection.h"

#include "AR/Math/ADSeeding.h"
#include "AR/Math/MatrixInvSqrt.h"
#include "SyntheticCapture.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using VIOCalib::IdealProjection;

// Without distortion, pixel (u, v) of this 640 x 480 camera corresponds to ((u - 320) / f, (v -
// 240) / f), so the tests can work out expected values by hand.
AR::CV::SafeCamera<float> linearCamera(float f) {
    AR::CV::SafeCamera<float> camera;
    camera.set(AR::Math::Vec2F(640.0f, 480.0f), AR::Math::Vec2F(f, f), AR::Math::Vec2F(320.0f, 240.0f),
               AR::Math::Vector<float, 8>(0, 0, 0, 0, 0, 0, 0, 0), false);
    camera.initialize();
    return camera;
}

// The pose only shifts along z, so the pattern's origin lands at depth z when the other transform
// is the identity.
AR::Math::SE3<float> atDepth(float z) {
    AR::Math::SE3<float> pose;
    pose.translation() = AR::Math::Vec3F(0.0f, 0.0f, z);
    return pose;
}

TEST(IdealProjectionTest, PinholeCameraWhitensByTheFocalLength) {
    const float f = 400.0f;
    const AR::CV::SafeCamera<float> camera = linearCamera(f);
    const IdealProjection obs(AR::Math::Vec2F(380.0f, 200.0f), AR::Math::Vec3F(0.01f, 0.02f, 0.0f), camera);
    // (380 - 320) / 400 = 0.15 and (200 - 240) / 400 = -0.1: the observation is kept in normalised
    // coordinates, not in pixels.
    EXPECT_FLOAT_EQ(60.0f / f, obs.idealObservation.getItem(0));
    EXPECT_FLOAT_EQ(-40.0f / f, obs.idealObservation.getItem(1));
    // Multiplying a normalised error by a diagonal of about f turns it back into pixels; zero
    // off-diagonal terms mean that neither axis leaks into the other.
    EXPECT_NEAR(f, obs.sqrtInfo.getItem(0, 0), 0.05f);
    EXPECT_NEAR(f, obs.sqrtInfo.getItem(1, 1), 0.05f);
    EXPECT_NEAR(0.0f, obs.sqrtInfo.getItem(0, 1), 0.05f);
    EXPECT_NEAR(0.0f, obs.sqrtInfo.getItem(1, 0), 0.05f);

    // The residual is the pixel reprojection error.
    const AR::Math::SE3<float> camTransform = atDepth(0.0f);
    // A zero shift is the identity, so the target pose alone moves the dot and the expected pixel
    // below needs no camera transform.
    const AR::Math::SE3<float> target =
        AR::Math::SE3<float>::exp(AR::Math::Vector<float, 6>(0.02f, -0.01f, 0.5f, 0.1f, 0.05f, -0.02f));
    AR::Math::Vector<float, 2> r;
    obs(r, camTransform, target);
    const AR::Math::Vec3F p = target * AR::Math::Vec3F(0.01f, 0.02f, 0.0f);
    const float u = f * p.getItem(0) / p.getItem(2) + 320.0f;
    const float v = f * p.getItem(1) / p.getItem(2) + 240.0f;
    EXPECT_NEAR(u - 380.0f, r.getItem(0), 0.01f);
    EXPECT_NEAR(v - 200.0f, r.getItem(1), 0.01f);
}

TEST(IdealProjectionTest, DepthLimitOfIsInit) {
    const IdealProjection obs(AR::Math::Vec2F(320.0f, 240.0f), AR::Math::Vec3F(0.0f, 0.0f, 0.0f), linearCamera(400.0f));
    const AR::Math::SE3<float> identity;
    // The limit itself is refused: a depth of 0.02 fails and 0.0201 passes.
    EXPECT_FALSE(obs.isInit(identity, atDepth(0.02f)));
    EXPECT_TRUE(obs.isInit(identity, atDepth(0.0201f)));
    // The depth tested is that of both transforms together: 0.01 + 0.0101 = 0.0201 passes although
    // each part alone is below the limit.
    EXPECT_TRUE(obs.isInit(atDepth(0.01f), atDepth(0.0101f)));

    AR::CV::SafeCamera<float> refusing = linearCamera(400.0f);
    // A zero limit makes the undistortion fail even at the principal point, where the radius is 0.
    refusing.maxRadSqForUndistort = 0.0f;
    VkTest::LogCapture log;
    const IdealProjection failed(AR::Math::Vec2F(320.0f, 240.0f), AR::Math::Vec3F(0.0f, 0.0f, 0.0f), refusing);
    // A depth of 1 is well above the limit, so the refusal can come only from the failed
    // undistortion, which leaves -1 in both coordinates as its mark.
    EXPECT_FALSE(failed.isInit(identity, atDepth(1.0f)));
    EXPECT_EQ(-1.0f, failed.idealObservation.getItem(0));
    EXPECT_EQ(-1.0f, failed.idealObservation.getItem(1));
}

TEST(IdealProjectionTest, UndistortionFailuresNearTheBorderAreQuiet) {
    AR::CV::SafeCamera<float> refusing = linearCamera(400.0f);
    refusing.maxRadSqForUndistort = 0.0f;
    struct Case {
        float x, y;
        int lines;
    };
    // The border is 50 pixels wide on the 640 x 480 image: x = 50 and x = 589 still warn, x = 49
    // and x = 590 do not. One coordinate in the border is enough for silence, as (49, 240) shows.
    const Case cases[] = {{30, 240, 0}, {320, 240, 1}, {50, 50, 1}, {49, 240, 0}, {589, 429, 1}, {590, 240, 0}};
    for (const Case& c : cases) {
        // A new capture for each case keeps the counts from adding up over the loop.
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
        const IdealProjection obs(AR::Math::Vec2F(c.x, c.y), AR::Math::Vec3F(0.0f, 0.0f, 0.0f), refusing);
        EXPECT_EQ(c.lines, log.countStartingWith("AR WARNING: Cannot undistort (")) << c.x << " " << c.y;
        EXPECT_EQ(c.lines, int(log.lines().size())) << c.x << " " << c.y;
    }
    VkTest::LogCapture log;
    const IdealProjection centre(AR::Math::Vec2F(320.0f, 240.0f), AR::Math::Vec3F(0.0f, 0.0f, 0.0f), refusing);
    EXPECT_EQ(1, log.countEnding("WARNING: Cannot undistort (320,240)"));
}

// A camera whose undistortion takes its table value only, with its first
// coefficient moved afterwards: distortion and undistortion then disagree.
AR::CV::SafeCamera<float> skewedCamera(float delta) {
    AR::CV::SafeCamera<float> camera = VIOCalibTest::makeModelCamera(2, 640, 480, 400.0f);
    camera.undistMaxIterations = 1;
    // With delta = 0 the two directions agree as well as the table allows; a growing delta drives
    // them apart, which the bisection below depends on.
    camera.distortion.getItem(0) += delta;
    return camera;
}

// The distance between a pixel and its undistorted and re-distorted copy.
float redistortionError(const AR::CV::SafeCamera<float>& camera, float px, float py) {
    const float fx = camera.focalLength.getItem(0), cx = camera.principalPoint.getItem(0);
    const float fy = camera.focalLength.getItem(1), cy = camera.principalPoint.getItem(1);
    AR::Math::Vec2F u, d;
    EXPECT_TRUE(camera.tryUndistort(
        AR::Math::Vec2F((px - cx) * camera.invFocalLength.getItem(0), (py - cy) * camera.invFocalLength.getItem(1)), u));
    EXPECT_TRUE(camera.tryDistort(u, d));
    return std::hypot(d.getItem(0) * fx + cx - px, d.getItem(1) * fy + cy - py);
}

TEST(IdealProjectionTest, RedistortionBeyondOnePixelIsRefused) {
    // The pixel is far from the image centre, where a change of coefficient has a large effect,
    // but still inside the 50-pixel border.
    const float px = 560.0f, py = 420.0f;
    for (const float wanted : {1.1f, 0.9f}) {
        // The coefficient change that gives the wanted error at the pixel, by bisection.
        float lo = 0.0f, hi = 0.05f;
        // Too small an error raises lo, otherwise hi comes down. Sixty halvings of 0.05 go beyond
        // float resolution, so the result is as close as the type allows, provided that the error
        // grows with delta.
        for (int i = 0; i < 60; ++i) {
            const float mid = 0.5f * (lo + hi);
            (redistortionError(skewedCamera(mid), px, py) < wanted ? lo : hi) = mid;
        }
        const AR::CV::SafeCamera<float> camera = skewedCamera(0.5f * (lo + hi));
        // If the range 0 to 0.05 did not contain the wanted error, the search would end at one of
        // its ends; this stops the test before it judges the wrong camera.
        ASSERT_NEAR(wanted, redistortionError(camera, px, py), 0.01f);
        VkTest::LogCapture log;
        const IdealProjection obs(AR::Math::Vec2F(px, py), AR::Math::Vec3F(0.0f, 0.0f, 0.0f), camera);
        const bool accepted = wanted < 1.0f;
        EXPECT_EQ(accepted, obs.isInit(AR::Math::SE3<float>(), atDepth(1.0f))) << wanted;
        EXPECT_EQ(accepted ? 0 : 1,
                  log.countStartingWith(
                      "AR WARNING: Re-distorted pixel location does not match original location: ("))
            << wanted;
        if (!accepted) {
            EXPECT_EQ(1, log.count(" != (560,420)"));
        }
    }
}

TEST(IdealProjectionTest, PenaltyBelowMinimumDepth) {
    const float f = 400.0f;
    const IdealProjection obs(AR::Math::Vec2F(380.0f, 200.0f), AR::Math::Vec3F(0.0f, 0.0f, 0.0f), linearCamera(f));
    AR::Math::Vector<float, 2> r;
    // Depth 0.01 is below the limit, so each normalised coordinate is replaced by 1000. For x that
    // gives about 400 * (1000 - 0.15) = 399940, where the plain projection of this centred dot
    // would give 400 * (0 - 0.15) = -60.
    obs(r, AR::Math::SE3<float>(), atDepth(0.01f));
    const float ex = 1000.0f - obs.idealObservation.getItem(0);
    const float ey = 1000.0f - obs.idealObservation.getItem(1);
    EXPECT_NEAR(obs.sqrtInfo.getItem(0, 0) * ex + obs.sqrtInfo.getItem(0, 1) * ey, r.getItem(0), 0.5f);
    EXPECT_NEAR(obs.sqrtInfo.getItem(1, 0) * ex + obs.sqrtInfo.getItem(1, 1) * ey, r.getItem(1), 0.5f);
}

// Derivatives over both transforms against central differences, through a
// distorting camera.
TEST(IdealProjectionTest, JacobianMatchesCentralDifferences) {
    const AR::CV::SafeCamera<float> camera = VIOCalibTest::makeModelCamera(8, 640, 480, 320.0f);
    const IdealProjection obs(AR::Math::Vec2F(410.0f, 170.0f), AR::Math::Vec3F(0.03f, -0.02f, 0.0f), camera);
    const AR::Math::SE3<float> camTransform =
        AR::Math::SE3<float>::exp(AR::Math::Vector<float, 6>(-0.08f, 0.001f, 0.002f, 0.01f, -0.02f, 0.005f));
    const AR::Math::SE3<float> target =
        AR::Math::SE3<float>::exp(AR::Math::Vector<float, 6>(0.1f, -0.05f, 0.45f, 0.2f, -0.1f, 0.05f));
    // Below the depth limit the residual is the penalty, and the comparison would say nothing
    // about the projection's derivatives.
    ASSERT_TRUE(obs.isInit(camTransform, target));
    AR::Math::Vector<AR::Math::ad<float, 12>, 2> rAD;
    // Derivatives 0 to 5 belong to the camera transform and 6 to 11 to the target; the loop's j <
    // 6 and j % 6 follow this layout.
    obs(rAD, AR::Math::makeADSE3<12>(camTransform, 0), AR::Math::makeADSE3<12>(target, 6));
    for (int j = 0; j < 12; ++j) {
        const float h = 1e-3f;
        AR::Math::Vector<float, 6> delta(AR::Math::ZeroVector(6));
        delta.getItem(size_t(j % 6)) = h;
        const AR::Math::SE3<float> step = AR::Math::SE3<float>::exp(delta);
        delta.getItem(size_t(j % 6)) = -h;
        const AR::Math::SE3<float> back = AR::Math::SE3<float>::exp(delta);
        AR::Math::Vector<float, 2> rp, rm;
        if (j < 6) {
            // The step multiplies from the left, and the seeding has to perturb on the same side
            // for the derivatives to agree.
            obs(rp, step * camTransform, target);
            obs(rm, back * camTransform, target);
        } else {
            obs(rp, camTransform, step * target);
            obs(rm, camTransform, back * target);
        }
        for (int i = 0; i < 2; ++i) {
            const double numeric = (double(rp.getItem(size_t(i))) - double(rm.getItem(size_t(i)))) / (2.0 * h);
            // The tolerance is 0.02 for small derivatives and about 2 % for large ones: a slope of
            // 400 may differ by 8.02.
            EXPECT_NEAR(numeric, rAD.getItem(size_t(i)).der().getItem(size_t(j)), 0.02 * (1 + std::fabs(numeric)))
                << j << " " << i;
        }
    }
}

TEST(IdealProjectionTest, InverseSquareRootRules) {
    AR::Math::Matrix<float, 2, 2> w;
    ASSERT_TRUE(AR::Math::matrixInvSqrt(AR::Math::Matrix<float, 2, 2>(4.0f, 0.0f, 0.0f, 1.0f), w));
    EXPECT_NEAR(0.5f, w.getItem(0, 0), 1e-6f);
    EXPECT_NEAR(1.0f, w.getItem(1, 1), 1e-6f);
    EXPECT_NEAR(0.0f, w.getItem(0, 1), 1e-6f);
    EXPECT_NEAR(0.0f, w.getItem(1, 0), 1e-6f);
    // This matrix is positive definite, yet it is refused for its eigenvalue ratio of 1e5.
    EXPECT_FALSE(AR::Math::matrixInvSqrt(AR::Math::Matrix<float, 2, 2>(1.0f, 0.0f, 0.0f, 1e-5f), w));

    // A small well-conditioned covariance: w w m = I, and the self-check stays quiet.
    VkTest::LogCapture log;
    // The eigenvalues are about 2.6e-5 and 1.1e-5. The smaller is close to the 1e-5 refused above,
    // but their ratio is only 2.4, so small size alone must not cause a refusal.
    const AR::Math::Matrix<float, 2, 2> m(2.5e-5f, 4e-6f, 4e-6f, 1.2e-5f);
    ASSERT_TRUE(AR::Math::matrixInvSqrt(m, w));
    const AR::Math::Matrix<float, 2, 2> check = w * w * m;
    EXPECT_NEAR(1.0f, check.getItem(0, 0), 1e-3f);
    EXPECT_NEAR(1.0f, check.getItem(1, 1), 1e-3f);
    EXPECT_NEAR(0.0f, check.getItem(0, 1), 1e-3f);
    EXPECT_EQ(0, log.allAsserts());
}

}  // namespace
