/*
 * Checks the pixel-to-pixel 2x2 matrices that WarpingMatrix computes between two camera views, and
 * its choice of pyramid level. One simple camera model serves the tests, so expected values can be
 * worked out by hand, or by a separate double-precision pinhole calculation for the case with a
 * plane normal. Other tests pin down when a call must be refused, what happens to its outputs
 * then, and which asserts it logs.
 */
#include "VIO/rig/WarpingMatrix.h"

#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

using AR::Math::Matrix22F;
using AR::Math::Vec2F;
using AR::Math::Vec2I;
using AR::Math::Vec3F;
using VIO::FullCamera;
using VIO::IntrinsicCamera;
using VIO::SE3Pose;
using VIO::WarpingMatrix;

namespace {

// 100 x 100 pixels, f = 64, centre (50, 50): at depth 2 a pixel is 1/32 of a unit.
IntrinsicCamera makeModel() {
    IntrinsicCamera camera;
    // The eight zeros leave a plain pinhole, so a point projects to 64 x / z + 50. The hand
    // calculations in the tests rely on exactly that.
    camera.set(IntrinsicCamera::Vec2(100, 100), IntrinsicCamera::Vec2(64, 64), IntrinsicCamera::Vec2(50, 50),
               IntrinsicCamera::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);
    camera.initialize();
    return camera;
}

// X is in camera coordinates, so callers apply the pose first. A failed projection is recorded but
// does not stop the test.
Vec2F project(const FullCamera& camera, const Vec3F& X) {
    Vec2F pixel;
    EXPECT_TRUE(camera.projectCameraToDevicePix(X, false, pixel));
    return pixel;
}

// Expected values come row by row. A tolerance of 0 demands exact equality.
void expectMatrix(const Matrix22F& M, float m00, float m01, float m10, float m11, float tolerance) {
    EXPECT_NEAR(m00, M.getItem(0, 0), tolerance);
    EXPECT_NEAR(m01, M.getItem(0, 1), tolerance);
    EXPECT_NEAR(m10, M.getItem(1, 0), tolerance);
    EXPECT_NEAR(m11, M.getItem(1, 1), tolerance);
}

// A zero rotation vector gives the identity rotation. The resulting pose maps X to R X + t.
SE3Pose pose(const Vec3F& rotationVector, const Vec3F& t) {
    return SE3Pose(AR::Math::SO3<float>::exp(rotationVector), t);
}

}  // namespace

TEST(WarpingMatrix, FrontoParallelIdentityAndTwiceAsClose) {
    VkTest::LogCapture log;
    const FullCamera camera(makeModel(), SE3Pose(), 0);
    const Vec3F P(0.25f, -0.5f, 2.0f);
    const SE3Pose Tr = pose(Vec3F(0.0f, 0.0f, 0.0f), Vec3F(0.0f, 0.0f, 0.0f));
    const SE3Pose Tc = Tr.inverse();
    const Vec2F c = project(camera, Tc * P);

    Matrix22F M;
    float scale = 0.0f;
    ASSERT_TRUE(WarpingMatrix::compute_NoNormal_Fast(P, c, 2.0f, Tc, camera, Tr, camera, M, scale));
    expectMatrix(M, 1, 0, 0, 1, 1e-5f);
    EXPECT_NEAR(1.0f, scale, 1e-5f);
    ASSERT_TRUE(WarpingMatrix::compute_NoNormal_Accurate(P, c, Tc, camera, Tr, camera, Vec2I(100, 100), M, scale));
    expectMatrix(M, 1, 0, 0, 1, 1e-4f);
    EXPECT_NEAR(1.0f, scale, 1e-4f);

    // The current camera one unit further along the optical axis: P at depth 1.
    const SE3Pose closer(AR::Math::SO3<float>(), Vec3F(0.0f, 0.0f, -1.0f));
    // P now lands on (66, 18) instead of (58, 34). One pixel at depth 1 spans 1/64 of a unit,
    // which is half a pixel at depth 2: hence 0.5 on the diagonal and a scale of 2.
    const Vec2F cc = project(camera, closer * P);
    ASSERT_TRUE(WarpingMatrix::compute_NoNormal_Fast(P, cc, 2.0f, closer, camera, Tr, camera, M, scale));
    expectMatrix(M, 0.5f, 0, 0, 0.5f, 1e-5f);
    EXPECT_NEAR(2.0f, scale, 1e-5f);
    // This variant gets c, the pixel of P in the reference view, where the fast one got the pixel
    // in the current view.
    ASSERT_TRUE(WarpingMatrix::compute_NoNormal_Accurate(P, c, closer, camera, Tr, camera, Vec2I(100, 100), M, scale));
    expectMatrix(M, 0.5f, 0, 0, 0.5f, 1e-4f);
    EXPECT_NEAR(2.0f, scale, 1e-4f);
    EXPECT_EQ(0, log.allAsserts());
}

