// Test support: depth images of a world of bounded planes (a box room, a wall
// with a tilted panel before it) rendered by ray casting through a pinhole
// camera at a known pose, in double precision. A pixel (x, y) looks along the
// ray through the image point (x, y) itself, so back-projecting its depth at
// that position lands exactly on the surface.
#ifndef CVTEST_DEPTHSCENE_H
#define CVTEST_DEPTHSCENE_H

#include "AR/CV/Camera.h"
#include "AR/CV/Image/Image.h"
#include "AR/Common/Image.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"

#include <vector>

namespace CVTest {

typedef AR::Math::Vector<double, 3> Vec3d;
typedef AR::Math::SE3<double> Pose3d;

// A distortion-free camera of w x h pixels with focal length f and the principal
// point (cx, cy).
AR::CV::Camera<float> pinholeCamera(int w, int h, float f, float cx, float cy);

class DepthScene {
public:
    // The plane normal . p = offset (world frame), seen only where the hit lies
    // within [lower, upper] on every axis.
    struct Plane {
        Vec3d normal;
        double offset;
        Vec3d lower;
        Vec3d upper;
    };

    // The six walls of the box [lower, upper].
    static DepthScene boxRoom(const Vec3d& lower, const Vec3d& upper);

    void addPlane(const Vec3d& normal, double offset, const Vec3d& lower, const Vec3d& upper);
    // The infinite plane normal . p = offset.
    void addPlane(const Vec3d& normal, double offset);

    // The camera-frame depth (z) seen at image point (x, y) by a camera whose pose
    // maps world points into its frame; 0 when nothing is hit. plane receives the
    // index of the plane hit, or -1.
    double depthAt(const AR::CV::Camera<float>& camera, const Pose3d& worldToCamera, double x, double y,
                   int* plane = nullptr) const;

    // Packed float depth in metres, the camera's size.
    void render(const AR::CV::Camera<float>& camera, const Pose3d& worldToCamera, AR::CV::Image<float>& out) const;
    // FORMAT_DEPTH_FLOAT metres or FORMAT_DEPTH_USHORT millimetres (rounded, 0 for
    // no depth or beyond 65.535 m), with pad unused pixels (set to 0) after each row.
    AR::Common::SmartPtr<AR::Common::Image> renderFloat(const AR::CV::Camera<float>& camera,
                                                        const Pose3d& worldToCamera, int pad = 0) const;
    AR::Common::SmartPtr<AR::Common::Image> renderUShort(const AR::CV::Camera<float>& camera,
                                                         const Pose3d& worldToCamera, int pad = 0) const;

    const std::vector<Plane>& planes() const { return planes_; }

private:
    std::vector<Plane> planes_;
};

// A rotation about a unit axis by an angle (radians) with a translation.
Pose3d poseFromAxisAngle(const Vec3d& axis, double angle, const Vec3d& translation);

}  // namespace CVTest

#endif
