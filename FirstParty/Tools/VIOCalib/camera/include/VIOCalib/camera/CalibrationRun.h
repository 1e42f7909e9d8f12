// The calibration of a finished capture under one camera model: thinning and
// splitting the detections, the intrinsic prior and the target poses, the capture
// checks, the cross-validation of two half calibrations, the full calibration,
// its comparisons with the halves and an older calibration, the IMU calibration
// and the output files. Also the motion-capture mode, which only localises the
// cameras against the targets with a stored calibration. Every failure leaves its
// reason in the report and ends the run with false; nothing is saved then.
#ifndef VIOCALIB_CALIBRATIONRUN_H
#define VIOCALIB_CALIBRATIONRUN_H

#include "AR/Common/String.h"
#include "VIOCalib/frontend/CalibParameters.h"
#include "VIOCalib/frontend/CalibrationInputData.h"
#include "VIOCalib/frontend/Detected2DCalibPattern.h"

namespace VIOCalib {

// The models in the order the model selection calibrates them.
const int MODEL_SELECTION_ORDER[8] = {1, 2, 4, 8, 3, 5, 6, 7};

// "Camera.model" 1 .. 8 runs optimizeParamsByModel<N>; another value is reported
// and fails.
bool optimizeParams(const ImageConfigs& imageConfigs, const CalibConfig& config, CalibrationInputData& inputData,
                    const IMUData& imuData, const DotPatternSpec& pattern, CalibrationReport& report);

template <int N>
bool optimizeParamsByModel(const ImageConfigs& imageConfigs, const CalibConfig& config,
                           CalibrationInputData& inputData, const IMUData& imuData, const DotPatternSpec& pattern,
                           CalibrationReport& report);

// Instantiated once each in the library's model sources.
#define VIOCALIB_DECLARE_OPTIMIZE_PARAMS_BY_MODEL(N)                                                            \
    extern template bool optimizeParamsByModel<N>(const ImageConfigs&, const CalibConfig&, CalibrationInputData&, \
                                                  const IMUData&, const DotPatternSpec&, CalibrationReport&);
VIOCALIB_DECLARE_OPTIMIZE_PARAMS_BY_MODEL(1)
VIOCALIB_DECLARE_OPTIMIZE_PARAMS_BY_MODEL(2)
VIOCALIB_DECLARE_OPTIMIZE_PARAMS_BY_MODEL(3)
VIOCALIB_DECLARE_OPTIMIZE_PARAMS_BY_MODEL(4)
VIOCALIB_DECLARE_OPTIMIZE_PARAMS_BY_MODEL(5)
VIOCALIB_DECLARE_OPTIMIZE_PARAMS_BY_MODEL(6)
VIOCALIB_DECLARE_OPTIMIZE_PARAMS_BY_MODEL(7)
VIOCALIB_DECLARE_OPTIMIZE_PARAMS_BY_MODEL(8)
#undef VIOCALIB_DECLARE_OPTIMIZE_PARAMS_BY_MODEL

// The model selection: every model of MODEL_SELECTION_ORDER on copies of the
// detections and the configuration, each with a fresh report of that name and IMU
// calibration off, the rows in "Save.debugSaveDir" + "/ModelSelectionResults.csv";
// true when one model succeeded.
bool optimizeParamsForEveryModel(const ImageConfigs& imageConfigs, const CalibConfig& config,
                                 const CalibrationInputData& inputData, const IMUData& imuData,
                                 const DotPatternSpec& pattern, const AR::Common::String& reportName);

// The target poses of every detection with the calibration of
// "mocapModeCalibrationFile", written to the pose file.
bool mocapCalibration(const ImageConfigs& imageConfigs, const CalibConfig& config, CalibrationInputData& inputData,
                      const DotPatternSpec& pattern, CalibrationReport& report);

}  // namespace VIOCalib

#endif
