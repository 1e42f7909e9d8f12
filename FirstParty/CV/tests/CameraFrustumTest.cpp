// The camera frustum: near and far planes along the optical axis, the image
// edges through the pinhole, the world pose, and the undistorted-corner option.
#include "AR/CV/CameraFrustum.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using AR::CV::Camera;
using AR::CV::CameraFrustum;
typedef AR::Math::Vector<float, 2> Vec2F;
typedef AR::Math::Vector<float, 3> Vec3F;
typedef AR::Math::Vector<float, 8> Vec8F;

// At depth 1 this camera sees x from -0.8 to 0.8 (320 / 400) and y from -0.6 to 0.6 (240 / 400);
// the cases below sit just either side of these limits.
Camera<float> pinhole() {
    Camera<float> camera;
    camera.set(Vec2F(640, 480), Vec2F(400, 400), Vec2F(320, 240), Vec8F(0, 0, 0, 0, 0, 0, 0, 0), false);
    return camera;
}

// A camera turned 90 degrees about the world z axis and standing at c.
AR::Math::SE3<float> turnedPose(const Vec3F& c) {
    // Local x maps to world y and local y to world -x, while the optical axis stays on world z.
    AR::Math::Matrix<float, 3, 3> R;
    R.getItem(0, 0) = 0.0f;
    R.getItem(0, 1) = -1.0f;
    R.getItem(0, 2) = 0.0f;
    R.getItem(1, 0) = 1.0f;
    R.getItem(1, 1) = 0.0f;
    R.getItem(1, 2) = 0.0f;
    R.getItem(2, 0) = 0.0f;
    R.getItem(2, 1) = 0.0f;
    R.getItem(2, 2) = 1.0f;
    AR::Math::SE3<float> pose;
    // Assigning through the matrix base writes the nine elements directly into the pose's
    // rotation.
    static_cast<AR::Math::Matrix<float, 3, 3>&>(pose.rotation()) = R;
    pose.translation() = c;
    return pose;
}

TEST(CameraFrustum, DepthAndImageBounds) {
    CameraFrustum<float> frustum;
    frustum.set(pinhole(), AR::Math::SE3<float>(), 0.1f, 10.0f, false);
    struct Case {
        Vec3F p;
        bool inside;
    };
    const Case cases[] = {
        {Vec3F(0.0f, 0.0f, 0.05f), false},  // before the near plane
        {Vec3F(0.0f, 0.0f, 0.1f), true},
        {Vec3F(0.0f, 0.0f, 10.0f), true},   // exactly at the far distance
        {Vec3F(0.0f, 0.0f, 10.01f), false},
        {Vec3F(-0.79f, 0.0f, 1.0f), true},
        {Vec3F(-0.81f, 0.0f, 1.0f), false},  // left of u = 0
        {Vec3F(0.79f, 0.0f, 1.0f), true},
        {Vec3F(0.81f, 0.0f, 1.0f), false},   // right of u = 640
        {Vec3F(0.0f, 0.61f, 1.0f), false},  // below v = 480
        {Vec3F(0.0f, -0.61f, 1.0f), false},
        {Vec3F(0.0f, 0.0f, -1.0f), false},  // behind
    };
    // With x = 0.79 at depth 1, u = 400 * 0.79 + 320 = 636 is in the image; 0.81 gives 644, which
    // is not.
    for (const Case& c : cases)
        EXPECT_EQ(c.inside, frustum.isInside(c.p)) << c.p.getItem(0) << " " << c.p.getItem(1) << " " << c.p.getItem(2);
    const CameraFrustum<float>::Plane& left = frustum.plane(CameraFrustum<float>::LEFT_PLANE);
    // The left edge ray is (-0.8, 0, 1). The inward normal perpendicular to it is (400, 0, 320)
    // scaled to unit length, so its x is about 0.78. The plane passes through the pinhole at the
    // origin, hence offset 0.
    EXPECT_NEAR(400.0f / std::sqrt(400.0f * 400.0f + 320.0f * 320.0f), left.normal.getItem(0), 1e-6f);
    EXPECT_EQ(0.0f, left.offset);
}

