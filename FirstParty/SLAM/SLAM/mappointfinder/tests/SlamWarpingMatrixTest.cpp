/*
 * Checks the 2 x 2 matrices that carry small pixel steps around a map point from one view to
 * another, and the 8 x 8 patches cut with such a matrix. The reference is built independently: a
 * pixel's ray is cut with the point's plane, the hit is projected into the other view, and finite
 * differences of that map give the expected matrix. Cameras with and without distortion go through
 * the same helpers, chosen by a flag. The remaining tests pin down when a warp is refused: grazing
 * patches, border pixels, mirrored views, zero depths and values that are not numbers. Patches are
 * compared pixel by pixel with a direct cut from the pyramid level expected to be used.
 */
#include "SLAM/mappointfinder/WarpingMatrix.h"

#include "SlamMapTestSupport.h"

#include "AR/CV/Image/ImageOps.h"
#include "AR/CV/Image/ImageStack.h"
#include "AR/CV/Match/NCCPatch8x8.h"
#include "AR/Math/Conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

using AR::Math::Matrix22F;
using AR::Math::Matrix33F;
using AR::Math::Vec2F;
using AR::Math::Vec3F;
using SLAM::Camera;
using SLAM::Pose;
using SLAM::WarpingMatrix;

namespace {

// The vertical focal length is 1 % longer than the horizontal one and the principal point lies off
// the image centre, so swapping the axes or assuming a centred image changes the results. Zero for
// both coefficients gives a pure pinhole camera.
Camera makeCamera(float k1, float k2, float focal = 500.0f) {
    Camera camera;
    camera.set(Camera::Vec2(640.0f, 480.0f), Camera::Vec2(focal, focal * 1.01f), Camera::Vec2(318.0f, 243.0f),
               Camera::Vec8(k1, k2, 0, 0, 0, 0, 0, 0), false);
    return camera;
}

// Distortion acts on the normalised coordinates, after the division by depth and before focal
// length and principal point. The point must not have depth zero in this view, as nothing here
// checks it.
Vec2F distortedPixel(const Camera& camera, const Pose& worldToCamera, const Vec3F& X) {
    const Vec3F c = worldToCamera * X;
    const Camera::Vec2 d = camera.distort(Camera::Vec2(c.getItem(0) / c.getItem(2), c.getItem(1) / c.getItem(2)));
    return Vec2F(camera.focalLength.getItem(0) * d.getItem(0) + camera.principalPoint.getItem(0),
                 camera.focalLength.getItem(1) * d.getItem(1) + camera.principalPoint.getItem(1));
}

// Leaves the camera's distortion out even if it has some. It agrees with distortedPixel only for
// cameras whose coefficients are zero.
Vec2F pinholePixel(const Camera& camera, const Pose& worldToCamera, const Vec3F& X) {
    const Vec3F c = worldToCamera * X;
    return Vec2F(camera.focalLength.getItem(0) * c.getItem(0) / c.getItem(2) + camera.principalPoint.getItem(0),
                 camera.focalLength.getItem(1) * c.getItem(1) / c.getItem(2) + camera.principalPoint.getItem(1));
}

// A pose maps X to R X + t, so the centre is the X that lands on zero: -R^T t.
Vec3F centreOf(const Pose& worldToCamera) { return -(worldToCamera.rotation().T() * worldToCamera.translation()); }

// The world point on the plane (P, N) seen through a pixel of a view; distorted
// or pinhole pixels.
Vec3F planePoint(const Camera& camera, const Pose& worldToCamera, const Vec2F& pixel, const Vec3F& P, const Vec3F& N,
                 bool distorted) {
    // Undoes focal length and principal point to get the ray's normalised coordinates. With the
    // flag set these are still distorted, so the distortion is removed next, the reverse of the
    // order in distortedPixel.
    Camera::Vec2 n((pixel.getItem(0) - camera.principalPoint.getItem(0)) / camera.focalLength.getItem(0),
                   (pixel.getItem(1) - camera.principalPoint.getItem(1)) / camera.focalLength.getItem(1));
    if (distorted) n = camera.undistort(n);
    const Vec3F C = centreOf(worldToCamera);
    const Vec3F ray = worldToCamera.rotation().T() * Vec3F(n.getItem(0), n.getItem(1), 1.0f);
    // The ray is not of unit length and need not be: its length cancels between the factor and the
    // quotient. The quotient solves N . (C + s ray - P) = 0 for s, so the ray must not run
    // parallel to the plane.
    return C + ray * (AR::Math::dot(N, P - C) / AR::Math::dot(N, ray));
}

// The central-difference Jacobian (h = 0.05 px) of the plane-induced map from
// view-1 pixels around q1 to view-2 pixels.
Matrix22F planeJacobian(const Camera& camera1, const Pose& pose1, const Camera& camera2, const Pose& pose2,
                        const Vec2F& q1, const Vec3F& P, const Vec3F& N, bool distorted) {
    // The step trades two errors: a larger one picks up the curvature of the map, a smaller one
    // drowns in float rounding, since pixel coordinates are in the hundreds.
    const float h = 0.05f;
    auto map = [&](float dx, float dy) {
        const Vec3F X = planePoint(camera1, pose1, q1 + Vec2F(dx, dy), P, N, distorted);
        return distorted ? distortedPixel(camera2, pose2, X) : pinholePixel(camera2, pose2, X);
    };
    // a is the view-2 motion per pixel along x in view 1 and b the one along y. They become the
    // columns of the matrix, so element (0, 1) is the change of x in view 2 for a step along y in
    // view 1.
    const Vec2F a = (map(h, 0) - map(-h, 0)) / (2 * h), b = (map(0, h) - map(0, -h)) / (2 * h);
    return Matrix22F(a.getItem(0), b.getItem(0), a.getItem(1), b.getItem(1));
}

// Elements agree within tolerance, relative for elements above 1.
void expectNear(const Matrix22F& expected, const Matrix22F& actual, float tolerance, const char* what) {
    // An element of 0.1 is allowed the plain tolerance, one of 3 three times as much. Without the
    // floor of 1, elements near zero would have to match almost exactly.
    for (size_t r = 0; r < 2; ++r)
        for (size_t c = 0; c < 2; ++c)
            EXPECT_NEAR(expected.getItem(r, c), actual.getItem(r, c),
                        tolerance * std::max(1.0f, std::fabs(expected.getItem(r, c))))
                << what << " (" << r << "," << c << ")";
}

// Two views of a point from random directions within 35 degrees of the normal.
struct RandomViews {
    // The generator comes in by reference, so successive trials draw new views while a fixed seed
    // keeps the run repeatable. P lies at a z of 3 to 5, and its normal points roughly towards -z.
    explicit RandomViews(std::mt19937& rng) {
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        P = Vec3F(unit(rng), unit(rng), 4.0f + unit(rng));
        N = Vec3F(0.3f * unit(rng), 0.3f * unit(rng), -1.0f);
        N = N / AR::Math::length(N);
        // The viewing direction is the normal plus a bounded disturbance, which keeps both cameras
        // on the side the patch faces. They stand 1 to 3 units from P, so the warps include real
        // changes of scale.
        auto view = [&]() {
            Vec3F away = N + Vec3F(0.35f * unit(rng), 0.35f * unit(rng), 0.35f * unit(rng));
            away = away / AR::Math::length(away);
            // Looking at a spot near P, so that P is not at the image centre.
            const Vec3F target = P + Vec3F(0.3f * unit(rng), 0.3f * unit(rng), 0.3f * unit(rng));
            return SlamMapTest::cameraLookingAt(P + away * (2.0f + unit(rng)), target);
        };
        pose1 = view();
        pose2 = view();
    }
    Vec3F P, N;
    Pose pose1, pose2;
};

}  // namespace

