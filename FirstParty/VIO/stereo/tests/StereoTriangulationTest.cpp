// Stereo geometry: rays carried between the cameras, the triangulation of a
// match with its depth deviation, the measurement covariance and the
// correspondence errors of a feature's two measurements.
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "FeatureTrackerTestSupport.h"
#include "VIO/testscene/PlaneScene.h"
#include "StereoTestSupport.h"
#include "VIO/stereo/Stereo.h"
#include "VkTest/LogCapture.h"

namespace {

using namespace StereoTest;
using VkTest::LogCapture;

class StereoGeometryTest : public ::testing::Test {
protected:
    StereoGeometryTest() : params(makeParams()), rig(pinholeRig()) { stereo.init(params.get()); }

    // A maximum in the right camera at normalised (x, y), with the shifted point at (x2, y).
    static Stereo::StereoMaxPos maxPosAt(float x, float y, float x2) {
        Stereo::StereoMaxPos maxPos;
        maxPos.cam = V2(x, y);
        // Uses the intrinsics of pinholeRig, so pixel and normalised point agree: x = 0.1 gives
        // 345.6, the figure a failure message below expects.
        maxPos.pix = V2(256.0f * x + 320.0f, 256.0f * y + 240.0f);
        maxPos.frameId = frameOf(1, 2000000000ull);
        maxPos.interpCamLoc_minusDelta = V2(x2, y);
        return maxPos;
    }

