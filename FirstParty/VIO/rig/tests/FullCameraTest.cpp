/*
 * Tests a single camera of a rig: projection to pixels, the reference flag, changes between
 * reference and local frames, resizing, undistortion settings and the reports of an uninitialised
 * camera. Most cases build a pinhole model with makeModel, join it with a pose and an index, and
 * compare with values worked out by hand. Failed assertions do not stop the code under test; they
 * are collected by a log capture and counted. The one warning that is given once per process is
 * tested in a process of its own.
 */
#include "VIO/rig/FullCamera.h"

#include "VkTest/FreshProcess.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

using AR::Math::Vec2F;
using AR::Math::Vec3F;
using VIO::FullCamera;
using VIO::IntrinsicCamera;
using VIO::SE3Pose;

namespace {

// One focal length serves both axes, and the model is never fisheye. The result of initialize() is
// not looked at, so arguments have to describe a usable camera.
IntrinsicCamera makeModel(float width, float height, float f, float cx, float cy,
                          const IntrinsicCamera::Vec8& d = IntrinsicCamera::Vec8(0, 0, 0, 0, 0, 0, 0, 0)) {
    IntrinsicCamera camera;
    camera.set(IntrinsicCamera::Vec2(width, height), IntrinsicCamera::Vec2(f, f), IntrinsicCamera::Vec2(cx, cy), d,
               false);
    camera.initialize();
    return camera;
}

// The vector handed to exp is the rotation axis times the angle in radians.
SE3Pose rotationAboutY(float angle, const Vec3F& t) {
    return SE3Pose(AR::Math::SO3<float>::exp(Vec3F(0.0f, angle, 0.0f)), t);
}

// A tolerance of 0 demands equal values, which suits poses that should be passed through
// untouched.
void expectPoseNear(const SE3Pose& a, const SE3Pose& b, float tolerance) {
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(a.translation().getItem(i), b.translation().getItem(i), tolerance);
        for (size_t j = 0; j < 3; ++j) EXPECT_NEAR(a.rotation().getItem(i, j), b.rotation().getItem(i, j), tolerance);
    }
}

}  // namespace

TEST(FullCamera, TestCameraProjectsThroughItsCentre) {
    VkTest::LogCapture log;
    const FullCamera camera = FullCamera::makeEmptyInitCameraForTesting();
    EXPECT_TRUE(camera.isInitialized());
    EXPECT_TRUE(camera.isReferenceCamera());
    EXPECT_EQ(0, camera.getCameraIdx());
    EXPECT_EQ(100.0f, camera.getIntrinsics().imageSize.getItem(0));
    EXPECT_EQ(99.0f, camera.getIntrinsics().focalLength.getItem(1));

    struct Case {
        Vec3F point;
        bool distort;
        bool projected;
        float x;
        float y;
    };
    // With focal length 99 and centre 50, the point (1, 0, 2) lands at 99 * 1 / 2 + 50 = 99.5 and
    // (0, -1, 4) at 99 * -1 / 4 + 50 = 25.25. Refused points yield the pixel (-1, -1).
    const Case cases[] = {
        {Vec3F(0.0f, 0.0f, 1.0f), true, true, 50.0f, 50.0f},
        {Vec3F(1.0f, 0.0f, 2.0f), false, true, 99.5f, 50.0f},
        {Vec3F(0.0f, -1.0f, 4.0f), true, true, 50.0f, 25.25f},
        // Depth exactly 0.01 is not in front of the camera.
        {Vec3F(0.0f, 0.0f, 0.01f), true, false, -1.0f, -1.0f},
        {Vec3F(0.0f, 0.0f, -2.0f), false, false, -1.0f, -1.0f},
        {Vec3F(0.0f, 0.0f, 0.0101f), true, true, 50.0f, 50.0f},
    };
    for (const Case& c : cases) {
        // Starting from (7, 7) proves that a refused projection overwrites the pixel with -1 and
        // does not leave it alone.
        Vec2F pixel(7.0f, 7.0f);
        EXPECT_EQ(c.projected, camera.projectCameraToDevicePix(c.point, c.distort, pixel)) << c.point.getItem(2);
        EXPECT_FLOAT_EQ(c.x, pixel.getItem(0));
        EXPECT_FLOAT_EQ(c.y, pixel.getItem(1));
    }
    EXPECT_EQ(0, log.allAsserts());
}