// The narrow bounds hold the estimate itself, not the true root: for 1 the result is 0.9983081, so
// an exact 1 / sqrt would fail here. For 4 it is half of that, as the relative error repeats for
// every factor of four. The third line allows a relative error of 0.2 %.
TEST(SlamWarpingMatrix, FastInverseSquareRootIsTheBitPatternEstimateWithOneNewtonStep) {
    EXPECT_NEAR(0.9983081f, WarpingMatrix::fastInverseSqrt(1.0f), 1e-7f);
    EXPECT_NEAR(0.4991541f, WarpingMatrix::fastInverseSqrt(4.0f), 1e-7f);
    EXPECT_NEAR(1.0f / std::sqrt(7.3f), WarpingMatrix::fastInverseSqrt(7.3f), 2e-3f / std::sqrt(7.3f));
}

// The limit lies between cosines of -0.17 and -0.2; the sine of ten degrees is about 0.174. Each
// normal has unit length, for example 0.96 + 0.2^2 = 1, so its z is the cosine itself. All three
// forms that take a normal must decide alike.
TEST(SlamWarpingMatrix, PatchesMustFaceTheCameraByTenDegreesBeyondGrazing) {
    const Camera camera = makeCamera(0, 0);
    const Pose identity;
    const Vec3F P(0.0f, 0.0f, 2.0f);
    struct Case {
        Vec3F N;
        bool ok;
    };
    // The ray from the camera to P is +z: the cosine is -N.z... N.z itself.
    const Case cases[] = {{Vec3F(1.0f, 0.0f, 0.0f), false},                         // cos 0
                          {Vec3F(std::sqrt(1.0f - 0.04f), 0.0f, -0.2f), true},      // cos -0.2
                          {Vec3F(std::sqrt(1.0f - 0.0289f), 0.0f, -0.17f), false},  // cos -0.17
                          {Vec3F(0.0f, 0.0f, 1.0f), false}};                        // facing away
    for (const Case& c : cases) {
        Matrix22F M;
        EXPECT_EQ(c.ok, WarpingMatrix::compute_WithNormal_Accurate(P, c.N, identity, camera, identity, camera, M))
            << c.N.getItem(2);
        EXPECT_EQ(c.ok, WarpingMatrix::compute_WithNormal_Fast(P, c.N, Vec2F(0, 0), identity, camera, identity, camera,
                                                               M, false));
        // The fast form takes P's normalised coordinates, here (0, 0), but the homography form
        // takes a pixel. P lies on the optical axis, so its pixel is the principal point (318,
        // 243).
        EXPECT_EQ(c.ok, WarpingMatrix::compute_WithNormal_ViaHomography(P, c.N, Vec2F(318, 243), identity, camera,
                                                                        identity, camera, M));
    }
}

