// Checks that a capture can support the calibration, with the operator's reason
// for each failure: enough target poses, enough pitch, yaw and change of distance,
// for the IMU calibration enough roll and (robot arm) still ends with motion
// between them, and dot detections over the whole image.
#ifndef VIOCALIB_VALIDATETRAJECTORY_H
#define VIOCALIB_VALIDATETRAJECTORY_H

#include "AR/Common/Vector.h"
#include "VIOCalib/frontend/CalibParameters.h"
#include "VIOCalib/frontend/CalibrationInputData.h"
#include "VIOCalib/frontend/FindTargetPoses.h"
#include "VIOCalib/frontend/OptimizerHelper.h"

#include <cstdint>

namespace VIOCalib {

class ValidateTransforms {
public:
    // Camera 0's valid poses in time order through the motion checks (and, with the
    // IMU checks, the complete-capture check); true when motion is not validated.
    static bool validateTrajectory(const AllPatternTransforms& patternTransforms, const CalibConfig& config,
                                   bool imuChecks, CalibrationReport& report);
};

bool validateSufficientMotion(const AR::Common::Vector<PoseType>& poses, bool imuChecks,
                              const CalibConfig::Config_Validation& config, CalibrationReport& report);
bool validateCompleteCapture(const AR::Common::Vector<PoseType>& poses, const CalibConfig::Config_Validation& config,
                             CalibrationReport& report);
// Dots of the camera's detections in a 16 x 16 grid of image tiles.
bool validateCoverageOneCam(const ImageConfigs& imageConfigs, const CalibConfig::Config_Validation& config,
                            const CalibrationInputData& inputData, uint32_t camIdx, const SubsetOfTimes& subset,
                            CalibrationReport& report);
// Every camera in index order; the first failing one ends the check.
bool validateCoverage(const ImageConfigs& imageConfigs, const CalibConfig& config, const CalibrationInputData& inputData,
                      const SubsetOfTimes& subset, CalibrationReport& report);

}  // namespace VIOCalib

#endif
