/*
 * Places a camera model in a rig: it keeps the intrinsics, the transform from the reference
 * camera's frame into this camera's own, and a flag telling that this transform is the identity.
 * Projection and the pose conversions test the flag to skip the multiplication, so the flag and
 * the transform must change together, which setExtrinsics sees to.
 */
#include "VIO/rig/FullCamera.h"

#include "AR/Common/Logger.h"
#include "AR/Math/MathDebugging.h"

#include <atomic>

namespace VIO {

namespace {

// Set the first time a distorting camera projects without distortion, so the
// warning is written once per process whatever the logger's level was.
std::atomic<bool> gWarnedNotDistorting{false};

// The comparison is exact: a rotation entry of 1e-7 where 0 belongs makes the camera a
// non-reference one. A NaN also gives false, because it equals nothing.
bool isIdentity(const SE3Pose& pose) {
    for (size_t i = 0; i < 3; ++i) {
        if (!(pose.translation().getItem(i) == 0.0f)) return false;
        for (size_t j = 0; j < 3; ++j) {
            if (!(pose.rotation().getItem(i, j) == (i == j ? 1.0f : 0.0f))) return false;
        }
    }
    return true;
}

}  // namespace

FullCamera::FullCamera() : mCamera(), mCamReferenceToLocal(), mCameraIdx(-1), mIsReferenceCamera(true) {}

// The flag starts as true and setExtrinsics then derives it from the given pose.
FullCamera::FullCamera(const IntrinsicCamera& camera, const SE3Pose& camReferenceToLocal, int cameraIdx)
    : mCamera(camera), mCamReferenceToLocal(), mCameraIdx(cameraIdx), mIsReferenceCamera(true) {
    AR_ASSERT(mCamera.isInitialised());
    setExtrinsics(camReferenceToLocal);
}

void FullCamera::setExtrinsics(const SE3Pose& camReferenceToLocal) {
    AR_ASSERT(isInitialized());
    mCamReferenceToLocal = camReferenceToLocal;
    mIsReferenceCamera = isIdentity(mCamReferenceToLocal);
}

void FullCamera::changeSize(const IntrinsicCamera::Vec2& newSize) {
    AR_ASSERT(isInitialized());
    mCamera.changeSize(newSize);
}

void FullCamera::setUndistortionQuality(AR::CV::UNDISTORTION_QUALITY quality) {
    AR_ASSERT(isInitialized());
    mCamera.setUndistortionQuality(quality);
}

FullCamera FullCamera::makeEmptyInitCameraForTesting() {
    IntrinsicCamera camera;
    camera.set(IntrinsicCamera::Vec2(100.0f, 100.0f), IntrinsicCamera::Vec2(99.0f, 99.0f),
               IntrinsicCamera::Vec2(50.0f, 50.0f), IntrinsicCamera::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);
    camera.initialize();
    return FullCamera(camera, SE3Pose(), 0);
}

bool FullCamera::projectCameraToDevicePix(const AR::Math::Vec3F& point, bool distort, AR::Math::Vec2F& pixel) const {
    // A refused point leaves this marker in pixel. The result decides, since a true result may
    // also carry a pixel outside the image: no bounds are tested here.
    pixel.set(-1.0f, -1.0f);
    AR_ASSERT(mCamera.isInitialised());
    // The reference camera skips the identity transform.
    const AR::Math::Vec3F q = mIsReferenceCamera ? point : AR::Math::Vec3F(mCamReferenceToLocal * point);
    const uint8_t mode = mCamera.getDistortionMode();
    // The exchange stands last so that the flag is used up only by a real mismatch, not by
    // ordinary projections.
    if (mode != AR::CV::MODE_LINEAR && !distort && !gWarnedNotDistorting.exchange(true, std::memory_order_relaxed)) {
        AR_LOG_WARNING("Warning: not distorting points on project despite mCamera.getDistortionMode()=%d",
                       static_cast<int>(mode));
    }
    const float z = q.getItem(2);
    // Written as a negation so that a NaN depth is refused along with points behind or nearly at
    // the camera.
    if (!(z > 0.01f)) return false;
    const float invZ = 1.0f / z;
    IntrinsicCamera::Vec2 normalised(q.getItem(0) * invZ, q.getItem(1) * invZ);
    if (distort) {
        IntrinsicCamera::Vec2 distorted;
        if (!mCamera.tryDistort(normalised, distorted)) return false;
        normalised = distorted;
    }
    // With focal length 99 and principal point 50, the undistorted point (0.1, 0, 1) lands on
    // pixel (59.9, 50).
    const AR::Math::Vec2F camPos(mCamera.focalLength.getItem(0) * normalised.getItem(0) + mCamera.principalPoint.getItem(0),
                                 mCamera.focalLength.getItem(1) * normalised.getItem(1) + mCamera.principalPoint.getItem(1));
    pixel = camPos;
    AR_ASSERT(AR::Math::isGoodVector(camPos));
    return true;
}

SE3Pose FullCamera::getWorldInCamLocal(const SE3Pose& worldInCamReference) const {
    // Both pose conversions compose on the left: the world is first mapped into one camera frame,
    // then from there into the other.
    if (mIsReferenceCamera) return worldInCamReference;
    return getCamReferenceToLocal() * worldInCamReference;
}

SE3Pose FullCamera::getWorldInCamReference(const SE3Pose& worldInCamLocal) const {
    if (mIsReferenceCamera) return worldInCamLocal;
    return getLocalToCamReference() * worldInCamLocal;
}

AR::Math::Vec3F FullCamera::transformToReferenceCamera(const AR::Math::Vec3F& point) const {
    if (mIsReferenceCamera) return point;
    return getLocalToCamReference() * point;
}

}  // namespace VIO
