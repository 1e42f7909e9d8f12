#include "VIOCalib/CalibrationMain.h"

#include "AR/Common/Logger.h"

namespace VIOCalib {

// The calibration of the finished capture (selection, target poses, intrinsic,
// stereo and IMU calibration, the outputs) comes with the optimisers; until then
// a finished capture reports that nothing was calibrated.
bool DetectPatternsInImageStreamAndCalibrate::validateAndOptimize() {
    AR_LOG_ERROR("Calibration run is not available: %zu detection times captured",
                 size_t(calibrationData.patterns.size()));
    return false;
}

}  // namespace VIOCalib