TEST(FullCamera, ReferenceFlagNeedsTheExactIdentity) {
    VkTest::LogCapture log;
    const IntrinsicCamera model = makeModel(100, 100, 99, 50, 50);
    SE3Pose shifted;
    // Even a shift far below any useful precision clears the flag, so the comparison has no
    // tolerance.
    shifted.translation().set(0.0f, 0.0f, 1e-9f);
    SE3Pose almost;
    almost.rotation().getItem(1, 1) = 0.9999999f;
    SE3Pose notANumber;
    // A NaN compares unequal to 0, so such a pose must not count as the identity.
    notANumber.translation().set(0.0f, std::nanf(""), 0.0f);
    struct Case {
        SE3Pose pose;
        bool reference;
    };
    const Case cases[] = {{SE3Pose(), true}, {shifted, false}, {almost, false}, {notANumber, false}};
    // Index 1 is used throughout to show that the flag follows from the pose and not from the
    // camera index.
    for (const Case& c : cases) EXPECT_EQ(c.reference, FullCamera(model, c.pose, 1).isReferenceCamera());

    FullCamera camera(model, shifted, 1);
    // Replacing the pose has to recompute the flag, which was false for the shifted pose.
    camera.setExtrinsics(SE3Pose());
    EXPECT_TRUE(camera.isReferenceCamera());
    EXPECT_EQ(0, log.allAsserts());
}

TEST(FullCamera, TransformsBetweenReferenceAndLocalFrames) {
    const IntrinsicCamera model = makeModel(640, 480, 400, 320, 240);
    const SE3Pose T = rotationAboutY(0.3f, Vec3F(0.5f, -1.0f, 2.0f));
    const FullCamera left(model, SE3Pose(), 0);
    const SE3Pose E = rotationAboutY(-0.05f, Vec3F(-0.1f, 0.0f, 0.002f));
    const FullCamera right(model, E, 1);

    // The left camera is the reference, so both conversions must return T bit for bit.
    expectPoseNear(T, left.getWorldInCamLocal(T), 0.0f);
    expectPoseNear(T, left.getWorldInCamReference(T), 0.0f);
    // The right camera's pose is its own transform applied after T; the other order would give a
    // different pose.
    expectPoseNear(E * T, right.getWorldInCamLocal(T), 1e-6f);
    // Going to the local frame and back multiplies by E and its inverse, and the extra rounding
    // gets a wider tolerance.
    expectPoseNear(T, right.getWorldInCamReference(right.getWorldInCamLocal(T)), 1e-5f);

    // A point in the right camera's frame, back in the reference frame: R^T (x - t).
    const Vec3F x(0.3f, -0.2f, 1.5f);
    // Applying E to the result must restore x, which checks the inverse without writing it out a
    // second time.
    const Vec3F back = right.transformToReferenceCamera(x);
    const Vec3F again = E * back;
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(x.getItem(i), again.getItem(i), 1e-6f);
    EXPECT_EQ(x.getItem(0), left.transformToReferenceCamera(x).getItem(0));

    // Projection goes through the camera's own transform.
    Vec2F pixel;
    // back lies in the reference frame, so the camera must apply E before dividing by depth. The
    // pixel is then 400 * 0.2 + 320 = 400 across and about 186.67 down.
    ASSERT_TRUE(right.projectCameraToDevicePix(back, false, pixel));
    EXPECT_NEAR(400.0f * 0.3f / 1.5f + 320.0f, pixel.getItem(0), 1e-3f);
    EXPECT_NEAR(400.0f * -0.2f / 1.5f + 240.0f, pixel.getItem(1), 1e-3f);
}

