/*
 * Decides how a camera calibration is run. It turns the configuration into a list of IMU passes,
 * lists the time offsets a brute-force alignment tries, and maps the runtime model number onto a
 * template instantiation. optimizeParams is the one dispatch point, and the model sweep goes
 * through it too, giving each model its own copy of the data and settings. Mocap calibration takes
 * another path: it loads a stored calibration and locates the camera against the targets.
 */
#include "VIOCalib/camera/CalibrationOptimizer.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "VIO/common/VIOUtil.h"
#include "VIOCalib/camera/CalibrationRun.h"

#include "OptimizeParamsByModel.h"

namespace VIOCalib {

using AR::Common::String;

namespace {

// The search's step between offset magnitudes and the smallest it tries, seconds.
const double BRUTE_FORCE_STEP_SECONDS = 0.15;

}  // namespace

// The main pass is added whatever the settings, so the list holds one to four steps. With
// optimizeOmbcFirst and optimizeIMUAndTransforms set and addBiasConstraint clear, it reads Ombc
// only, main, trajectory, and the third carries finalStep.
IMUOptimizationSteps imuOptimizationSteps(const CalibConfig& config) {
    IMUOptimizationSteps steps;
    if (config.IMU.optimizeOmbcFirst) {
        IMUOptimizationMode m;
        m.optimizeOmbcOnly = true;
        steps.push_back(m);
    }
    if (config.IMU.addBiasConstraint) {
        IMUOptimizationMode m;
        m.biasConstraint = true;
        steps.push_back(m);
    }
    IMUOptimizationMode main;
    // This pass and the trajectory pass take their weighting from the configuration; the two
    // optional passes before them keep the mode's default.
    main.robust = config.IMU.robustWeight;
    steps.push_back(main);
    if (config.Optimization.optimizeIMUAndTransforms) {
        IMUOptimizationMode m;
        m.optimizeTrajectory = true;
        m.robust = config.IMU.robustWeight;
        steps.push_back(m);
    }
    // Set last because which step ends the list depends on the settings. The index cannot
    // underflow, since the main step is present.
    steps[steps.size() - 1].finalStep = true;
    return steps;
}

AR::Common::Vector<double> bruteForceTimeAlignmentOffsets(float seconds) {
    AR::Common::Vector<double> offsets;
    const double limit = double(seconds);
    // The negated comparison also returns an empty list for a NaN setting.
    if (!(limit > BRUTE_FORCE_STEP_SECONDS)) return offsets;
    // Repeated addition, as the search has always counted: a setting of 0.45 stops
    // short of the accumulated 0.45.
    for (double d = BRUTE_FORCE_STEP_SECONDS; limit > d; d += BRUTE_FORCE_STEP_SECONDS) {
        // Offsets come smallest magnitude first, negative before positive: a setting of 0.5 gives
        // -0.15, 0.15, -0.3, 0.3, -0.45, 0.45.
        offsets.push_back(-d);
        offsets.push_back(d);
    }
    return offsets;
}

// The success and failure texts both start with this one, so a change of wording here shows in
// them as well.
String bruteForceAttemptText(double offset) {
    return String("Attempting BruteForceTimeAlignment with time misalignment ") + VIO::toARString(offset) + "s...";
}

String bruteForceSuccessText(double offset, float totalDelta) {
    return bruteForceAttemptText(offset) + "SUCCESS with time difference " + VIO::toARString(double(totalDelta)) +
           "s\nCheck schematics.\n6DOF is very unlikely to work well with this much time misalignment.";
}

String bruteForceFailureText(double offset) {
    return bruteForceAttemptText(offset) + "Brute-force time alignment failed. Trying again...\n";
}

// The other models in CalibrationOptimizerModels4to5.cpp and 6to8.cpp: the
// instantiations compile in parallel.
VIOCALIB_OPTIMIZE_PARAMS_BY_MODEL(1)
VIOCALIB_OPTIMIZE_PARAMS_BY_MODEL(2)
VIOCALIB_OPTIMIZE_PARAMS_BY_MODEL(3)

bool optimizeParams(const ImageConfigs& imageConfigs, const CalibConfig& config, CalibrationInputData& inputData,
                    const IMUData& imuData, const DotPatternSpec& pattern, CalibrationReport& report) {
    // A template argument must be a compile-time constant, hence one case per model. A new model
    // needs a case here and an instantiation through the macro.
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
            // Reached for a number outside 1 to 8; inputData and report are left untouched.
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
        // optimizeParams takes its input data by non-const reference, so each model gets a fresh
        // copy and cannot start from what the model before it left behind.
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
        // A failed model does not end the sweep. One success among several failures is enough for
        // the method to return true.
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
    // The second argument tells the loader whether more than one camera is configured.
    if (!RunDetail::loadCalibration(path, imageConfigs.numCameras() > 1, calibration))
        return RunDetail::fail(report, "Failed to load " + path);
    const FindTargetPoses targetPoses{config, imageConfigs, pattern, report};
    return targetPoses.mocapMode(calibration, inputData);
}

}  // namespace VIOCalib