TEST(CameraFrustum, PointOnTheLeftEdgeIsInside) {
    // With the principal point on the left edge, u = 0 is the optical axis' column.
    Camera<float> camera;
    camera.set(Vec2F(640, 480), Vec2F(400, 400), Vec2F(0, 240), Vec8F(0, 0, 0, 0, 0, 0, 0, 0), false);
    CameraFrustum<float> frustum;
    frustum.set(camera, AR::Math::SE3<float>(), 0.1f, 10.0f, false);
    // This point lies exactly on the left plane, so the test against a plane must include
    // equality. At x = -0.001, u is -0.4 and the point is out.
    EXPECT_TRUE(frustum.isInside(Vec3F(0.0f, 0.0f, 1.0f)));
    EXPECT_FALSE(frustum.isInside(Vec3F(-0.001f, 0.0f, 1.0f)));
}

TEST(CameraFrustum, PlanesFollowThePoseInTheWorld) {
    CameraFrustum<float> frustum;
    const Vec3F c(1.0f, 2.0f, 3.0f);
    const AR::Math::SE3<float> pose = turnedPose(c);
    frustum.set(pinhole(), pose, 0.1f, 10.0f, false);
    const AR::Math::Matrix<float, 3, 3> R(pose.rotation());
    for (const Vec3F& local : {Vec3F(0.0f, 0.0f, 0.05f), Vec3F(0.0f, 0.0f, 5.0f), Vec3F(-0.79f, 0.1f, 1.0f),
                               Vec3F(0.0f, 0.0f, 10.5f), Vec3F(0.5f, 0.4f, 1.0f)}) {
        CameraFrustum<float> atOrigin;
        atOrigin.set(pinhole(), AR::Math::SE3<float>(), 0.1f, 10.0f, false);
        // The same local point is tested against an unmoved frustum and, carried into the world by
        // R * local + c, against the posed one. Both must agree, whether the point is inside or
        // not.
        EXPECT_EQ(atOrigin.isInside(local), frustum.isInside(R * local + c)) << local.getItem(0);
    }
    // The near plane's normal is the optical axis in the world.
    EXPECT_NEAR(1.0f, frustum.plane(CameraFrustum<float>::NEAR_PLANE).normal.getItem(2), 1e-6f);
    // The offset is measured along the normal from the world origin: the camera's z of 3 plus the
    // near distance 0.1.
    EXPECT_NEAR(3.1f, frustum.plane(CameraFrustum<float>::NEAR_PLANE).offset, 1e-5f);
}

TEST(CameraFrustum, UndistortedCornersOfAPinholeChangeNothing) {
    CameraFrustum<float> a, b;
    a.set(pinhole(), turnedPose(Vec3F(0.5f, 0.0f, 0.0f)), 0.1f, 10.0f, false);
    // Without distortion, undistorting the corners returns the same corners, so the planes may
    // differ only by rounding. Comparing normals and offsets shows a shift that a few sample
    // points could miss.
    b.set(pinhole(), turnedPose(Vec3F(0.5f, 0.0f, 0.0f)), 0.1f, 10.0f, true);
    for (int i = 0; i < CameraFrustum<float>::NUM_PLANES; ++i) {
        for (size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(a.plane(i).normal.getItem(k), b.plane(i).normal.getItem(k), 1e-5f) << i;
        EXPECT_NEAR(a.plane(i).offset, b.plane(i).offset, 1e-5f) << i;
    }
}

TEST(CameraFrustum, NaNCountsAsInside) {
    CameraFrustum<float> frustum;
    frustum.set(pinhole(), AR::Math::SE3<float>(), 0.1f, 10.0f, false);
    const float nan = std::nanf("");
    // Comparisons with NaN are false, so a point is rejected only when it is found to be outside a
    // plane. Turning the test round to require "inside" would change this result, and a caller
    // that must drop NaN points has to do so itself.
    EXPECT_TRUE(frustum.isInside(Vec3F(nan, nan, nan)));
}

}  // namespace
