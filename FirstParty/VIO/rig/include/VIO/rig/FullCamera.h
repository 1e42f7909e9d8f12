// One camera of the tracker's rig: the range-checked intrinsic model, the
// transform from the rig's reference camera into this camera, and the camera's
// index in the rig (-1: not set). Camera 0 is the reference camera and carries
// the identity; camera 1 carries the stereo extrinsics. A plain value: copied
// whole, owned by value by its rig.
//
// Every broken precondition (model not initialised, index negative) is only
// reported through the assertion report; the operation goes on.
#ifndef VIO_FULLCAMERA_H
#define VIO_FULLCAMERA_H

#include "AR/CV/SafeCamera.h"
#include "AR/Common/LogError.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"

#include <cstdint>

namespace VIO {

typedef AR::CV::SafeCamera<float> IntrinsicCamera;
typedef AR::Math::SE3<float> SE3Pose;

class FullCamera {
public:
    // An uninitialised model, the identity transform and index -1.
    FullCamera();
    FullCamera(const IntrinsicCamera& camera, const SE3Pose& camReferenceToLocal, int cameraIdx);

    // Stores the transform; the reference flag is set exactly when it is the
    // identity (twelve exact float comparisons).
    void setExtrinsics(const SE3Pose& camReferenceToLocal);
    // Rescales the model to another image size; the validity range is kept.
    void changeSize(const IntrinsicCamera::Vec2& newSize);
    void setUndistortionQuality(AR::CV::UNDISTORTION_QUALITY quality);

    // 100 x 100, focal lengths 99, principal point (50, 50), no distortion, index 0.
    static FullCamera makeEmptyInitCameraForTesting();

    const IntrinsicCamera& getIntrinsics() const {
        AR_ASSERT(isInitialized());
        return mCamera;
    }
    const SE3Pose& getCamReferenceToLocal() const {
        AR_ASSERT(mCamera.isInitialised());
        return mCamReferenceToLocal;
    }
    SE3Pose getLocalToCamReference() const {
        AR_ASSERT(isInitialized());
        return mCamReferenceToLocal.inverse();
    }
    int getCameraIdx() const { return mCameraIdx; }
    bool isInitialized() const { return mCameraIdx >= 0 && mCamera.isInitialised(); }
    bool isReferenceCamera() const { return mIsReferenceCamera; }

    // The pixel of a point given in the reference camera's frame. False, with
    // pixel (-1, -1), at a depth of 0.01 or less in this camera and, when
    // distorting, outside the model's validity range.
    bool projectCameraToDevicePix(const AR::Math::Vec3F& point, bool distort, AR::Math::Vec2F& pixel) const;
    // World-to-reference transform -> world-to-this-camera transform.
    SE3Pose getWorldInCamLocal(const SE3Pose& worldInCamReference) const;
    // World-to-this-camera transform -> world-to-reference transform.
    SE3Pose getWorldInCamReference(const SE3Pose& worldInCamLocal) const;
    // A point in this camera's frame, expressed in the reference camera's frame.
    AR::Math::Vec3F transformToReferenceCamera(const AR::Math::Vec3F& point) const;

private:
    IntrinsicCamera mCamera;
    SE3Pose mCamReferenceToLocal;
    int32_t mCameraIdx;
    bool mIsReferenceCamera;
};

}  // namespace VIO

#endif
