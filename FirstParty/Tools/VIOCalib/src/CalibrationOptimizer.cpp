#include "VIOCalib/CalibrationRun.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "OptimizeParamsByModel.h"

namespace VIOCalib {

using AR::Common::String;

// The other models in CalibrationOptimizerModels4to5.cpp and 6to8.cpp: the
// instantiations compile in parallel.
VIOCALIB_OPTIMIZE_PARAMS_BY_MODEL(1)
VIOCALIB_OPTIMIZE_PARAMS_BY_MODEL(2)
VIOCALIB_OPTIMIZE_PARAMS_BY_MODEL(3)

bool optimizeParams(const ImageConfigs& imageConfigs, const CalibConfig& config, CalibrationInputData& inputData,
                    const IMUData& imuData, const DotPatternSpec& pattern, CalibrationReport& report) {
    switch (config.Camera.model) {
        case 1:
            return optimizeParamsByModel<1>(imageConfigs, config, inputData, imuData, pattern, report);
        case 2:
            return optimizeParamsByModel<2>(imageConfigs, config, inputData, imuData, pattern, report);
        case 3:
            return optimizeParamsByModel<3>(imageConfigs, config, inputData, imuData, pattern, report);
        case 4:
            return optimizeParamsByModel<4>(imageConfigs, config, inputData, imuData, pattern, report);
        case 5:
            return optimizeParamsByModel<5>(imageConfigs, config, inputData, imuData, pattern, report);
        case 6:
            return optimizeParamsByModel<6>(imageConfigs, config, inputData, imuData, pattern, report);
        case 7:
            return optimizeParamsByModel<7>(imageConfigs, config, inputData, imuData, pattern, report);
        case 8:
            return optimizeParamsByModel<8>(imageConfigs, config, inputData, imuData, pattern, report);
        default:
            AR::Common::logError("0 && \"Unsupported Camera.model\"", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            return false;
    }
}

bool optimizeParamsForEveryModel(const ImageConfigs& imageConfigs, const CalibConfig& config,
                                 const CalibrationInputData& inputData, const IMUData& imuData,
                                 const DotPatternSpec& pattern, const String& reportName) {
    int successes = 0;
    for (const int model : MODEL_SELECTION_ORDER) {
        CalibrationReport modelReport(reportName);
        CalibrationInputData data = inputData;
        CalibConfig modelConfig = config;
        AR_LOG_DEBUG("Overriding the calibration results spreadsheet for model selection, and disabling IMU "
                     "calibration");
        modelConfig.Save.calibrationResultsCSV = config.Save.debugSaveDir + "/ModelSelectionResults.csv";
        modelConfig.Optimization.calibrateIMU = false;
        modelConfig.Optimization.saveModelErrorImages = true;
        modelConfig.Camera.model = model;
        const bool ok = optimizeParams(imageConfigs, modelConfig, data, imuData, pattern, modelReport);
        AR_LOG_DEBUG("Optimization %s with model %d", ok ? "succeeded" : "failed", model);
        if (ok) ++successes;
    }
    AR_LOG_DEBUG("Calibration succeeded for %d/%zu models. Check for systematic errors in debug images, then select a "
                 "model with low reprojection errors and few parameters",
                 successes, sizeof(MODEL_SELECTION_ORDER) / sizeof(MODEL_SELECTION_ORDER[0]));
    return successes > 0;
}

bool mocapCalibration(const ImageConfigs& imageConfigs, const CalibConfig& config, CalibrationInputData& inputData,
                      const DotPatternSpec& pattern, CalibrationReport& report) {
    const String& path = config.mocapModeCalibrationFile;
    AR_LOG_DEBUG("MocapMode: Loading calibration from %s and localising camera w.r.t %zu targets.", path.c_str(),
                 size_t(inputData.patterns.size()));
    VIO::FullStereoCameraCalibration calibration;
    if (!RunDetail::loadCalibration(path, imageConfigs.numCameras() > 1, calibration))
        return RunDetail::fail(report, "Failed to load " + path);
    const FindTargetPoses targetPoses{config, imageConfigs, pattern, report};
    return targetPoses.mocapMode(calibration, inputData);
}

}  // namespace VIOCalib
