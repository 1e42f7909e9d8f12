// replay: the right camera and the rig of the SLAM mapper's stereo keyframes.
// With "Vesko.SLAM.Stereo.enabled" on, the mapper triangulates the corners of
// a keyframe's left image along the epipolar segment in its right image, which
// needs the right camera ("Vesko.SLAM.Stereo.Calibration": size, focal_length,
// principal_point and the camera model's eight coefficients in
// radial_distortion) and the rig ("Vesko.SLAM.Stereo.Rig": translation and
// rotation vector of x_right = R x_left + t) in the tracker configuration;
// without them it refuses every stereo keyframe. The device configuration does
// not reach it, so the replay writes cam1's calibration and the cam0-to-cam1
// transform of the two T_BS there, unless the configuration gives its own.
#ifndef REPLAY_STEREOKEYFRAMES_H
#define REPLAY_STEREOKEYFRAMES_H

#include "Sequence.h"

#include <string>

namespace Replay {

// The tracker configuration text for the stereo keyframes, and what stderr
// says of them in note ("" when nothing):
// - the keyframes not turned on: the text as it is;
// - the configuration gives "Calibration.size" or a "Rig" key under
//   "Vesko.SLAM.Stereo": the text as it is, its figures used;
// - two cameras fed with a radial-tangential cam1: the Calibration and Rig
//   elements written (made where missing) from cam1 and the two T_BS;
// - cam0 only, or an equidistant cam1: "enabled" turned off, with the reason.
// False when the text is not XML with a root element.
bool withStereoKeyframeCalibration(const Sequence& sequence, const std::string& trackerConfig,
                                   const std::string& configName, std::string& out, std::string& note);

}  // namespace Replay

#endif
