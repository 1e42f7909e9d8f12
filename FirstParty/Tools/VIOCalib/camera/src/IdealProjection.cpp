/*
 * Turns a detected pixel into an undistorted normalised observation and a 2x2 weight for residuals
 * taken in those ideal coordinates. The constructor does the whole conversion and stores both
 * results in its last two statements, so every early return leaves the observation at (-1,-1) and
 * the weight at zero. isInit reads that marker before it checks the depth of the target point
 * under the poses it is given.
 */
#include "VIOCalib/camera/IdealProjection.h"

#include "AR/Common/Logger.h"
#include "AR/Common/String.h"
#include "AR/Math/MatrixInvSqrt.h"
#include "VIO/common/VIOUtil.h"

namespace VIOCalib {

using AR::Common::Logger;
using AR::Common::String;

namespace {

// Pixel or normalised point as "(x,y)".
String pointText(float x, float y) {
    return String("(") + VIO::toARString(double(x)) + "," + VIO::toARString(double(y)) + ")";
}

void warn(const String& text) {
    if (Logger::getInstance().getLevel() >= Logger::LEVEL_WARNING) VIO::LOG_STRING(text, Logger::LEVEL_WARNING);
}

const float STEP_PIXELS = 0.1f;
// In squared pixels, because it is compared with a squared distance.
const float MAX_REDISTORTION_ERROR_SQ = 1.0f;
// Failures this close to the border are expected and not logged.
const int QUIET_BORDER_PIXELS = 50;

}  // namespace

IdealProjection::IdealProjection(const AR::Math::Vector<float, 2>& observation, const AR::Math::Vector<float, 3>& point,
                                 const AR::CV::SafeCamera<float>& camera)
    : idealObservation(-1.0f, -1.0f), point_p(point), sqrtInfo(AR::Math::ZeroMatrix()) {
    const float px = observation.getItem(0);
    const float py = observation.getItem(1);
    const float fx = camera.focalLength.getItem(0);
    const float fy = camera.focalLength.getItem(1);
    const float cx = camera.principalPoint.getItem(0);
    const float cy = camera.principalPoint.getItem(1);
    const float ifx = camera.invFocalLength.getItem(0);
    const float ify = camera.invFocalLength.getItem(1);
    const int W = int(camera.imageSize.getItem(0));
    const int H = int(camera.imageSize.getItem(1));
    // For an image 640 wide, x passes from 50 up to but not including 590.
    const bool inside = px >= float(QUIET_BORDER_PIXELS) && px < float(W - QUIET_BORDER_PIXELS) &&
                        py >= float(QUIET_BORDER_PIXELS) && py < float(H - QUIET_BORDER_PIXELS);

    const AR::Math::Vec2F o((px - cx) * ifx, (py - cy) * ify);
    AR::Math::Vec2F u0;
    if (!camera.tryUndistort(o, u0)) {
        if (inside) warn(String("Cannot undistort ") + pointText(px, py));
        return;
    }
    AR::Math::Vec2F d;
    if (!camera.tryDistort(u0, d)) {
        if (inside) warn(String("Cannot distort ideal coordinate ") + pointText(u0.getItem(0), u0.getItem(1)));
        return;
    }
    const float qx = d.getItem(0) * fx + cx;
    const float qy = d.getItem(1) * fy + cy;
    // An undistortion can report success and still land on a wrong solution; sending it back
    // through the distortion exposes that. This mismatch is logged near the border too, unlike the
    // failures above.
    if ((qx - px) * (qx - px) + (qy - py) * (qy - py) > MAX_REDISTORTION_ERROR_SQ) {
        warn(String("Re-distorted pixel location does not match original location: ") + pointText(qx, qy) + " != " +
             pointText(px, py));
        return;
    }
    AR::Math::Vec2F u1, u2;
    if (!camera.tryUndistort(AR::Math::Vec2F(o.getItem(0) + STEP_PIXELS / fx, o.getItem(1)), u1) ||
        !camera.tryUndistort(AR::Math::Vec2F(o.getItem(0), o.getItem(1) + STEP_PIXELS / fy), u2)) {
        if (inside) warn(String("Cannot undistort covariance at ") + pointText(px, py));
        return;
    }
    const float f[2] = {fx, fy};
    const float scale = 1.0f / STEP_PIXELS;
    AR::Math::Matrix<float, 2, 2> J;
    for (size_t r = 0; r < 2; ++r) {
        J.getItem(r, 0) = (u1.getItem(r) - u0.getItem(r)) * f[r] * scale;
        J.getItem(r, 1) = (u2.getItem(r) - u0.getItem(r)) * f[r] * scale;
    }
    // One pixel of isotropic noise in normalised distorted coordinates: K^-1 K^-T.
    const AR::Math::Matrix<float, 2, 2> sigmaN(ifx * ifx, 0.0f, 0.0f, ify * ify);
    const AR::Math::Matrix<float, 2, 2> sigma = J * sigmaN * J.T();
    AR::Math::Matrix<float, 2, 2> w;
    // Multiplying a residual by w whitens it. Without distortion and with both focal lengths 400,
    // J is the identity, sigma is diag(1/400², 1/400²) and w is diag(400, 400), which turns
    // normalised residuals back into pixels.
    if (!AR::Math::matrixInvSqrt(sigma, w)) {
        warn(String("Matrix inverse sqrt failed on ") + VIO::matToString(sigma));
        return;
    }
    sqrtInfo = w;
    idealObservation = u0;
}

bool IdealProjection::isInit(const AR::Math::SE3<float>& cameraTransform, const AR::Math::SE3<float>& targetPose) const {
    // The exact comparison works because the marker is assigned, not computed.
    if (idealObservation.getItem(0) == -1.0f && idealObservation.getItem(1) == -1.0f) return false;
    // The point goes from the target frame through targetPose first and cameraTransform second;
    // its z is then the depth in the camera.
    const AR::Math::Vec3F p = cameraTransform * (targetPose * AR::Math::Vec3F(point_p));
    return p.getItem(2) > MIN_DEPTH;
}

}  // namespace VIOCalib