TEST(FullCamera, ChangeSizeScalesByTheLongerSidesRatio) {
    struct Case {
        float width;
        float height;
        float f;
        float cx;
        float cy;
    };
    // The start is 320 x 240 with focal length 200 and centre (160, 120). Doubling both sides
    // doubles everything. For 240 x 320 the width ratio is 0.75 and the height ratio 4/3, which
    // gives focal length 266.67 and centre (120, 160).
    const Case cases[] = {
        {640.0f, 480.0f, 400.0f, 320.0f, 240.0f},
        // Portrait: the principal point by 0.75 and 4/3, both focal lengths by the height ratio.
        {240.0f, 320.0f, 200.0f * 320.0f / 240.0f, 160.0f * 0.75f, 120.0f * 320.0f / 240.0f},
    };
    for (const Case& c : cases) {
        FullCamera camera(makeModel(320, 240, 200, 160, 120), SE3Pose(), 0);
        camera.changeSize(IntrinsicCamera::Vec2(c.width, c.height));
        const IntrinsicCamera& m = camera.getIntrinsics();
        EXPECT_EQ(c.width, m.imageSize.getItem(0));
        EXPECT_EQ(c.height, m.imageSize.getItem(1));
        EXPECT_FLOAT_EQ(c.f, m.focalLength.getItem(0));
        EXPECT_FLOAT_EQ(c.f, m.focalLength.getItem(1));
        EXPECT_FLOAT_EQ(c.cx, m.principalPoint.getItem(0));
        EXPECT_FLOAT_EQ(c.cy, m.principalPoint.getItem(1));
        // The stored inverse has to follow the new focal length, because turning pixels into rays
        // multiplies by it.
        EXPECT_FLOAT_EQ(1.0f / c.f, m.invFocalLength.getItem(0));
    }

    VkTest::LogCapture log;
    FullCamera camera(makeModel(320, 240, 200, 160, 120), SE3Pose(), 0);
    // One side of 0 is enough for refusal: a message is logged and the old size and focal length
    // stay.
    camera.changeSize(IntrinsicCamera::Vec2(0.0f, 240.0f));
    EXPECT_EQ(1, log.countEnding("Camera: Can not change size to smaller than 0.0"));
    EXPECT_EQ(320.0f, camera.getIntrinsics().imageSize.getItem(0));
    EXPECT_EQ(200.0f, camera.getIntrinsics().focalLength.getItem(0));
}

TEST(FullCamera, UndistortionQualityTable) {
    struct Case {
        int quality;
        uint32_t maxIterations;
        float lower;
        float upper;
        uint32_t secondPoint;
    };
    // Higher qualities allow more iterations and, up to 3, a narrower ratio band; 4 keeps the band
    // of 3. The values 0 and 7 have no row of their own and get the default limits.
    const Case cases[] = {
        {1, 10, 0.9998f, 1.0002f, 3},        {2, 15, 0.99995f, 1.00005f, 4},  {3, 25, 0.999995f, 1.000005f, 6},
        {4, 100, 0.999995f, 1.000005f, 20},  {0, 5, 0.9995f, 1.0005f, 2},     {7, 5, 0.9995f, 1.0005f, 2},
    };
    for (const Case& c : cases) {
        FullCamera camera = FullCamera::makeEmptyInitCameraForTesting();
        camera.setUndistortionQuality(static_cast<AR::CV::UNDISTORTION_QUALITY>(c.quality));
        const IntrinsicCamera& m = camera.getIntrinsics();
        // The requested value is stored as given, even where the limits come from the default row.
        EXPECT_EQ(c.quality, m.undistortionQuality);
        EXPECT_EQ(c.maxIterations, m.undistMaxIterations) << c.quality;
        EXPECT_EQ(c.lower, m.undistRatioMin) << c.quality;
        EXPECT_EQ(c.upper, m.undistRatioMax) << c.quality;
        EXPECT_EQ(c.secondPoint, m.undistSecondPointIterations) << c.quality;
    }
    // The default row is that of a fresh model.
    const IntrinsicCamera fresh;
    EXPECT_EQ(5u, fresh.undistMaxIterations);
    EXPECT_EQ(0.9995f, fresh.undistRatioMin);
}

