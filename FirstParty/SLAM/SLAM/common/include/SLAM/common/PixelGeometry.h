// Between a camera's pixels and its ideal image plane (z = 1): a pixel to the
// undistorted normalised point, a point in camera coordinates to its distorted
// pixel, and the distance of a pixel from another view's epipolar segment.
// Stateless.
#ifndef SLAM_PIXELGEOMETRY_H
#define SLAM_PIXELGEOMETRY_H

#include "SLAM/common/Camera.h"

#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"

#include <cmath>

namespace SLAM {

// ((x - cx) / fx, (y - cy) / fy), then the camera's undistortion.
inline AR::Math::Vec2F pixelToImagePlane(const Camera& camera, const AR::Math::Vec2F& pixel) {
    const Camera::Vec2 d((pixel.getItem(0) - camera.principalPoint.getItem(0)) * camera.invFocalLength.getItem(0),
                         (pixel.getItem(1) - camera.principalPoint.getItem(1)) * camera.invFocalLength.getItem(1));
    const Camera::Vec2 u = camera.undistort(d);
    return AR::Math::Vec2F(u.getItem(0), u.getItem(1));
}

// (x / z, y / z) distorted by the camera, then to pixels; the sign of z is not tested.
inline AR::Math::Vec2F cameraToPixel(const Camera& camera, const AR::Math::Vec3F& X) {
    const Camera::Vec2 d = camera.distort(Camera::Vec2(X.getItem(0) / X.getItem(2), X.getItem(1) / X.getItem(2)));
    return AR::Math::Vec2F(camera.focalLength.getItem(0) * d.getItem(0) + camera.principalPoint.getItem(0),
                           camera.focalLength.getItem(1) * d.getItem(1) + camera.principalPoint.getItem(1));
}

// The distance in pixels of pixelB (camera b) from the line through the images
// in b of pixelA's ray (camera a) at the depths nearDepth and farDepth, a
// point x of a's camera frame lying at R x + t in b's. Not a number when the
// two images coincide.
inline float epipolarDistance(const Camera& cameraA, const Camera& cameraB, const AR::Math::Matrix33F& R,
                              const AR::Math::Vec3F& t, const AR::Math::Vec2F& pixelA, const AR::Math::Vec2F& pixelB,
                              float nearDepth, float farDepth) {
    const AR::Math::Vec2F n = pixelToImagePlane(cameraA, pixelA);
    const AR::Math::Vec3F ray(n.getItem(0), n.getItem(1), 1.0f);
    const AR::Math::Vec2F p0 = cameraToPixel(cameraB, R * (ray * nearDepth) + t);
    const AR::Math::Vec2F p1 = cameraToPixel(cameraB, R * (ray * farDepth) + t);
    const float nx = p0.getItem(1) - p1.getItem(1);
    const float ny = p1.getItem(0) - p0.getItem(0);
    const float length = std::sqrt(nx * nx + ny * ny);
    return std::fabs((nx * (pixelB.getItem(0) - p0.getItem(0)) + ny * (pixelB.getItem(1) - p0.getItem(1))) / length);
}

}  // namespace SLAM

#endif
