// Stereo geometry: rays carried between the rig's cameras, the covariance of a
// match, the triangulation of an accepted match with its depth deviation and
// the epipolar distance of a feature's two measurements.
#include <algorithm>
#include <cmath>

#include "AR/CV/Geometry/MidPoint.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/Line.h"
#include "AR/Math/MathDebugging.h"
#include "AR/Math/VectorFunctions.h"
#include "StereoGeometry.h"
#include "VIO/stereo/Stereo.h"

namespace VIO {

using StereoGeometry::cameraOf;

namespace {

// Equal, or within 1e-5 of the larger magnitude.
bool fpEqual(float a, float b) { return a == b || std::fabs(a - b) < 1e-5f * std::max(std::fabs(a), std::fabs(b)); }

float norm2(float x, float y) { return std::sqrt(x * x + y * y); }

// R^T (p - t): a point of camera (R, t)'s frame in the rig's frame.
V3 cameraToRig(const SE3Pose& referenceToLocal, const V3& p) {
    // The calibration pose maps x_cam = R x_rig + t, as reprojectLeftToRight applies it, so the
    // way back is R^T (x_cam - t). The transpose serves as the inverse because R is a rotation.
    const M3x3 Rt = referenceToLocal.rotation().T();
    return Rt * V3(p - referenceToLocal.translation());
}

}  // namespace

// Carries the point at the given depth on a ray into the rig's frame, then into the second camera,
// and divides by z. The result is an ideal, undistorted coordinate;
// computeStereoCorrespondenceError still has to turn it into a pixel. That method also calls this
// with the cameras swapped, so left means the camera the ray starts in.
V2 Stereo::reprojectLeftToRight(const V3& ray, const FullCamera& left, const FullCamera& right, float depth) const {
    // With a ray of z = 1 the depth is measured along z, not along the ray: (0.1, 0, 1) at depth 2
    // gives (0.2, 0, 2).
    const V3 P = ray * depth;
    const V3 local = cameraToRig(left.getCamReferenceToLocal(), P);
    const SE3Pose& toRight = right.getCamReferenceToLocal();
    const V3 inRight = toRight.rotation() * local + toRight.translation();
    if (debugLoggingOn())
        AR_LOG_INFO("rightPt=%f %f %f", double(inRight.getItem(0)), double(inRight.getItem(1)),
                    double(inRight.getItem(2)));
    // For P = (0.2, 0, 2), a left camera at the rig's origin and a right translation of (-0.125,
    // 0, 0), the point becomes (0.075, 0, 2) and the result (0.0375, 0).
    const float invZ = 1.0f / inRight.getItem(2);
    return V2(inRight.getItem(0) * invZ, inRight.getItem(1) * invZ);
}

// Pixel-to-pixel counterpart of reprojectLeftToRight: undoes the source camera's intrinsics first
// and projects with the target camera's at the end. False means that q has no ideal point or that
// the projection failed, so out counts only on true.
bool unprojectAndReproject(const V2& q, const FullCamera& from, const FullCamera& to, float depth, V2& out) {
    V2 n;
    if (!StereoGeometry::pixelToIdeal(from.getIntrinsics(), q, n)) return false;
    const V3 P(n.getItem(0) * depth, n.getItem(1) * depth, depth);
    return to.projectCameraToDevicePix(cameraToRig(from.getCamReferenceToLocal(), P), true, out);
}

// Builds the covariance in pixels, scales it to ideal units and, if configured, lets the camera
// carry it through the distortion. With the epipolar option Q = A D A^T, and dirPix must have unit
// length because its length enters Q squared. Direction (1, 0) gives diag(var, 100 var); (0.6,
// 0.8) gives var * [64.36 -47.52; -47.52 36.64], whose determinant is still 100 var^2.
bool Stereo::makeFeatMeasCov(const V2& d, const V2& n, const IntrinsicCamera& camera, const V2& dirPix,
                             M2x2& out) const {
    const float var = sfParams->Measurementnoise.varPixelNoise;
    M2x2 Q(var, 0.0f, 0.0f, var);
    if (stereoCfg->correctStereoMeasurementCovariance) {
        // Columns of A: the line direction and its perpendicular; D their variances.
        const float dx = dirPix.getItem(0);
        const float dy = dirPix.getItem(1);
        const float along = var;
        // A search along the line fixes the position along it but says little about the offset
        // across it, hence the hundredfold variance in that direction.
        const float across = 100.0f * var;
        const float ad00 = dx * along, ad01 = dy * across;
        // The perpendicular is (dy, -dx), so A = [dx dy; dy -dx] is its own transpose and can
        // stand on both sides of D.
        const float ad10 = dy * along, ad11 = -dx * across;
        Q = M2x2(ad00 * dx + ad01 * dy, ad00 * dy + ad01 * -dx, ad10 * dx + ad11 * dy, ad10 * dy + ad11 * -dx);
        const float q00 = Q.getItem(0, 0), q01 = Q.getItem(0, 1), q10 = Q.getItem(1, 0), q11 = Q.getItem(1, 1);
        // Q only scales its eigenvectors, so Q * dir and Q * perp must have the two variances as
        // their lengths. That tests the products above and the unit length of dirPix together.
        const float alongNorm = norm2(q00 * dx + q01 * dy, q10 * dx + q11 * dy);
        const float acrossNorm = norm2(q00 * dy - q01 * dx, q10 * dy - q11 * dx);
        if (debugLoggingOn())
            AR_LOG_VERBOSE("Cov * dir=%f, Cov * perp=%f", double(alongNorm), double(acrossNorm));
        // Symmetry with a positive diagonal and determinant means positive definite. This check
        // and the two after it report a failure but do not return; Q is used either way.
        if (!(fpEqual(q10, q01) && q00 > 0 && q11 > 0 && q00 * q11 - q01 * q10 > 0))
            AR::Common::logError("fpEqual(featMeasCovPix(1,0), featMeasCovPix(0,1)) && featMeasCovPix(0,0)>0 && "
                                 "featMeasCovPix(1,1)>0 && AR::Math::determinant(featMeasCovPix)>0",
                                 __FILE__, __PRETTY_FUNCTION__, __LINE__);
        if (!fpEqual(alongNorm, var))
            AR::Common::logError(
                "fpEqual(AR::Math::norm(featMeasCovPix*epipolarLineDirPix), sfParams->MeasurementNoise.varPixelNoise)",
                __FILE__, __PRETTY_FUNCTION__, __LINE__);
        if (!fpEqual(acrossNorm, across))
            AR::Common::logError("fpEqual(AR::Math::norm(featMeasCovPix*epipolarLineDirPerpPix), D(1,1))", __FILE__,
                                 __PRETTY_FUNCTION__, __LINE__);
    }
    // Ideal coordinates are pixels divided by the focal length, so each entry is scaled once per
    // axis it involves: with f = 256 a variance of 1 square pixel becomes 1/65536.
    const float sx = 1.0f / camera.focalLength.getItem(0);
    const float sy = 1.0f / camera.focalLength.getItem(1);
    const M2x2 Qn(sx * Q.getItem(0, 0) * sx, sx * Q.getItem(0, 1) * sy, sy * Q.getItem(1, 0) * sx,
                  sy * Q.getItem(1, 1) * sy);
    // d and n matter on this path only, and its failure becomes the method's own.
    if (sfParams->Measurementnoise.useUndistortFeatMeasCov) return camera.tryUndistortFeatMeasCov(Qn, d, n, out);
    out = Qn;
    return true;
}

// Triangulates in the left camera's frame, once with the match and once with a slightly shifted
// right ray, and takes the depth from z. est is written only after every test has passed, so a
// false return leaves the caller's value as it was.
bool Stereo::checkTriangulateAndStorePointNew(const FullStereoCameraCalibration& calib, int leftCameraIdx,
                                              const V2& leftCam, const StereoMaxPos& maxPos, DepthEst& est) const {
    // The same camera twice would make t_LR zero: both rays would start at one point, with no
    // baseline to measure depth by.
    AR_ASSERT(leftCameraIdx != maxPos.frameId.getCamIdx());
    const FullCamera* left = cameraOf(calib, leftCameraIdx);
    const FullCamera* right = cameraOf(calib, maxPos.frameId.getCamIdx());
    if (!left || !right) return false;
    const SE3Pose& E_left = left->getCamReferenceToLocal();
    const SE3Pose& E_right = right->getCamReferenceToLocal();
    // From the right camera's frame into the left one's.
    const M3x3 R_LR = E_left.rotation() * M3x3(E_right.rotation().T());
    // Follows from x_left = R_left x_rig + t_left and x_rig = R_right^T (x_right - t_right). It is
    // also the right camera's centre seen from the left one, where the right ray starts.
    const V3 t_LR = E_left.translation() - R_LR * E_right.translation();

    const V3 origin(0.0f, 0.0f, 0.0f);
    const V3 leftRay(leftCam.getItem(0), leftCam.getItem(1), 1.0f);
    // Rotated but not translated, since this is a direction; its start t_LR is passed separately.
    const V3 rightRay = R_LR * V3(maxPos.cam.getItem(0), maxPos.cam.getItem(1), 1.0f);
    V3 posLocal;
    if (!AR::CV::MidPoint::twoPoints(origin, leftRay, t_LR, rightRay, posLocal,
                                     static_cast<AR::CV::MidPoint::TriangulationDetails<float>*>(nullptr))) {
        const V3 rightPoint = t_LR + rightRay;
        AR_LOG_DEBUG("Stereo match found parallel rays (%f %f %f), (%f %f %f)", double(leftRay.getItem(0)),
                     double(leftRay.getItem(1)), double(leftRay.getItem(2)), double(rightPoint.getItem(0)),
                     double(rightPoint.getItem(1)), double(rightPoint.getItem(2)));
        return false;
    }
    AR_ASSERT(AR::Math::isGoodVector(posLocal));
    // Rays that diverge in front of the rig come closest behind it, which gives z <= 0 and no
    // usable depth.
    if (posLocal.getItem(2) <= 0.0f) {
        AR_LOG_WARNING("Stereo reconstructed point behind camera--should be very rare, and only where distortion is "
                       "very high. Right pixel location %f %f",
                       double(maxPos.pix.getItem(0)), double(maxPos.pix.getItem(1)));
        return false;
    }

    // The same with the right ray 0.1 pixel back along the line: the depth change
    // of that shift, scaled to the assumed pixel error, is the deviation.
    const V3 shiftedRay =
        R_LR * V3(maxPos.interpCamLoc_minusDelta.getItem(0), maxPos.interpCamLoc_minusDelta.getItem(1), 1.0f);
    V3 pos2;
    if (!AR::CV::MidPoint::twoPoints(origin, leftRay, t_LR, shiftedRay, pos2,
                                     static_cast<AR::CV::MidPoint::TriangulationDetails<float>*>(nullptr)))
        return false;
    if (pos2.getItem(2) <= 0.0f) {
        AR_LOG_WARNING("Stereo reconstructed point behind camera while estimating standard deviation. This should be "
                       "rare, and only occur where distortion is very high. Right pixel location %f %f",
                       double(maxPos.pix.getItem(0)), double(maxPos.pix.getItem(1)));
        return false;
    }
    // With f = 256 and a baseline of 0.125, a disparity of 16 pixels gives depth 32 / 16 = 2.0 and
    // 16.1 pixels gives 1.9876. The difference of 0.0124 belongs to 0.1 pixel, so an assumed error
    // of 0.5 pixel makes it five times as large, about 0.062.
    const float depthErr =
        (posLocal.getItem(2) - pos2.getItem(2)) * (stereoCfg->localizationErrAndCalibrationErr_Pix / 0.1f);
    AR_ASSERT(depthErr>0);
    // The deviation grows roughly with the square of the depth, so a tiny one means a point
    // implausibly close to the cameras.
    if (stereoCfg->minDepthStd > depthErr) {
        AR_LOG_INFO("Stereo match rejected because SD is unreasonably low: depth, s.d.= %f, %f. Probably a mismatch.",
                    double(posLocal.getItem(2)), double(depthErr));
        return false;
    }
    // The depth belongs to the left camera, so its frame id joins the match's timestamp with the
    // left camera's index.
    est = DepthEst(posLocal.getItem(2), depthErr, DepthEst::SET_FROM_STEREO,
                   FrameId(maxPos.frameId.getTimestamp(), leftCameraIdx));
    return true;
}

// Signed offset of pixB from the epipolar line that pixA draws in camera B. The line runs through
// the images of A's ray at minDepth and at infinityDepth. 0 is also the answer when pixA cannot be
// undistorted or either end has no pixel, so 0 alone does not prove a perfect match.
float Stereo::computeStereoCorrespondenceError(const V2& pixA, const V2& pixB, const FullCamera& cameraA,
                                               const FullCamera& cameraB) const {
    V2 nA;
    if (!StereoGeometry::pixelToIdeal(cameraA.getIntrinsics(), pixA, nA)) {
        AR_LOG_VERBOSE("Stereo::computeStereoCorrespondenceError() - point %.2f %.2f is out of undistortable area",
                       double(pixA.getItem(0)), double(pixA.getItem(1)));
        return 0.0f;
    }
    const V3 ray(nA.getItem(0), nA.getItem(1), 1.0f);
    const IntrinsicCamera& intrinsicsB = cameraB.getIntrinsics();
    V2 P1, P2;
    if (!StereoGeometry::idealToPixel(intrinsicsB, reprojectLeftToRight(ray, cameraA, cameraB, stereoCfg->minDepth),
                                      P1) ||
        !StereoGeometry::idealToPixel(intrinsicsB,
                                      reprojectLeftToRight(ray, cameraA, cameraB, stereoCfg->infinityDepth), P2))
        return 0.0f;
    // A straight line through two distorted pixels; where the lens bends the true epipolar curve,
    // this is its chord.
    const V3 line = AR::Math::Line<float>::fromPoints(P1, P2, true);
    const float a = line.getItem(0);
    const float b = line.getItem(1);
    // Measuring from P1, which lies on the line, makes the third coefficient unnecessary. The sign
    // tells the side of the line.
    return a * (pixB.getItem(0) - P1.getItem(0)) + b * (pixB.getItem(1) - P1.getItem(1));
}

// Each image has its own epipolar line, so the first value is measured in camera 1 and the second
// in camera 0. The feature must have a track with a current measurement for both cameras. A
// missing camera gives (0, 0).
std::pair<float, float> Stereo::getStereoCorrespondenceErrorPair(const FeatureBase& feature,
                                                                 const FullStereoCameraCalibration& calib) const {
    const FullCamera* camera0 = cameraOf(calib, 0);
    const FullCamera* camera1 = cameraOf(calib, 1);
    if (!camera0 || !camera1) return std::pair<float, float>(0.0f, 0.0f);
    const V2 q0 = feature.getTracks()[0].getCurrentMeasurement().pix;
    const V2 q1 = feature.getTracks()[1].getCurrentMeasurement().pix;
    return std::pair<float, float>(computeStereoCorrespondenceError(q0, q1, *camera0, *camera1),
                                   computeStereoCorrespondenceError(q1, q0, *camera1, *camera0));
}

}  // namespace VIO
