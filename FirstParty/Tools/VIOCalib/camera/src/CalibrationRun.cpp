/*
 * Checks and conditions the recorded data, then hands it to one of three calibrations: mocap,
 * model sweep or single model. The detection results reach the report before any of them starts.
 */
#include "VIOCalib/camera/CalibrationMain.h"

#include "AR/Common/Logger.h"
#include "VIO/common/VIOUtil.h"
#include "VIOCalib/camera/CalibrationRun.h"

namespace VIOCalib {

using AR::Common::String;

bool DetectPatternsInImageStreamAndCalibrate::validateAndOptimize() {
    // No IMU sample arrives from the stop on: the store is the run's alone.
    const uint32_t numIMU = imuData.imuMeasurements.size();
    // Tested before the mode is chosen, so mocap mode needs samples too, although mocapCalibration
    // is not handed any.
    if (numIMU <= 1) {
        report.addFailureReason("Only " + VIO::toARString(numIMU) + " IMU measurements. Many more expected.");
        return false;
    }
    for (uint32_t i = 0; i < detectors.size(); ++i) {
        report.patternDetectionText.append(detectors[i]->detectionResults());
        detectors[i]->logToCSV(report.name);
    }
    // Smoothing works on the samples as fixIMUData leaves them, so the order matters.
    imuData.fixIMUData(config.IMU);
    imuData.smooth(config.IMU);
    AR_LOG_DEBUG("Detected %zu calibration targets.", size_t(calibrationData.patterns.size()));
    if (!config.mocapModeCalibrationFile.empty())
        return mocapCalibration(imageConfigs, config, calibrationData, dotPatternSpec, report);
    // Mocap mode wins when both modes are set.
    if (config.Camera.modelSelectionMode) return modelSelectionMode();
    return optimizeParams(imageConfigs, config, calibrationData, imuData, dotPatternSpec, report);
}

// Passes on just the report's name: each model fills a report of its own.
bool DetectPatternsInImageStreamAndCalibrate::modelSelectionMode() {
    return optimizeParamsForEveryModel(imageConfigs, config, calibrationData, imuData, dotPatternSpec, report.name);
}

}  // namespace VIOCalib