// With one pose and one camera on both sides a step maps to itself, whatever the distortion or the
// plane. The normal is aimed from P at the camera so that the facing check cannot refuse the
// patch.
TEST(SlamWarpingMatrix, IdenticalViewsGiveTheIdentity) {
    const Camera camera = makeCamera(-0.1f, 0.02f);
    const Pose pose = SlamMapTest::cameraLookingAt(Vec3F(0.2f, -0.1f, 0.0f), Vec3F(0.5f, 0.3f, 3.0f));
    const Vec3F P(0.6f, 0.1f, 3.2f);
    Vec3F N = centreOf(pose) - P;
    N = N / AR::Math::length(N);
    const Vec3F X = pose * P;
    const Vec2F normalised(X.getItem(0) / X.getItem(2), X.getItem(1) / X.getItem(2));
    const Matrix22F I(1.0f, 0.0f, 0.0f, 1.0f);
    Matrix22F M;
    ASSERT_TRUE(WarpingMatrix::compute_WithNormal_Accurate(P, N, pose, camera, pose, camera, M));
    expectNear(I, M, 1e-3f, "accurate");
    ASSERT_TRUE(WarpingMatrix::compute_WithNormal_Fast(P, N, normalised, pose, camera, pose, camera, M, false));
    expectNear(I, M, 1e-3f, "fast");
    ASSERT_TRUE(WarpingMatrix::compute_WithNormal_Fast(P, N, normalised, pose, camera, pose, camera, M, true));
    expectNear(I, M, 1e-3f, "fast central");
    // The homography form leaves out a term of the derivative, yet gives the identity here:
    // between equal views the homography is the identity, its third row is (0, 0, 1), and the term
    // left out is zero.
    ASSERT_TRUE(WarpingMatrix::compute_WithNormal_ViaHomography(P, N, pinholePixel(camera, pose, P), pose, camera, pose,
                                                                camera, M));
    expectNear(I, M, 1e-4f, "homography");
}