TEST(WarpingMatrix, SmallOrMirroredDeterminantsAreRefused) {
    const FullCamera camera(makeModel(), SE3Pose(), 0);
    const Vec3F P(0.25f, -0.5f, 2.0f);
    // A reference frame whose x axis is mirrored: det = -1.
    SE3Pose mirrored;
    // Written straight into the matrix because exp() yields proper rotations only, never a mirror.
    mirrored.rotation().getItem(0, 0) = -1.0f;
    // The sevens are markers: both refused calls must leave M and scale untouched, which the exact
    // comparison at the end verifies.
    Matrix22F M(7, 7, 7, 7);
    float scale = 7.0f;
    EXPECT_FALSE(WarpingMatrix::compute_NoNormal_Fast(P, project(camera, P), 2.0f, SE3Pose(), camera, mirrored, camera,
                                                      M, scale));
    // A step so small that the determinant drops below 0.001.
    EXPECT_FALSE(WarpingMatrix::compute_NoNormal_Fast(P, project(camera, P), 0.05f, SE3Pose(), camera, SE3Pose(),
                                                      camera, M, scale));
    expectMatrix(M, 7, 7, 7, 7, 0.0f);
    EXPECT_EQ(7.0f, scale);
}

TEST(WarpingMatrix, ProjectedCentreLimits) {
    const FullCamera camera(makeModel(), SE3Pose(), 0);
    struct Case {
        float x;  // world x at depth 2: pixel 32 x + 50
        bool ok;
    };
    // The pixels are 4.9, 5.0, 99.99 and 100: for a width of 100 the accepted range includes 5 and
    // excludes 100. The two exact limits are representable in float, so rounding does not blur
    // them.
    const Case cases[] = {{-45.1f / 32.0f, false}, {-45.0f / 32.0f, true}, {49.99f / 32.0f, true}, {50.0f / 32.0f, false}};
    for (const Case& c : cases) {
        const Vec3F P(c.x, 0.0f, 2.0f);
        Matrix22F M;
        float scale = 0.0f;
        // The reference view is the current one: u is P's own pixel.
        const Vec2F u(32.0f * c.x + 50.0f, 50.0f);
        EXPECT_EQ(c.ok, WarpingMatrix::compute_NoNormal_Accurate(P, u, SE3Pose(), camera, SE3Pose(), camera,
                                                                 Vec2I(100, 100), M, scale))
            << u.getItem(0);
        if (c.ok) {
            expectMatrix(M, 1, 0, 0, 1, 1e-3f);
        }
    }
    // The top border as well.
    Matrix22F M;
    float scale = 0.0f;
    // P projects to y = 4.5 with x centred, while the pixel passed in is (50, 50), so only the
    // projected centre is near a border.
    EXPECT_FALSE(WarpingMatrix::compute_NoNormal_Accurate(Vec3F(0.0f, -45.5f / 32.0f, 2.0f), Vec2F(50.0f, 50.0f),
                                                          SE3Pose(), camera, SE3Pose(), camera, Vec2I(100, 100), M,
                                                          scale));
}

