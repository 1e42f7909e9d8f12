// Helpers of the calibration run: thinning the detections, the subsets for the
// intrinsic prior and the cross-validation halves, splitting and joining pose maps
// along them, trajectory jitter, pose similarity and the one-line summary of every
// optimiser run.
#ifndef VIOCALIB_OPTIMIZERHELPER_H
#define VIOCALIB_OPTIMIZERHELPER_H

#include "AR/Common/Set.h"
#include "AR/Common/String.h"
#include "AR/Common/TimeStamp.h"
#include "AR/Math/Optimization/Solver.h"
#include "AR/Math/Optimization/System.h"
#include "AR/Math/SE3.h"
#include "VIOCalib/frontend/CalibParameters.h"
#include "VIOCalib/frontend/CalibrationInputData.h"
#include "VIOCalib/frontend/Detected2DCalibPattern.h"
#include "VIOCalib/frontend/FindTargetPoses.h"

#include <cstddef>

namespace VIOCalib {

// Detection times; to useThisDetection an empty set stands for all of them.
typedef AR::Common::Set<AR::Common::TimeStamp> SubsetOfTimes;

const size_t DETECTIONS_FOR_INTRINSIC_PRIOR = 3;

// The output receives the times at which some camera's apex moved by more than
// "RedundantPatternDetection.distanceBetweenDetections" pixels since the last kept one.
void identifyRedundantDetections(const CalibConfig& config, const ImageConfigs& imageConfigs,
                                 const DotPatternSpec& dotPattern, const CalibrationInputData& inputData,
                                 CalibrationInputData& outputData, CalibrationReport& report);

// Every time into the near or the far half (by camera 0's apex size, or its image
// row), and the smallest, largest and median apex sizes of the times every camera
// saw into the prior subset; false with too few such times.
bool selectSubset(const ImageConfigs& imageConfigs, const CalibrationInputData& inputData,
                  const DotPatternSpec& dotPattern, bool splitBySize, SubsetOfTimes& nearSubset,
                  SubsetOfTimes& farSubset, SubsetOfTimes& priorSubset, CalibrationReport& report);

// Adds time when value equals target exactly and the flag is still clear.
void tryAddTimestamp(float value, float target, const AR::Common::TimeStamp& time, bool& added, SubsetOfTimes& subset);

bool useThisDetection(const SubsetOfTimes& subset, const AR::Common::TimeStamp& time);

// outputs[k] receives the entries of input whose time subsets[k] uses; the pose
// objects are shared.
void splitPatternTransforms(const SubsetOfTimes* subsets, const AllPatternTransforms& input,
                            AllPatternTransforms* outputs);
// A copy of inputs[0] with every entry of inputs[1] added.
void combinePatternTransforms(const AllPatternTransforms* inputs, AllPatternTransforms& output);

// RMS distance of each position from the cubic prediction of its neighbours over
// runs of poses at most 0.05 s apart; logged and reported as "ZZ_finalRMSJitter".
void computeJitter(const PatternTransforms& poses, const AR::Common::String& name, CalibrationReport& report);

// Less than 1 cm and 1 degree apart.
bool similar(const AR::Math::SE3<float>& a, const AR::Math::SE3<float>& b);

// The constraints of every constraint set of the system.
unsigned countConstraints(const AR::Math::Optimization::System<float>& system);

// The RMS pixel residual of a solved system, logged (verbose) and added to the
// report's intrinsic section (when given).
float printResult(const AR::Common::String& name, const AR::Math::Optimization::Solver<float>::Result& result,
                  const AR::Math::Optimization::System<float>& system, CalibrationReport* report, bool verbose);

}  // namespace VIOCalib

#endif