// Each form is compared with the plane map whose direction and camera model match its own. The two
// cameras differ in focal length, 500 against 430, so mixing them up changes the scale by about 16
// %.
TEST(SlamWarpingMatrix, EachWarpMatchesTheJacobianOfThePlaneInducedMap) {
    std::mt19937 rng(3);
    const Camera distorted1 = makeCamera(-0.12f, 0.03f), distorted2 = makeCamera(0.05f, -0.01f, 430.0f);
    const Camera pinhole1 = makeCamera(0, 0), pinhole2 = makeCamera(0, 0, 430.0f);
    for (int trial = 0; trial < 50; ++trial) {
        SCOPED_TRACE(trial);
        const RandomViews v(rng);
        Matrix22F M;
        // With the normal, view-1 steps to view-2 steps (one-pixel differences
        // against the derivative: a little curvature is allowed for).
        const Vec2F q1 = distortedPixel(distorted1, v.pose1, v.P);
        ASSERT_TRUE(WarpingMatrix::compute_WithNormal_Accurate(v.P, v.N, v.pose1, distorted1, v.pose2, distorted2, M));
        const Matrix22F Jd = planeJacobian(distorted1, v.pose1, distorted2, v.pose2, q1, v.P, v.N, true);
        expectNear(Jd, M, 0.02f, "accurate");

        // The fast forms are tested with pinhole cameras, and their reference Jacobian is taken
        // without distortion too.
        const Vec2F p1 = pinholePixel(pinhole1, v.pose1, v.P);
        const Matrix22F Jp = planeJacobian(pinhole1, v.pose1, pinhole2, v.pose2, p1, v.P, v.N, false);
        // P in view 2's camera frame. Its first two coordinates over the third are the normalised
        // position the fast form expects, and its z serves later as the depth for the form without
        // a normal.
        const Vec3F X2 = v.pose2 * v.P;
        const Vec2F c(X2.getItem(0) / X2.getItem(2), X2.getItem(1) / X2.getItem(2));
        ASSERT_TRUE(
            WarpingMatrix::compute_WithNormal_Fast(v.P, v.N, c, v.pose1, pinhole1, v.pose2, pinhole2, M, false));
        expectNear(Jp, M, 0.02f, "fast");
        ASSERT_TRUE(WarpingMatrix::compute_WithNormal_Fast(v.P, v.N, c, v.pose1, pinhole1, v.pose2, pinhole2, M, true));
        // The bound is ten times tighter than for the one-sided form. A one-sided difference errs
        // in proportion to the step, while in a central one that part of the error cancels.
        expectNear(Jp, M, 0.002f, "fast central");

        // The homography form maps view-2 steps to view-1 steps and leaves out the
        // derivative of the division: the Jacobian plus q g3^T / w, with g3 the
        // pixel homography's third row and q P's view-1 pixel.
        const Vec2F p2 = pinholePixel(pinhole2, v.pose2, v.P);
        ASSERT_TRUE(
            WarpingMatrix::compute_WithNormal_ViaHomography(v.P, v.N, p2, v.pose1, pinhole1, v.pose2, pinhole2, M));
        const Matrix22F J21 = planeJacobian(pinhole2, v.pose2, pinhole1, v.pose1, p2, v.P, v.N, false);
        // g3 / w in closed form: the third row of H K2^-1 over its value at p2, H
        // the plane-induced homography between the normalised planes.
        const Matrix33F R12 = v.pose1.rotation() * v.pose2.rotation().T();
        // Follows from putting X = R2^T (x2 - t2) into x1 = R1 X + t1: the rotation is R1 R2^T and
        // the translation t1 - R12 t2.
        const Vec3F t12 = v.pose1.translation() - R12 * v.pose2.translation();
        const Vec3F N2 = v.pose2.rotation() * v.N;
        // Scaled so that n . x = 1 for points x of the plane in view 2's frame. The translation
        // can then be written as t12 (n . x), which makes the whole map linear: H = R12 + t12 n^T.
        // Only its third row is needed here.
        const Vec3F n = N2 * (1.0f / AR::Math::dot(N2, X2));
        const Vec3F row3(R12.getItem(2, 0) + t12.getItem(2) * n.getItem(0),
                         R12.getItem(2, 1) + t12.getItem(2) * n.getItem(1),
                         R12.getItem(2, 2) + t12.getItem(2) * n.getItem(2));
        // A row vector times K2^-1 equals the transposed inverse times that row as a column. This
        // moves the row from normalised coordinates to pixels of view 2.
        const Vec3F g3 = pinhole2.invCameraMatrix.T() * row3;
        const float w = g3.getItem(0) * p2.getItem(0) + g3.getItem(1) * p2.getItem(1) + g3.getItem(2);
        const Vec2F q = pinholePixel(pinhole1, v.pose1, v.P);
        // With x1 = (g1 . p) / (g3 . p) the derivative is g1 / w - x1 g3 / w. The form under test
        // returns just g1 / w, so adding x1 g3 / w to the true Jacobian gives what it must return;
        // y works the same way with g2.
        const Matrix22F omitted(q.getItem(0) * g3.getItem(0) / w, q.getItem(0) * g3.getItem(1) / w,
                                q.getItem(1) * g3.getItem(0) / w, q.getItem(1) * g3.getItem(1) / w);
        // The tolerance grows with the added term, because that term is multiplied by a pixel
        // coordinate of some hundreds and can outweigh the Jacobian.
        expectNear(J21 + omitted, M, 0.003f * (1.0f + std::fabs(q.getItem(0) * g3.getItem(0) / w)), "homography");

        // Without the normal: a patch parallel to view 2's image plane.
        Vec3F axis2(v.pose2.rotation().getItem(2, 0), v.pose2.rotation().getItem(2, 1),
                    v.pose2.rotation().getItem(2, 2));
        float scale = 0.0f;
        const Pose toWorld2 = v.pose2.inverse();
        const float depth2 = X2.getItem(2);
        ASSERT_TRUE(
            WarpingMatrix::compute_NoNormal_Fast(v.P, p1, depth2, v.pose1, pinhole1, toWorld2, pinhole2, M, scale));
        const Matrix22F Jf = planeJacobian(pinhole1, v.pose1, pinhole2, v.pose2, p1, v.P, -axis2, false);
        expectNear(Jf, M, 0.02f, "no normal, fast");
        // The magnification of one view-2 pixel in view 1 (the one-pixel step
        // against the derivative: within 1 %).
        const float magnification =
            std::sqrt(1.0f / (Jf.getItem(0, 0) * Jf.getItem(1, 1) - Jf.getItem(0, 1) * Jf.getItem(1, 0)));
        EXPECT_NEAR(magnification, scale, 0.01f * magnification);
        // Unlike the fast form, this one takes P's pixel in view 2, distorted, and view 1's image
        // size. Its matrix still maps view-1 steps to view-2 steps, which is why the reference is
        // taken around q1.
        ASSERT_TRUE(WarpingMatrix::compute_NoNormal_Accurate(v.P, distortedPixel(distorted2, v.pose2, v.P), v.pose1,
                                                             distorted1, toWorld2, distorted2,
                                                             AR::Math::Vec2I(640, 480), M, scale));
        const Matrix22F Ja = planeJacobian(distorted1, v.pose1, distorted2, v.pose2, q1, v.P, -axis2, true);
        expectNear(Ja, M, 0.02f, "no normal, accurate");
    }
}