// The coefficients give a factor of 1 - 0.05 + 0.003125 = 0.953125 at r = 0.5, so distortion moves
// the pixel from 520 to 510.625. Three undistorted calls must produce a single warning.
TEST(FullCamera, ProjectingWithoutDistortionWarnsOncePerProcess) {
    // The warning is given once per process: the scenario runs in one of its own.
    VK_IN_FRESH_PROCESS({
        VkTest::LogCapture log;
        const FullCamera camera(makeModel(640, 480, 400, 320, 240, IntrinsicCamera::Vec8(-0.2f, 0.05f, 0, 0, 0, 0, 0, 0)),
                                SE3Pose(), 0);
        ASSERT_EQ(AR::CV::MODE_2PARAMS, camera.getIntrinsics().getDistortionMode());
        Vec2F pixel;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(camera.projectCameraToDevicePix(Vec3F(0.5f, 0.0f, 1.0f), false, pixel));
            EXPECT_FLOAT_EQ(520.0f, pixel.getItem(0));
        }
        EXPECT_EQ(1, log.countEnding("WARNING: Warning: not distorting points on project despite "
                                     "mCamera.getDistortionMode()=2"));
        // With distortion the radial factor 1 - 0.2 r^2 + 0.05 r^4 at r = 0.5.
        ASSERT_TRUE(camera.projectCameraToDevicePix(Vec3F(0.5f, 0.0f, 1.0f), true, pixel));
        EXPECT_NEAR(320.0f + 400.0f * 0.5f * (1.0f - 0.2f * 0.25f + 0.05f * 0.0625f), pixel.getItem(0), 1e-3f);
    });
}

TEST(FullCamera, UninitialisedCameraOnlyReports) {
    VkTest::LogCapture log;
    const FullCamera empty;
    EXPECT_EQ(-1, empty.getCameraIdx());
    EXPECT_FALSE(empty.isInitialized());
    // The accessors report and still return, so these calls are made just for their assertions and
    // the results are dropped.
    empty.getIntrinsics();
    EXPECT_EQ(1, log.asserts("isInitialized()"));
    empty.getCamReferenceToLocal();
    EXPECT_EQ(1, log.asserts("mCamera.isInitialised()"));
    Vec2F pixel;
    // The count rises from 1 to 2 because the log has not been cleared since the previous call.
    empty.projectCameraToDevicePix(Vec3F(0.0f, 0.0f, 1.0f), false, pixel);
    EXPECT_EQ(2, log.asserts("mCamera.isInitialised()"));

    // A model that is set but never given its validity range.
    IntrinsicCamera notReady;
    notReady.set(IntrinsicCamera::Vec2(10, 10), IntrinsicCamera::Vec2(5, 5), IntrinsicCamera::Vec2(5, 5),
                 IntrinsicCamera::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);
    // The flag is cleared by hand so that the constructor receives a model with values but not
    // ready for use.
    notReady.initialised = false;
    log.clear();
    const FullCamera camera(notReady, SE3Pose(), 0);
    // The constructor itself reports twice: once for the model, once for the camera as a whole.
    EXPECT_EQ(1, log.asserts("mCamera.isInitialised()"));
    EXPECT_EQ(1, log.asserts("isInitialized()"));
    // The flag depends on the pose alone, so it holds even for a camera that is not initialised.
    EXPECT_TRUE(camera.isReferenceCamera());

    // A good model with a negative index is not initialised either.
    log.clear();
    const FullCamera unplaced(makeModel(10, 10, 5, 5, 5), SE3Pose(), -1);
    EXPECT_FALSE(unplaced.isInitialized());
    EXPECT_EQ(1, log.asserts("isInitialized()"));
}
