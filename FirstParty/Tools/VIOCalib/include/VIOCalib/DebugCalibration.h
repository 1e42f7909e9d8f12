// What lets a person check a calibration by eye: the field of view of every
// camera along four image lines (log lines) and per camera an image of every
// target dot detected in the frames a calibration used (the coverage).
#ifndef VIOCALIB_DEBUGCALIBRATION_H
#define VIOCALIB_DEBUGCALIBRATION_H

#include "AR/CV/Image/Image.h"
#include "AR/CV/SafeCamera.h"
#include "AR/Common/String.h"
#include "AR/Math/Vector.h"
#include "VIO/FullStereoCameraCalibration.h"
#include "VIOCalib/CalibParameters.h"
#include "VIOCalib/CalibrationInputData.h"
#include "VIOCalib/Detected2DCalibPattern.h"
#include "VIOCalib/OptimizerHelper.h"

#include <cstdint>

namespace VIOCalib {

// DEBUG lines: per camera the horizontal, vertical and both diagonal fields of view.
void printFOV(const VIO::FullStereoCameraCalibration& calibration);
// The angle between the rays through ends[0] and ends[1] (pixels), each end moved
// along direction (the start) or against it (the end) until it undistorts; the
// ends are left where they undistorted. False when an end never does.
bool printOneFOV(const AR::Math::Vec2F& direction, AR::Math::Vec2F* ends, const AR::CV::SafeCamera<float>& camera,
                 const AR::Common::String& label);

// "Save.debugSaveDir" + "/" + name + "-Coverage-cam" + i + ".pgm" for every camera.
void saveCoverageImages(const CalibrationInputData& inputData, const SubsetOfTimes& usedTimes,
                        const CalibConfig& config, const ImageConfigs& imageConfigs, const AR::Common::String& name);
void saveCoverageImage(const CalibrationInputData& inputData, const SubsetOfTimes& usedTimes,
                       const CalibConfig& config, uint32_t camIdx, const ImageConfig& imageConfig,
                       const AR::Common::String& name);
// Green when another camera of the frame detected the same grid cell, else blue.
AR::CV::Pixel24 colorForMeasurement(const MatchToPattern& match, unsigned camIdx,
                                    const Detected2DCalibPatterns& patterns);

}  // namespace VIOCalib

#endif
