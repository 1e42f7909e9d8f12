// Test support: a rig of one or two distorted 640 x 480 cameras looking at a
// textured plane, by default 2 m in front of the reference camera's identity
// pose. Frames are rendered at any world-to-reference pose into three-level
// pyramids, and features get their first measurement and their predictions
// from the plane. Shared by the tests and the benchmarks of the visual front
// end and of stereo matching.
#ifndef VIO_TESTS_SUPPORT_PLANESCENE_H
#define VIO_TESTS_SUPPORT_PLANESCENE_H

#include <cstdint>
#include <memory>

#include "AR/CV/Image/Image.h"
#include "AR/Math/SO3.h"
#include "VIO/testscene/TexturedPlane.h"
#include "VIO/features/FeatureBase.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/features/PointWithCov.h"

namespace VIOTest {

// A 640 x 480 camera with mild radial distortion.
VIO::IntrinsicCamera makeIntrinsics(float fx = 420.0f, float fy = 410.0f);

// The world-to-camera pose of a camera at centre C turned by R (camera to world).
VIO::SE3Pose poseAt(const AR::Math::SO3<float>& R, const VIO::V3& C);

// The images of one frame and their pyramids, which borrow them.
struct Frame {
    std::unique_ptr<AR::CV::Image8> images[2];
    VIO::ImgPyramids pyramids;
};

class PlaneScene {
public:
    // Camera 0 is the reference; a second camera sits 10 cm to its side, turned slightly inwards.
    explicit PlaneScene(int numCameras);
    // The same rig in front of another plane, which must outlive the scene.
    PlaneScene(int numCameras, const TexturedPlane& plane);

    // The frame at the world-to-reference pose, three levels per camera; with
    // missingCamera set that camera's image is absent.
    std::unique_ptr<Frame> render(const VIO::SE3Pose& pose, uint64_t stampNs, int missingCamera = -1) const;

    // The distorted pixel of X in camera c at the world-to-reference pose.
    bool project(const VIO::V3& X, const VIO::SE3Pose& pose, uint32_t c, VIO::V2& pixel) const;

    // The plane point seen through pixel of camera 0 in frame (taken at pose) and
    // its first measurement there: false when the pixel does not see the plane.
    bool firstMeasurement(const Frame& frame, const VIO::SE3Pose& pose, const VIO::V2& pixel, VIO::V3& X,
                          VIO::PointWithCov& first) const;

    // Gets every camera track of the feature ready for frame (taken at pose),
    // predicted at the true projection plus offset.
    void predict(VIO::FeatureBase& feature, const Frame& frame, const VIO::SE3Pose& pose,
                 const VIO::V2& offset) const;

    // The plane z = 2 m of the world with 3 mm texels, made once per process.
    static const TexturedPlane& sharedPlane();

    VIO::FullStereoCameraCalibration rig;
    const TexturedPlane& plane;
};

}  // namespace VIOTest

#endif