    // Must stay ahead of stereo: the matcher holds a raw pointer to these parameters, so they have
    // to be destroyed after it.
    std::unique_ptr<VIO::SensorFusionParameters> params;
    VIO::FullStereoCameraCalibration rig;
    Stereo stereo;
};

TEST_F(StereoGeometryTest, RaysAndPixelsCarriedToTheOtherCamera) {
    // Camera 1 sits 0.125 m to the right: x - 0.125 at the same depth.
    const V2 n = stereo.reprojectLeftToRight(V3(0.1f, 0.05f, 1.0f), rig[0], rig[1], 2.0f);
    // The ray scaled to depth 2 is (0.2, 0.1, 2); the baseline takes it to (0.075, 0.1, 2), and
    // dividing by the depth gives (0.0375, 0.05).
    EXPECT_NEAR(0.075f / 2.0f, n.getItem(0), 1e-7f);
    EXPECT_NEAR(0.05f, n.getItem(1), 1e-7f);
    V2 pixel;
    // The same ray in pixels: (345.6 - 320) / 256 = 0.1 on the left, and 0.0375 * 256 + 320 =
    // 329.6 on the right.
    ASSERT_TRUE(VIO::unprojectAndReproject(V2(345.6f, 252.8f), rig[0], rig[1], 2.0f, pixel));
    EXPECT_NEAR(329.6f, pixel.getItem(0), 1e-3f);
    EXPECT_NEAR(252.8f, pixel.getItem(1), 1e-3f);
    // In front of the second camera by 0.01 or less: refused.
    VIO::FullStereoCameraCalibration forward;
    forward.push_back(rig[0]);
    forward.push_back(FullCamera(pinhole(256.0f, 256.0f), SE3Pose(AR::Math::SO3<float>(), V3(0.0f, 0.0f, -1.0f)), 1));
    // The second camera sits 1 m further forward, so a depth of 1 becomes 0 there and is refused,
    // while 1.02 leaves 0.02, just past the limit.
    EXPECT_FALSE(VIO::unprojectAndReproject(V2(320.0f, 240.0f), forward[0], forward[1], 1.0f, pixel));
    EXPECT_TRUE(VIO::unprojectAndReproject(V2(320.0f, 240.0f), forward[0], forward[1], 1.02f, pixel));

    LogCapture capture;
    params->StereoCfg.debugLogging = true;
    stereo.reprojectLeftToRight(V3(0.1f, 0.05f, 1.0f), rig[0], rig[1], 2.0f);
    // The logged point is the one before division by its depth, hence 0.075 and not 0.0375.
    EXPECT_EQ(1, capture.countEnding("INFO: rightPt=0.075000 0.100000 2.000000"));
}

TEST_F(StereoGeometryTest, DepthDeviationIsTheDepthChangeOfATenthOfAPixelTimesTwenty) {
    // A point 2 m ahead on the left optical axis; the shifted ray meets the left
    // one a given distance nearer.
    struct Case {
        float nearer;
        bool accepted;
        float sd;
    };
    // The expected deviation is 20 times the depth change: 20 * 0.001 = 0.02 is accepted, 20 *
    // 0.0004 = 0.008 is too small to be believed.
    for (const Case& c : {Case{0.001f, true, 0.02f}, Case{0.0004f, false, 0.008f}}) {
        LogCapture capture;
        VIO::DepthEst est;
        // In the right camera a point on the left axis at depth z appears at x = -0.125 / z. Depth
        // 2 gives -0.0625, and the shifted ray is the same formula at 2 - nearer.
        const Stereo::StereoMaxPos maxPos = maxPosAt(-0.125f / 2.0f, 0.0f, -0.125f / (2.0f - c.nearer));
        EXPECT_EQ(c.accepted, stereo.checkTriangulateAndStorePointNew(rig, 0, V2(0.0f, 0.0f), maxPos, est));
        if (c.accepted) {
            EXPECT_NEAR(2.0f, est.depth, 1e-5f);
            // Looser than the depth's tolerance, since the rounding error in the difference of two
            // nearly equal depths is also multiplied by 20.
            EXPECT_NEAR(c.sd, est.depthStd, 2e-4f);
            EXPECT_EQ(VIO::DepthEst::SET_FROM_STEREO, est.depthSource);
            // The estimate takes its time from the maximum but its camera from the index passed
            // in, here 0.
            EXPECT_TRUE(est.frameId == frameOf(0, 2000000000ull));
        } else {
            EXPECT_FALSE(est.depthEstValid());
            // The expected text stops at 0.00 because the digits after it depend on rounding.
            EXPECT_EQ(1, capture.count("INFO: Stereo match rejected because SD is unreasonably low: depth, s.d.= "
                                       "2.000000, 0.00"));
        }
    }
}

TEST_F(StereoGeometryTest, TriangulationFailures) {
    struct Case {
        const char* name;
        VIO::FullStereoCameraCalibration calibration;
        Stereo::StereoMaxPos maxPos;
        const char* line;
        const char* assertion;
    };
    // With the left ray on the axis, depth is -0.125 / x. No baseline and x = 0 give two identical
    // directions that never cross. x = 0.1 gives -1.25, behind the camera. x = -0.001 gives 125,
    // but its shifted partner 0.001 gives -125, so only the deviation step fails. Equal points at
    // -0.0625 give depth 2 both times, hence a deviation of 0.
    const Case cases[] = {
        {"parallel rays", pinholeRig(0.0f), maxPosAt(0.0f, 0.0f, -0.001f),
         "DEBUG: Stereo match found parallel rays (0.000000 0.000000 1.000000), (0.000000 0.000000 1.000000)", ""},
        {"behind the camera", pinholeRig(), maxPosAt(0.1f, 0.0f, 0.09f),
         "WARNING: Stereo reconstructed point behind camera--should be very rare, and only where distortion is very "
         "high. Right pixel location 345.6",
         ""},
        {"shift behind the camera", pinholeRig(), maxPosAt(-0.001f, 0.0f, 0.001f),
         "WARNING: Stereo reconstructed point behind camera while estimating standard deviation. This should be "
         "rare, and only occur where distortion is very high. Right pixel location 319.7",
         ""},
        {"no depth change", pinholeRig(), maxPosAt(-0.0625f, 0.0f, -0.0625f),
         "INFO: Stereo match rejected because SD is unreasonably low: depth, s.d.= 2.000000, 0.000000. Probably a "
         "mismatch.",
         "depthErr>0"},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        VIO::DepthEst est;
        EXPECT_FALSE(stereo.checkTriangulateAndStorePointNew(c.calibration, 0, V2(0.0f, 0.0f), c.maxPos, est))
            << c.name;
        EXPECT_EQ(1, capture.count(c.line)) << c.name;
        // A case that names an assertion must raise it once; the others must raise none at all.
        EXPECT_EQ(*c.assertion ? 1 : 0, *c.assertion ? capture.asserts(c.assertion) : capture.allAsserts())
            << c.name;
        EXPECT_FALSE(est.depthEstValid()) << c.name;
    }
}

TEST_F(StereoGeometryTest, MeasurementCovariance) {
    const VIOTest::PlaneScene scene(2);
    const VIO::IntrinsicCamera& camera = scene.rig[1].getIntrinsics();  // fx 415, fy 418
    const float var = params->Measurementnoise.varPixelNoise;
    params->Measurementnoise.useUndistortFeatMeasCov = false;
    VIO::M2x2 cov;
    ASSERT_TRUE(stereo.makeFeatMeasCov(V2(0.1f, 0.1f), V2(0.1f, 0.1f), camera, V2(1.0f, 0.0f), cov));
    // Pixel variance becomes normalised variance by dividing by the focal length squared,
    // separately for each axis.
    EXPECT_FLOAT_EQ(var / (415.0f * 415.0f), cov.getItem(0, 0));
    EXPECT_FLOAT_EQ(var / (418.0f * 418.0f), cov.getItem(1, 1));
    EXPECT_EQ(0.0f, cov.getItem(0, 1));
    EXPECT_EQ(0.0f, cov.getItem(1, 0));

    // Stretched across the line: sigma^2 along, 100 sigma^2 across, in pixels.
    LogCapture capture;
    params->StereoCfg.correctStereoMeasurementCovariance = true;
    params->StereoCfg.debugLogging = true;
    // Already of unit length (0.36 + 0.64 = 1), so the formulas below need no normalising.
    const float dx = 0.6f, dy = 0.8f;
    ASSERT_TRUE(stereo.makeFeatMeasCov(V2(0.1f, 0.1f), V2(0.1f, 0.1f), camera, V2(dx, dy), cov));
    const double along = var, across = 100.0 * var;
    // The sum of along * d * dT and across * p * pT, with p = (-dy, dx) perpendicular to d. For
    // var = 1 this gives q00 = 64.36, q01 = -47.52 and q11 = 36.64.
    const double q00 = along * dx * dx + across * dy * dy, q01 = (along - across) * dx * dy,
                 q11 = along * dy * dy + across * dx * dx;
    EXPECT_NEAR(q00 / (415.0 * 415.0), cov.getItem(0, 0), 1e-9);
    EXPECT_NEAR(q01 / (415.0 * 418.0), cov.getItem(0, 1), 1e-9);
    EXPECT_NEAR(q01 / (415.0 * 418.0), cov.getItem(1, 0), 1e-9);
    EXPECT_NEAR(q11 / (418.0 * 418.0), cov.getItem(1, 1), 1e-9);
    EXPECT_EQ(0, capture.allAsserts());
    // These figures are still in pixels, before the focal lengths are divided out; 1.5 and 150
    // show the factor of 100.
    EXPECT_EQ(1, capture.count("VERBOSE: Cov * dir=1.50000"));
    EXPECT_EQ(1, capture.count(", Cov * perp=150.0000"));

    // Through the undistortion, near the centre the same as without.
    params->Measurementnoise.useUndistortFeatMeasCov = true;
    params->StereoCfg.correctStereoMeasurementCovariance = false;
    V2 d;
    // The covariance call takes the distorted point first and the ideal one second, so d is
    // derived from the ideal point to make them a true pair.
    ASSERT_TRUE(camera.tryDistort(V2(0.01f, 0.01f), d));
    ASSERT_TRUE(stereo.makeFeatMeasCov(d, V2(0.01f, 0.01f), camera, V2(1.0f, 0.0f), cov));
    EXPECT_NEAR(var / (415.0f * 415.0f), cov.getItem(0, 0), 1e-3f * var / (415.0f * 415.0f));
}

TEST_F(StereoGeometryTest, CorrespondenceErrorsOfAFeatureMeasuredInBothCameras) {
    struct Case {
        V2 q0, q1;
        float error01, error10;
    };
    // On the epipolar line (the same row) both errors are 0; three rows apart
    // they are 3 pixels, signed by the direction of each line.
    const Case cases[] = {{V2(300.0f, 200.0f), V2(250.0f, 200.0f), 0.0f, 0.0f},
                          {V2(300.0f, 200.0f), V2(290.0f, 203.0f), 3.0f, 3.0f},
                          {V2(300.0f, 203.0f), V2(290.0f, 200.0f), -3.0f, -3.0f}};
    // In the second case q1 lies three rows below q0 and q0 three rows above q1, yet both errors
    // are +3, because the two epipolar lines run in opposite directions.
    for (const Case& c : cases) {
        TrackerTest::TestFeature feature;
        VIO::PointWithCov m0(frameOf(0)), m1(frameOf(1));
        m0.pix = c.q0;
        m1.pix = c.q1;
        feature.getTracks().init(2, m0);
        feature.getTracks()[1].init(m1);
        const std::pair<float, float> errors = stereo.getStereoCorrespondenceErrorPair(feature, rig);
        EXPECT_NEAR(c.error01, errors.first, 1e-3f);
        EXPECT_NEAR(c.error10, errors.second, 1e-3f);
    }
    // A point that cannot be undistorted gives 0.
    const VIOTest::PlaneScene scene(2);
    LogCapture capture;
    // 0 is also the error of a perfect match, so only the log line shows that the point was
    // refused.
    EXPECT_EQ(0.0f, stereo.computeStereoCorrespondenceError(V2(1e5f, 1e5f), V2(10.0f, 10.0f), scene.rig[0], scene.rig[1]));
    EXPECT_EQ(1, capture.count("Stereo::computeStereoCorrespondenceError() - point 100000.00 100000.00 is out of "
                               "undistortable area"));
}

}  // namespace
