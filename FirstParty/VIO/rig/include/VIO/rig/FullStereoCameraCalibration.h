// The tracker's camera rig: one camera (mono) or two (stereo), owned by value;
// the position in the rig is the camera id (0 left and reference, 1 right).
// Filled once at initialisation from the device configuration or, when that is
// empty, from the tracker configuration, and only read afterwards.
//
// Both configurations are outside input: every loader logs why it refuses and
// returns false; assertion reports never stop it.
#ifndef VIO_FULLSTEREOCAMERACALIBRATION_H
#define VIO_FULLSTEREOCAMERACALIBRATION_H

#include "AR/Common/Vector.h"
#include "VIO/rig/FullCamera.h"

namespace AR {
namespace Common {
class ConfigNode;
}
}  // namespace AR

namespace VIO {

// Camera indices of a stereo rig: the left camera is the reference.
constexpr int DEFAULT_CAM_IDX = 0;
constexpr int DEFAULT_RIGHT_CAM_IDX = 1;

class FullStereoCameraCalibration : public AR::Common::Vector<FullCamera> {
public:
    // The most cameras a rig may hold: the capacity of the device calibration record.
    static const int MAX_CAMERAS = 6;

    // The "Camera" children of the device configuration node. T maps camera 0's
    // frame into the frame the rig is expressed in; each camera stores E * T^-1
    // with E its stereo extrinsics (identity for camera 0).
    static bool loadCameraCalibFromDeviceConfig(const AR::Common::ConfigNode& deviceNode, bool stereo,
                                                const SE3Pose& T, FullStereoCameraCalibration& rig);

    // The left camera from "HmdDeviceProfile" and, with "SFConfig.Stereo.useStereoVIO",
    // the right one from "SFConfig.Rig" of the tracker configuration.
    static bool loadCamCalibration(FullStereoCameraCalibration& camCalib, const AR::Common::ConfigNode& node);
    static bool loadCamCalibration_Left(FullCamera& camera, const AR::Common::ConfigNode& node);
    static bool loadCamCalibration_Right(FullCamera& camera, const AR::Common::ConfigNode& node);
};

// The transform from the reference camera into the camera described by the
// node's attributes: a six-number Lie element ("stereoRig", else "stereo_rig")
// or a row-major rotation ("rowMajorRotationMat") with a "translation". out is
// written only on success.
bool loadStereoExtrinsics(const AR::Common::ConfigNode& node, SE3Pose& out);

}  // namespace VIO

#endif
