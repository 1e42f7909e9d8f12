// The range-checked camera of the filter and the trackers: it knows, from one
// scan of its model, the largest squared radii for which distortion and
// undistortion are still valid, evaluates the two wide-angle models through
// spline tables, and refuses points outside the valid region instead of
// returning garbage. initialize() must follow every set().
#ifndef AR_CV_SAFECAMERA_H
#define AR_CV_SAFECAMERA_H

#include "AR/CV/Camera.h"
#include "AR/CV/Hermite.h"
#include "AR/Math/Matrix.h"

namespace AR {
namespace CV {

template <class PREC = float>
class SafeCamera;

// The guarded camera exists in single precision only.
template <>
class SafeCamera<float> : public Camera<float> {
public:
    SafeCamera();
    SafeCamera(const SafeCamera& other) = default;
    SafeCamera& operator=(const SafeCamera& other) = default;
    // Copies: the source stays as it was.
    SafeCamera& operator=(SafeCamera&& other) = default;

    // Limits, splines of the camera's own model and the sanity check; the result
    // becomes the camera's initialised flag.
    bool initialize();
    void computeDistortionThreshold();
    bool calibrationSanityCheck() const;

    // On false the output is untouched: the point lies outside the valid region.
    bool tryDistort(const Vec2& ideal, Vec2& distorted) const;
    bool tryUndistort(const Vec2& distorted, Vec2& ideal) const;
    // Carries a feature's 2x2 pixel covariance through the undistortion.
    bool tryUndistortFeatMeasCov(const Math::Matrix22F& cov, const Vec2& distorted, const Vec2& undistorted,
                                 Math::Matrix22F& undistortedCov) const;

    // The logged name of a distortion model ("UNKNOWN" above 8).
    static const char* getDistortionModeName(uint8_t mode);

    // Limits on squared ideal (distortion) and squared distorted (undistortion) radii.
    float maxRadSqForDistort;
    float maxRadSqForUndistort;
    HermiteSplineInterpolation<float, FisheyeDistortFn, 16> fisheyeDistortSpline;
    HermiteSplineInterpolation<float, FisheyeUndistortFn, 16> fisheyeUndistortSpline;
    HermiteSplineInterpolation<float, Fisheye1paramDistortFn, 16> fovDistortSpline;
    HermiteSplineInterpolation<float, Fisheye1paramUndistortFn, 48> fovUndistortSpline;
};

}  // namespace CV
}  // namespace AR

#endif