// The lower limits are inclusive, with 5.0 accepted and 4.9 refused. At the other end 639 passes,
// while 640 and a y of 480, the image size itself, do not.
TEST(SlamWarpingMatrix, NoNormalAccurateNeedsFivePixelsLeftAndTopAndTheImageSize) {
    // A pinhole view 1 with f = 512 and centre (320, 240): pixel x of a point at
    // depth 1 is exact for x = 5 and 640.
    Camera camera;
    camera.set(Camera::Vec2(640.0f, 480.0f), Camera::Vec2(512.0f, 512.0f), Camera::Vec2(320.0f, 240.0f),
               Camera::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);
    const Pose view1;
    const Pose toWorld2 = Pose(Matrix33F(AR::Math::IdentityMatrix(3)), Vec3F(0.05f, 0.0f, -0.1f));
    struct Case {
        float x, y;
        bool ok;
    };
    const Case cases[] = {{4.9f, 100.0f, false},   {5.0f, 100.0f, true},   {100.0f, 4.9f, false},  {100.0f, 5.0f, true},
                          {640.0f, 100.0f, false}, {639.0f, 100.0f, true}, {100.0f, 480.0f, false}};
    for (const Case& c : cases) {
        const Vec3F P((c.x - 320.0f) / 512.0f, (c.y - 240.0f) / 512.0f, 1.0f);
        ASSERT_NEAR(c.x, pinholePixel(camera, view1, P).getItem(0), 1e-4f);
        // On a limit, a rounding error in the last bit could put the pixel on the other side and
        // turn the expected answer round. So the projection must hit these values exactly: (5 -
        // 320) / 512 has no rounding because 512 is a power of two.
        if (c.x == 5.0f || c.x == 640.0f) {
            ASSERT_EQ(c.x, pinholePixel(camera, view1, P).getItem(0));
        }
        Matrix22F M;
        float scale;
        EXPECT_EQ(c.ok, WarpingMatrix::compute_NoNormal_Accurate(P, pinholePixel(camera, toWorld2.inverse(), P), view1,
                                                                 camera, toWorld2, camera, AR::Math::Vec2I(640, 480), M,
                                                                 scale))
            << c.x << "," << c.y;
    }
}

