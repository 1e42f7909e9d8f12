// The view volume of a camera at a pose between a near and a far distance, as
// six planes in world coordinates, so that a 3-D point can be tested against
// the camera's view with six dot products before any projection.
#ifndef AR_CV_CAMERAFRUSTUM_H
#define AR_CV_CAMERAFRUSTUM_H

#include <cmath>

#include "AR/CV/Camera.h"
#include "AR/Common/LogError.h"
#include "AR/Math/SE3.h"

namespace AR {
namespace CV {

template <class PREC>
class CameraFrustum {
public:
    typedef Math::Vector<PREC, 3> Vec3;

    enum PlaneIndex { NEAR_PLANE = 0, FAR_PLANE, LEFT_PLANE, RIGHT_PLANE, BOTTOM_PLANE, TOP_PLANE, NUM_PLANES };

    // A unit normal pointing into the frustum and the plane's offset.
    struct Plane {
        Vec3 normal;
        PREC offset;
    };

    // cameraToWorld: the camera-to-world rotation and the camera centre.
    // undistortCorners widens the extent to the undistorted image corners.
    void set(const Camera<PREC>& camera, const Math::SE3<PREC>& cameraToWorld, PREC nearDistance, PREC farDistance,
             bool undistortCorners) {
        PREC w = camera.imageSize.getItem(0), h = camera.imageSize.getItem(1);
        const PREC fx = camera.focalLength.getItem(0), fy = camera.focalLength.getItem(1);
        PREC cx = camera.principalPoint.getItem(0), cy = camera.principalPoint.getItem(1);
        if (undistortCorners) {
            typedef typename Camera<PREC>::Vec2 Vec2;
            const Vec2 far = camera.undistort(Vec2((w - cx) / fx, (h - cy) / fy));
            const Vec2 origin = camera.undistort(Vec2((PREC(0) - cx) / fx, (PREC(0) - cy) / fy));
            const PREC x1 = far.getItem(0) * fx + cx, y1 = far.getItem(1) * fy + cy;
            const PREC x0 = origin.getItem(0) * fx + cx, y0 = origin.getItem(1) * fy + cy;
            w = x1 - x0;
            cx = cx - x0;
            h = y1 - y0;
            cy = cy - y0;
        }
        const Vec3 inCamera[NUM_PLANES] = {Vec3(0, 0, 1),       Vec3(0, 0, -1),          Vec3(fx, 0, cx),
                                           Vec3(-fx, 0, w - cx), Vec3(0, -fy, h - cy), Vec3(0, fy, cy)};
        const Math::Matrix<PREC, 3, 3> R(cameraToWorld.rotation());
        const Vec3& c = cameraToWorld.translation();
        const Vec3 axis = R * Vec3(0, 0, 1);
        for (int i = 0; i < NUM_PLANES; ++i) {
            Vec3 n = inCamera[i];
            if (i >= LEFT_PLANE) {
                const PREC length = std::sqrt(Math::dot(n, n));
                AR_ASSERT(length>0);
                if (length > PREC(0)) n = n * (PREC(1) / length);
            }
            planes[i].normal = R * n;
        }
        planes[NEAR_PLANE].offset = Math::dot(planes[NEAR_PLANE].normal, c + axis * nearDistance);
        planes[FAR_PLANE].offset = Math::dot(planes[FAR_PLANE].normal, c + axis * farDistance);
        for (int i = LEFT_PLANE; i < NUM_PLANES; ++i) planes[i].offset = Math::dot(planes[i].normal, c);
    }

    // A NaN comparison counts as inside.
    bool isInside(const Vec3& p) const {
        for (int i = 0; i < NUM_PLANES; ++i)
            if (Math::dot(planes[i].normal, p) < planes[i].offset) return false;
        return true;
    }

    const Plane& plane(int i) const { return planes[i]; }

private:
    Plane planes[NUM_PLANES];
};

}  // namespace CV
}  // namespace AR

#endif