TEST(WarpingMatrix, ReferenceCameraMustBeCameraZero) {
    VkTest::LogCapture log;
    const FullCamera right(makeModel(), pose(Vec3F(0, 0, 0), Vec3F(-0.1f, 0, 0)), 1);
    const Vec3F P(0.25f, -0.5f, 2.0f);
    Matrix22F M;
    float scale = 0.0f;
    // The result is ignored; only the logged assert matters, and execution continues after it.
    WarpingMatrix::compute_NoNormal_Fast(P, Vec2F(58, 34), 2.0f, SE3Pose(), right, SE3Pose(), right, M, scale);
    EXPECT_EQ(1, log.asserts("calibKeyframe.getCameraIdx() == 0"));
    const FullCamera unset;
    WarpingMatrix::compute_NoNormal_Accurate(P, Vec2F(58, 34), SE3Pose(), right, SE3Pose(), unset, Vec2I(100, 100), M,
                                             scale);
    // Counts accumulate over the test: one from the fast call, one from this call. The unset
    // camera also trips the initialization assert.
    EXPECT_EQ(2, log.asserts("calibKeyframe.getCameraIdx() == 0"));
    EXPECT_EQ(1, log.asserts("isInitialized()"));
}

TEST(WarpingMatrix, WithNormalAgainstFiniteDifferencesThroughThePlane) {
    const IntrinsicCamera camera = makeModel();
    const Vec3F P(0.1f, -0.05f, 2.5f);
    // Normalized to unit length; the negative z turns it towards the cameras.
    const Vec3F n = [] {
        Vec3F v(0.2f, -0.1f, -1.0f);
        return v * (1.0f / AR::Math::length(v));
    }();
    const SE3Pose Ta = pose(Vec3F(0.02f, -0.05f, 0.01f), Vec3F(0.05f, 0.0f, 0.1f));
    const SE3Pose Tb = pose(Vec3F(-0.1f, 0.15f, 0.05f), Vec3F(-0.2f, 0.1f, 0.3f));

    Matrix22F J;
    ASSERT_TRUE(WarpingMatrix::compute_WithNormal_Accurate(P, n, Ta, camera, Tb, camera, J));

    // In double: pixel p of P in A, pixel offsets through the plane into B.
    auto toCamera = [](const SE3Pose& T, const double X[3], double out[3]) {
        for (int i = 0; i < 3; ++i) {
            out[i] = T.translation().getItem(size_t(i));
            for (int j = 0; j < 3; ++j) out[i] += double(T.rotation().getItem(size_t(i), size_t(j))) * X[j];
        }
    };
    // Projects by hand rather than through the camera class, so the reference values do not depend
    // on the code under test.
    auto pixelInB = [&](const double X[3], double q[2]) {
        double Xb[3];
        toCamera(Tb, X, Xb);
        q[0] = 64.0 * Xb[0] / Xb[2] + 50.0;
        q[1] = 64.0 * Xb[1] / Xb[2] + 50.0;
    };
    const double Pd[3] = {P.getItem(0), P.getItem(1), P.getItem(2)};
    double Xa[3];
    toCamera(Ta, Pd, Xa);
    const double p[2] = {64.0 * Xa[0] / Xa[2] + 50.0, 64.0 * Xa[1] / Xa[2] + 50.0};
    double centre[3];  // -Ra^T ta
    for (int i = 0; i < 3; ++i) {
        centre[i] = 0.0;
        // The swapped indices (j, i) read the rotation transposed, which is its inverse.
        for (int j = 0; j < 3; ++j) centre[i] -= double(Ta.rotation().getItem(size_t(j), size_t(i))) * Ta.translation().getItem(size_t(j));
    }
    double c[2];
    pixelInB(Pd, c);
    for (int k = 0; k < 2; ++k) {
        // Pixel p moved by one pixel, along x for k = 0 and y for k = 1, as a ray with z = 1 in A.
        const double ray[3] = {(p[0] + (k == 0 ? 1.0 : 0.0) - 50.0) / 64.0, (p[1] + (k == 1 ? 1.0 : 0.0) - 50.0) / 64.0, 1.0};
        double d[3];
        for (int i = 0; i < 3; ++i) {
            d[i] = 0.0;
            for (int j = 0; j < 3; ++j) d[i] += double(Ta.rotation().getItem(size_t(j), size_t(i))) * ray[j];
        }
        // Intersects the ray with the plane through P: n . (centre + s d - P) = 0 gives s = num /
        // den. Without the pixel offset this would return P itself.
        double num = 0.0;
        double den = 0.0;
        for (int i = 0; i < 3; ++i) {
            num += n.getItem(size_t(i)) * (Pd[i] - centre[i]);
            den += n.getItem(size_t(i)) * d[i];
        }
        double X[3];
        for (int i = 0; i < 3; ++i) X[i] = centre[i] + num / den * d[i];
        double q[2];
        pixelInB(X, q);
        // Column k of J is the shift in B per pixel along axis k in A. The tolerance leaves room
        // for the curvature that a whole-pixel step picks up.
        EXPECT_NEAR(q[0] - c[0], J.getItem(0, size_t(k)), 2e-3) << k;
        EXPECT_NEAR(q[1] - c[1], J.getItem(1, size_t(k)), 2e-3) << k;
    }

    // The same view on both sides maps offsets to themselves.
    ASSERT_TRUE(WarpingMatrix::compute_WithNormal_Accurate(P, n, Ta, camera, Ta, camera, J));
    expectMatrix(J, 1, 0, 0, 1, 2e-3f);
}