// View 2 is turned by 180 degrees about y and stands at z = 4, so P has depth 2 in both views. A
// step to the right in view 1 goes left in view 2 while y is kept: the matrix is about diag(-1,
// 1), with determinant -1. Both forms without a normal must refuse it.
TEST(SlamWarpingMatrix, AMirroringSecondViewHasANegativeDeterminant) {
    const Camera camera = makeCamera(0, 0);
    const Pose view1;
    const Vec3F P(0.1f, 0.05f, 2.0f);
    // View 2 looks back at P from behind it: its x axis runs against view 1's.
    const Pose toWorld2(Matrix33F(-1, 0, 0, 0, 1, 0, 0, 0, -1), Vec3F(0.0f, 0.0f, 4.0f));
    Matrix22F M;
    float scale;
    EXPECT_FALSE(WarpingMatrix::compute_NoNormal_Fast(P, pinholePixel(camera, view1, P), 2.0f, view1, camera, toWorld2,
                                                      camera, M, scale));
    EXPECT_FALSE(WarpingMatrix::compute_NoNormal_Accurate(P, pinholePixel(camera, toWorld2.inverse(), P), view1, camera,
                                                          toWorld2, camera, AR::Math::Vec2I(640, 480), M, scale));
}

// In view2 the camera centre coincides with P, so the plane's distance from it is zero and cannot
// be divided by. Moving the centre back to z = 1.999 leaves a depth of 0.001, which must still be
// accepted: only the degenerate case is refused.
TEST(SlamWarpingMatrix, HomographyNeedsThePointAwayFromCameraTwo) {
    const Camera camera = makeCamera(0, 0);
    const Pose view1;
    const Vec3F P(0.0f, 0.0f, 2.0f);
    const Pose view2 = Pose(Matrix33F(AR::Math::IdentityMatrix(3)), Vec3F(0.0f, 0.0f, 2.0f)).inverse();
    Matrix22F M;
    EXPECT_FALSE(WarpingMatrix::compute_WithNormal_ViaHomography(P, Vec3F(0, 0, -1), Vec2F(318, 243), view1, camera,
                                                                 view2, camera, M));
    const Pose near2 = Pose(Matrix33F(AR::Math::IdentityMatrix(3)), Vec3F(0.0f, 0.0f, 1.999f)).inverse();
    EXPECT_TRUE(WarpingMatrix::compute_WithNormal_ViaHomography(P, Vec3F(0, 0, -1), Vec2F(318, 243), view1, camera,
                                                                near2, camera, M));
}

