#include "VIOCalib/FindTargetPoses.h"

#include "AR/Common/Logger.h"

namespace VIOCalib {

// The pose file is written with the other calibration outputs; until they are
// built, nothing is written and the caller is told so.
bool SavePoseJSON::logPosesToJSON(const PatternTransforms& poses, const CalibConfig& config) {
    AR_LOG_ERROR("Pose file is not available: %zu poses for %s/VIOCalibPoses.json not written",
                 size_t(poses.size()), config.Save.debugSaveDir.c_str());
    return false;
}

}  // namespace VIOCalib
