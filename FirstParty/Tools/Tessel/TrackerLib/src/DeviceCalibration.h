// The conversion of a tracker's calibration into the device calibration record.
#ifndef VELKOR_DEVICECALIBRATION_H
#define VELKOR_DEVICECALIBRATION_H

#include "AR/CV/Camera.h"
#include "AR/Math/Quaternion.h"
#include "AR/Math/Vector.h"
#include "VIO/TrackerLib/velkor.h"

namespace VIO {
class CalibrationResult;
}

DistortionModel convertDistModeToDistortionModel(AR::CV::DISTORTION_MODE mode);
void write3DVector(XrVector3dZNV_t& out, const AR::Math::Vector<float, 3>& v);
void writeQuaternion(XrQuaterniondZNV_t& out, const AR::Math::Quaternion<float>& q);

// Fills the record (zeroed by the caller) from the result; false, with an ERROR
// line and nothing written, when the record cannot hold the result's cameras.
bool writeDeviceCalibration(const VIO::CalibrationResult& result, DeviceCalibrationZNV& record);

#endif
