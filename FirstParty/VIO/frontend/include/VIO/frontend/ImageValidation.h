// Diagnosis of camera images and camera models.
//
// On-line (both tracker cores, with "SFConfig.Logging.validateOnline"): a
// fingerprint of the frame's images taken before and after the update, so that
// image memory changed during the update is noticed, and image statistics with
// a banding test (rows where the image jumps against the next row).
//
// Off-line self-tests of a calibration, for diagnostic code only: images of how
// the distortion model maps the image, a map of the pixels that survive an
// undistort-distort round trip, the fisheye distortion curve, and where grid
// pixels of the left camera land in the right camera at fixed depths.
#ifndef VIO_IMAGEVALIDATION_H
#define VIO_IMAGEVALIDATION_H

#include "AR/CV/Image/Image.h"
#include "AR/Math/Vector.h"
#include "VIO/common/FrameId.h"
#include "VIO/rig/FullCamera.h"

namespace VIO {

class FullStereoCameraCalibration;
class ImgPyramids;

// The sum of the first and last level-0 pixels of every available camera.
int imageChecksum(const ImgPyramids& pyramids);
// validateImage of each available camera's level-0 image; a DEBUG line for each missing one.
void validateImages(const ImgPyramids& pyramids);
// Mean, deviation and the first row with the most sharp steps to the next row
// (over three quarters of the samples), from every 8th pixel of every row but
// the last. Banding below row 0 is an ERROR.
void validateImage(const AR::CV::Image8& image, int cameraIndex, bool log);

// Once per process: the distortion images of every camera of the rig.
void testCameraDistortion(const FullStereoCameraCalibration& calibration, const ImgPyramids& pyramids);
// "Rectified-<frame>.png" (the image drawn at its undistorted positions on a
// canvas five times its size), "Original-<frame>.png" (pixels that failed to
// undistort in red, large jumps between neighbours in green and blue), then
// showPixelsInView.
void testCameraDistortion(const FrameId& frameId, const IntrinsicCamera& camera, const AR::CV::Image8& image);
// "InViewPx-<frame>.png": for positions from one image size before to two after
// the image, green where the undistort-distort round trip lands in the image,
// red where undistortion fails, blue where distortion fails; the image outline white.
void showPixelsInView(const FrameId& frameId, const IntrinsicCamera& camera, const AR::CV::Image8& image);

void testFisheye(const FullStereoCameraCalibration& calibration);
// The fisheye distortion and undistortion curves and the undistorted corners, at INFO.
void testFisheye(const IntrinsicCamera& camera);

// printStereoReproj over a 50-pixel grid at depths 0.5, 1.0 and 1.5.
void testStereoDiff(const FullStereoCameraCalibration& calibration);
// Where the left pixel at this depth lands in the right camera ((-1, -1) when it
// cannot be undistorted), at DEBUG.
void printStereoReproj(const FullStereoCameraCalibration& calibration, const AR::Math::Vec2F& left, float depth);

}  // namespace VIO

#endif
