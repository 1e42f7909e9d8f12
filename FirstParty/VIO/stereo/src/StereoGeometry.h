// Small conversions shared by the stereo matcher's sources: pixels to ideal
// (undistorted normalised) coordinates and back through one camera, and the
// calibrated camera of a pyramid.
#ifndef VIO_SRC_STEREOGEOMETRY_H
#define VIO_SRC_STEREOGEOMETRY_H

#include "AR/Common/LogError.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/common/SensorFusionTypes.h"

namespace VIO {
namespace StereoGeometry {

// ((x - cx) / fx, (y - cy) / fy) with the stored inverse focal lengths.
inline V2 pixelToDistorted(const IntrinsicCamera& camera, const V2& pixel) {
    return V2((pixel.getItem(0) - camera.principalPoint.getItem(0)) * camera.invFocalLength.getItem(0),
              (pixel.getItem(1) - camera.principalPoint.getItem(1)) * camera.invFocalLength.getItem(1));
}

// (d.x fx + cx, d.y fy + cy).
inline V2 distortedToPixel(const IntrinsicCamera& camera, const V2& distorted) {
    return V2(distorted.getItem(0) * camera.focalLength.getItem(0) + camera.principalPoint.getItem(0),
              distorted.getItem(1) * camera.focalLength.getItem(1) + camera.principalPoint.getItem(1));
}

// False outside the range where the camera can be undistorted.
inline bool pixelToIdeal(const IntrinsicCamera& camera, const V2& pixel, V2& ideal) {
    return camera.tryUndistort(pixelToDistorted(camera, pixel), ideal);
}

// False outside the range where the camera can be distorted.
inline bool idealToPixel(const IntrinsicCamera& camera, const V2& ideal, V2& pixel) {
    V2 distorted;
    if (!camera.tryDistort(ideal, distorted)) return false;
    pixel = distortedToPixel(camera, distorted);
    return true;
}

// The rig's initialised camera of that index; null, after the report, when
// there is none.
inline const FullCamera* cameraOf(const FullStereoCameraCalibration& calib, int cameraIdx) {
    const bool exists =
        cameraIdx >= 0 && uint32_t(cameraIdx) < calib.size() && calib[uint32_t(cameraIdx)].isInitialized();
    AR_ASSERT(exists);
    return exists ? &calib[uint32_t(cameraIdx)] : nullptr;
}

}  // namespace StereoGeometry
}  // namespace VIO

#endif