// The warps refuse what is not a number instead of handing it on.
TEST(SlamWarpingMatrix, NonFiniteInputsGiveNoWarp) {
    // Comparisons with NaN are false, so whether a range check stops one depends on which way
    // round it is written. These cases hold the refusal in place if a condition is rearranged.
    const Camera camera = makeCamera(0, 0);
    const Pose view1;
    const Pose view2 = SlamMapTest::cameraLookingAt(Vec3F(0.3f, 0.0f, 0.0f), Vec3F(0.0f, 0.0f, 2.0f));
    const Vec3F P(0.0f, 0.0f, 2.0f);
    const float nan = std::nanf("");
    Matrix22F M;
    float scale;
    // P lies on view 1's axis, so the x of the normal is multiplied by zero in the cosine. NaN
    // times zero is still NaN, so the first normal spoils the cosine just as the second does.
    for (const Vec3F& N : {Vec3F(nan, 0.0f, -1.0f), Vec3F(0.0f, 0.0f, nan)}) {
        EXPECT_FALSE(WarpingMatrix::compute_WithNormal_Accurate(P, N, view1, camera, view2, camera, M));
        EXPECT_FALSE(WarpingMatrix::compute_WithNormal_Fast(P, N, Vec2F(0, 0), view1, camera, view2, camera, M, false));
        EXPECT_FALSE(
            WarpingMatrix::compute_WithNormal_ViaHomography(P, N, Vec2F(318, 243), view1, camera, view2, camera, M));
    }
    const Vec3F Pnan(nan, 0.0f, 2.0f);
    EXPECT_FALSE(WarpingMatrix::compute_WithNormal_ViaHomography(Pnan, Vec3F(0, 0, -1), Vec2F(318, 243), view1, camera,
                                                                 view2, camera, M));
    EXPECT_FALSE(WarpingMatrix::compute_NoNormal_Fast(P, Vec2F(nan, 0.0f), 2.0f, view1, camera, view2.inverse(), camera,
                                                      M, scale));
    // A camera-2 depth of zero for the one-pixel neighbour: view 2 sits in the
    // patch's plane, level with P.
    const Pose edgeOn = SlamMapTest::cameraLookingAt(Vec3F(0.0f, 1.0f, 2.0f), Vec3F(0.0f, 1.0f, 3.0f));
    EXPECT_FALSE(WarpingMatrix::compute_WithNormal_Fast(P, Vec3F(0, 0, -1), Vec2F(0, 0), view1, camera, edgeOn, camera,
                                                        M, false));
}

namespace {

// Noise from a fixed seed: stacks with different numbers of levels start from the same image, and
// a patch cut from a slightly wrong place does not match by chance. The image is local to this
// function, hence the request that the pyramid copy its input.
AR::Common::SmartPtr<const AR::CV::ImageStack> pyramidStack(uint32_t levels) {
    std::mt19937 rng(5);
    AR::CV::Image8 image;
    image.allocPixels(AR::CV::PixelPos(64, 48), AR::Common::MEMORY_ALIGNMENT_16);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) image.at(x, y) = uint8_t(rng() % 256);
    SLAM::ImagePyramid pyramid;
    pyramid.setNumLevels(levels);
    pyramid.setCopyInput(true);
    pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16);
    return AR::CV::ImageStack::create(pyramid);
}

// The patch ImageOps::transform cuts from a level at a centre with W.
AR::CV::NCCPatch8x8 expectedPatch(const AR::CV::Image8& level, const Vec2F& centre, const Matrix22F& W) {
    // The values go through a 16.16 fixed-point conversion before the cut, since a difference in
    // the last bits could change an interpolated pixel and the tests ask for equal bytes. The
    // check inside is an EXPECT because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    typedef AR::Math::Fx32_T<16> Fixed;
    auto fixed = [](float v) { return Fixed::fromRaw(AR::Math::Conversion::float2fixed32Fast(16, v)); };
    AR::CV::NCCPatch8x8 patch;
    EXPECT_TRUE(AR::CV::ImageOps::transform(level,
                                            AR::Math::Vec2X32(fixed(centre.getItem(0)), fixed(centre.getItem(1))),
                                            AR::Math::Matrix22X32(fixed(W.getItem(0, 0)), fixed(W.getItem(0, 1)),
                                                                  fixed(W.getItem(1, 0)), fixed(W.getItem(1, 1))),
                                            patch, false));
    return patch;
}

}  // namespace

