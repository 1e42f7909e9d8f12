// Writers of the device configuration's camera format (read back by
// FullStereoCameraCalibration::loadCameraCalibFromDeviceConfig) and of number
// lists for calibration documents. Every number is "%.8g " of the value widened
// to double, so every list ends with a blank.
//
// An element handed out is the caller's until it is linked into a parent.
#ifndef VIO_CALIBRATIONXML_H
#define VIO_CALIBRATIONXML_H

#include "AR/Common/String.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"
#include "VIO/rig/FullCamera.h"

class TiXmlElement;

namespace VIO {

// A "Calibration" element: size, principal_point, focal_length, fish_eye,
// radial_distortion_8, in that order.
TiXmlElement* intrinsicsToXMLNode(const IntrinsicCamera& camera);
// A "Camera" element: id, name, the "Calibration" child and a "Rig" child whose
// "stereo_rig" is the logarithm (u, w) of the camera's stored transform.
TiXmlElement* camToXMLNode(const FullCamera& camera);
AR::Common::String vecToXMLString(const AR::Math::Vector<float, -1>& values);
// All elements row by row.
AR::Common::String matrixToRowNormalXMLString(const AR::Math::Matrix<float, -1, -1>& values);

}  // namespace VIO

#endif
