// The calibration a tracker hands out: a name, copies of its rig's cameras and
// its IMU calibration.
#ifndef VIO_CALIBRATIONRESULT_H
#define VIO_CALIBRATIONRESULT_H

#include "AR/Common/String.h"
#include "AR/Common/Vector.h"
#include "VIO/rig/FullCamera.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/rig/IMUCalibration.h"

namespace VIO {

class CalibrationResult {
public:
    CalibrationResult();

    // Copies every camera of the rig (model, transform and index).
    void setCameraCalibration(const FullStereoCameraCalibration& rig);
    const AR::Common::Vector<FullCamera>& getCameraCalibration() const { return cameras; }
    void setImuCalibration(const IMUCalibration& calibration) { imu = calibration; }
    const IMUCalibration& getImuCalibration() const { return imu; }

    AR::Common::String name;

private:
    AR::Common::Vector<FullCamera> cameras;
    IMUCalibration imu;
};

}  // namespace VIO

#endif