TEST(WarpingMatrix, WithNormalRefusesBackFacingAndNearPoints) {
    const IntrinsicCamera camera = makeModel();
    const Vec3F P(0.0f, 0.0f, 2.0f);
    Matrix22F J(7, 7, 7, 7);
    // The viewing ray from camera A is +z; a normal at angle a to it is (sin a, 0, cos a).
    struct Case {
        float degrees;
        bool ok;
    };
    // At 180 degrees the normal points straight back at the camera. Facing it slightly is not
    // enough: 99 degrees (cosine -0.156) is refused, 101 (-0.191) accepted.
    const Case cases[] = {{99.0f, false}, {101.0f, true}, {180.0f, true}, {90.0f, false}};
    for (const Case& c : cases) {
        const float a = c.degrees * 3.14159265f / 180.0f;
        EXPECT_EQ(c.ok, WarpingMatrix::compute_WithNormal_Accurate(P, Vec3F(std::sin(a), 0.0f, std::cos(a)), SE3Pose(),
                                                                   camera, SE3Pose(), camera, J))
            << c.degrees;
    }

    // P 0.01 in front of camera B is refused, 0.0101 is accepted.
    const Vec3F towardsA(0.0f, 0.0f, -1.0f);
    SE3Pose Ta;
    // Puts A 1.99 behind B, so P is at depth 2 in A and only its depth in B is critical.
    Ta.translation().set(0.0f, 0.0f, 1.99f);
    EXPECT_FALSE(
        WarpingMatrix::compute_WithNormal_Accurate(Vec3F(0.0f, 0.0f, 0.01f), towardsA, Ta, camera, SE3Pose(), camera, J));
    EXPECT_TRUE(
        WarpingMatrix::compute_WithNormal_Accurate(Vec3F(0.0f, 0.0f, 0.0101f), towardsA, Ta, camera, SE3Pose(), camera, J));
    // Pixel offsets at depth 2 in A become 2 / 0.0101 times larger in B.
    EXPECT_NEAR(2.0f / 0.0101f, J.getItem(0, 0), 0.5f);
}

TEST(WarpingMatrix, FindBestScale) {
    struct Case {
        unsigned int levels;
        float wanted;
        unsigned int level;
        float scale;
    };
    // Level n has scale 1 / 2^n. 0.35 goes to 0.25, but 0.375, midway between 0.5 and 0.25, goes
    // to 0.5. Twenty levels give the same result as eight, so level 7 is the last one used; zero
    // levels behave like one, and wanted scales above 1 stay at level 0.
    const Case cases[] = {
        {5, 0.35f, 2, 0.25f}, {5, 0.375f, 1, 0.5f}, {20, 0.001f, 7, 0.0078125f}, {8, 0.001f, 7, 0.0078125f},
        {1, 0.1f, 0, 1.0f},   {0, 0.5f, 0, 1.0f},   {3, 0.05f, 2, 0.25f},         {4, 1.7f, 0, 1.0f},
    };
    for (const Case& c : cases) {
        // Start values that no case expects, so an output left unwritten fails.
        unsigned int level = 99;
        float scale = 0.0f;
        WarpingMatrix::findBestScale(c.levels, c.wanted, level, scale);
        EXPECT_EQ(c.level, level) << c.levels << " " << c.wanted;
        // Powers of two are exact in float, so plain equality works.
        EXPECT_EQ(c.scale, scale) << c.levels << " " << c.wanted;
    }
}
