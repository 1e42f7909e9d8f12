/*
 * Copies a rig's cameras into the result in rig order, replacing whatever cameras it held.
 */
#include "VIO/rig/CalibrationResult.h"

namespace VIO {

CalibrationResult::CalibrationResult() : imu() {}

void CalibrationResult::setCameraCalibration(const FullStereoCameraCalibration& rig) {
    cameras.clear();
    for (uint32_t i = 0; i < rig.size(); ++i) cameras.push_back(rig[i]);
}

}  // namespace VIO