// W maps steps in the patch to steps in the chosen level, so it is the inverse of M times the
// level's scale. The position shrinks with the level as well: (30.5, 22.25) becomes (15.25,
// 11.125) on level 1.
TEST(SlamWarpingMatrix, WarpedPatchComesFromTheLevelOfTheNearestScale) {
    const auto stack = pyramidStack(3);
    const Vec2F position(30.5f, 22.25f);
    AR::CV::NCCPatch8x8 patch;
    // M = 0.5 I: level 1, W = 0.5 (2 I) = I around half the position.
    ASSERT_TRUE(WarpingMatrix::getWarpedPatchFromBestScale(stack, Matrix22F(0.5f, 0, 0, 0.5f), position, patch));
    const AR::CV::NCCPatch8x8 level1 = expectedPatch((*stack)[1], position * 0.5f, Matrix22F(1, 0, 0, 1));
    for (int i = 0; i < 64; ++i) ASSERT_EQ(level1.pixels[i], patch.pixels[i]) << i;

    // M = I with one level: level 0 with W = I.
    const auto single = pyramidStack(1);
    ASSERT_TRUE(WarpingMatrix::getWarpedPatchFromBestScale(single, Matrix22F(1, 0, 0, 1), position, patch));
    const AR::CV::NCCPatch8x8 level0 = expectedPatch((*single)[0], position, Matrix22F(1, 0, 0, 1));
    for (int i = 0; i < 64; ++i) ASSERT_EQ(level0.pixels[i], patch.pixels[i]) << i;

    // A rotated, scaled M on level 0: W is M's inverse.
    const Matrix22F M(0.9f, -0.3f, 0.3f, 0.9f);
    ASSERT_TRUE(WarpingMatrix::getWarpedPatchFromBestScale(stack, M, position, patch));
    // The determinant is 0.9 and its root about 0.95, nearer to scale 1 than to 0.5, so level 0 is
    // used. The inverse swaps the diagonal, negates the other two elements and divides by 0.9,
    // giving 1 and 1/3 in the first row.
    const float det = 0.9f * 0.9f + 0.3f * 0.3f;
    const AR::CV::NCCPatch8x8 rotated =
        expectedPatch((*stack)[0], position, Matrix22F(0.9f / det, 0.3f / det, -0.3f / det, 0.9f / det));
    for (int i = 0; i < 64; ++i) ASSERT_EQ(rotated.pixels[i], patch.pixels[i]) << i;
}

TEST(SlamWarpingMatrix, WarpedPatchRefusesDegenerateAndUnrepresentableWarps) {
    const auto stack = pyramidStack(3);
    AR::CV::NCCPatch8x8 patch;
    const Vec2F position(30.0f, 22.0f);
    // A scale of 0.03 gives a determinant of only 0.0009, which counts as collapsed even though an
    // inverse exists.
    EXPECT_FALSE(WarpingMatrix::getWarpedPatchFromBestScale(stack, Matrix22F(0.03f, 0, 0, 0.03f), position, patch));
    EXPECT_FALSE(WarpingMatrix::getWarpedPatchFromBestScale(stack, Matrix22F(NAN, 0, 0, 1), position, patch));
    // det 1, but W's 2e5 is beyond 16.16 fixed point.
    EXPECT_FALSE(WarpingMatrix::getWarpedPatchFromBestScale(stack, Matrix22F(2e5f, 0, 0, 5e-6f), position, patch));
    // The patch would leave the image.
    EXPECT_FALSE(WarpingMatrix::getWarpedPatchFromBestScale(stack, Matrix22F(1, 0, 0, 1), Vec2F(2.0f, 22.0f), patch));
}
