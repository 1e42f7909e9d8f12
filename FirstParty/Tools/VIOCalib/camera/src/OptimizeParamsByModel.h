// The run under one camera model; each source of the library instantiates a few
// of the models.
#ifndef VIOCALIB_SRC_OPTIMIZEPARAMSBYMODEL_H
#define VIOCALIB_SRC_OPTIMIZEPARAMSBYMODEL_H

#include "VIOCalib/camera/CalibrationRun.h"

#include "AR/Common/ConfigNode.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/String.h"
#include "AR/Common/WorkerPool.h"
#include "AR/Math/SE3.h"
#include "AR/Math/VectorFunctions.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIOCalib/camera/CalibrationOptimizer.h"
#include "VIOCalib/camera/CameraModel.h"
#include "VIOCalib/frontend/DebugCalibration.h"
#include "VIOCalib/frontend/EstimateCalibration3DAccuracy.h"
#include "VIOCalib/frontend/FindTargetPoses.h"
#include "VIOCalib/imu/OptimizableIMUParams.h"
#include "VIOCalib/frontend/OptimizerHelper.h"
#include "VIOCalib/frontend/SaveCalibration.h"
#include "VIOCalib/frontend/ValidateTrajectory.h"

#include <atomic>

namespace VIOCalib {
namespace RunDetail {

// Returns false so that a caller can record the reason and leave in one statement.
inline bool fail(CalibrationReport& report, const AR::Common::String& reason) {
    report.addFailureReason(reason);
    return false;
}

// The rig stored in a device configuration file, with the identity as the body
// transform.
inline bool loadCalibration(const AR::Common::String& path, bool stereo, VIO::FullStereoCameraCalibration& calibration) {
    const AR::Common::ConfigNode node(path.c_str());
    return VIO::FullStereoCameraCalibration::loadCameraCalibFromDeviceConfig(node, stereo, AR::Math::SE3<float>(),
                                                                             calibration);
}

}  // namespace RunDetail

// Runs the stages in a fixed order and returns false at the first that fails: thinning, choice of
// subsets, intrinsics prior, target poses, the optional cross-validation, the full calibration,
// the optional comparison and IMU stages, and saving. One calibration and one set of transforms
// are handed from stage to stage, each stage starting from what the one before left in them, so
// the order cannot be changed freely.
template <int N>
bool optimizeParamsByModel(const ImageConfigs& imageConfigs, const CalibConfig& config,
                           CalibrationInputData& inputData, const IMUData& imuData, const DotPatternSpec& pattern,
                           CalibrationReport& report) {
    // Recorded before any stage can fail, so a failed run still tells which model it used.
    report.addStat("CamModel", float(N));
    report.addStat("NumDistortionParams", float(CamModel<N>::K));
    MeasureCalibrationAccuracy accuracy(config, pattern, imageConfigs);
    CalibrationOptimizer<N> optimizer(imageConfigs, config, pattern, report);
    const FindTargetPoses targetPoses{config, imageConfigs, pattern, report};
    const uint32_t numCameras = imageConfigs.numCameras();

    // Every optimisation works on the thinned detections.
    CalibrationInputData thinned;
    identifyRedundantDetections(config, imageConfigs, pattern, inputData, thinned, report);

    SubsetOfTimes halves[2];
    SubsetOfTimes priorTimes;
    // The flag is true above 10 degrees; a limit of exactly 10 gives false.
    if (!selectSubset(imageConfigs, thinned, pattern, config.Camera.maxAngleBetweenCamsDegrees > 10, halves[0],
                      halves[1], priorTimes, report))
        return RunDetail::fail(report, "Cannot select a subset of images for cross-validation (too few spatially-distributed "
                            "detections)");

    // Empty until the prior fills it. It is then the starting point of both halves, is replaced by
    // their average, and is finally refined by the full run.
    VIO::FullStereoCameraCalibration calibration;
    if (!optimizer.findIntrinsicsPrior(thinned, priorTimes, calibration, "Prior"))
        return RunDetail::fail(report, "Calibration for a prior on intrinsics failed.");

    AllPatternTransforms transforms;
    transforms.resize(numCameras);
    targetPoses.findLocalPatternTransformPriors(thinned, calibration, transforms, true);
    // The validation gives its own reasons.
    if (!ValidateTransforms::validateTrajectory(transforms, config, false, report)) return false;

    VIO::FullStereoCameraCalibration halfCalibrations[2];
    if (config.Optimization.doXVal) {
        AllPatternTransforms halfTransforms[2];
        splitPatternTransforms(halves, transforms, halfTransforms);
        // Atomic because both tasks may write it. A failing half does not cancel the other; the
        // flag is looked at once the pool's scope has ended.
        std::atomic<bool> halvesSucceeded(true);
        {
            AR::Common::WorkerPoolPool::Scoped pool = AR::Common::WorkerPoolPool::get().getScopedRealPool();
            pool->dispatch(
                [&](uint32_t h) {
                    // Both halves start from the prior, and each task puts its calibration and
                    // transforms at its own index h, so the two do not write to the same elements.
                    halfCalibrations[h] = calibration;
                    const AR::Common::String name = AR::Common::String().format("Subset%u", h);
                    if (!optimizer.calibrateFromSubset(false, thinned, halves[h], halfCalibrations[h],
                                                       halfTransforms[h], name))
                        halvesSucceeded.store(false);
                },
                2, 1);
        }
        if (!halvesSucceeded.load()) return RunDetail::fail(report, "Calibration from subset failed");
        // Compares the two halves with each other first: if they disagree, the run ends before the
        // tests on detections.
        if (!accuracy.testAccuracy(halfCalibrations[0], halfCalibrations[1], "XVal", &report))
            return RunDetail::fail(report, "Calibration cross-validation failed");
        // Each half judged on the detections of the other.
        if (!accuracy.testAccuracyOnPatterns(halfCalibrations[0], thinned, "Near50%", halves[0],
                                             transforms[VIO::DEFAULT_CAM_IDX], &report) ||
            !accuracy.testAccuracyOnPatterns(halfCalibrations[1], thinned, "Far50%", halves[1],
                                             transforms[VIO::DEFAULT_CAM_IDX], &report))
            return RunDetail::fail(report, "3D calibration accuracy test failed");
        // Overwrites the prior with the mean of the halves as the start of the full run. Without
        // cross-validation the full run starts from the prior itself.
        if (!averageCameras<N>(imageConfigs, halfCalibrations, calibration))
            return RunDetail::fail(report, "Failed to initialise camera for full optimization");
        // Brings the poses refined in the halves back into the common set, so that they match the
        // averaged cameras the full run starts from.
        combinePatternTransforms(halfTransforms, transforms);
    }

    // The first argument marks the final run, in which image coverage is tested as well; the empty
    // subset stands for all times.
    if (!optimizer.calibrateFromSubset(true, thinned, SubsetOfTimes(), calibration, transforms, "Full"))
        return RunDetail::fail(report, "Calibration from full set failed");
    // Written before the remaining checks, so the poses are there to look at even when a later
    // stage, such as the IMU calibration, fails.
    SavePoseJSON::logPosesToJSON(transforms[VIO::DEFAULT_CAM_IDX], config);

    if (config.Optimization.doXVal) {
        // Both comparisons are evaluated before the branch so that the report gets the figures of
        // both, even if the first one fails.
        const bool nearOk = accuracy.testAccuracy(halfCalibrations[0], calibration, "NearVsFull", &report);
        const bool farOk = accuracy.testAccuracy(halfCalibrations[1], calibration, "FarVsFull", &report);
        if (!nearOk || !farOk) return RunDetail::fail(report, "Cross-validation 50% vs full failed");
    }

    const AR::Common::String& comparisonPath = config.Validation.comparisonCalibrationPath;
    if (!comparisonPath.empty()) {
        VIO::FullStereoCameraCalibration old;
        // Although the comparison itself cannot fail the run, a configured file that does not load
        // does.
        if (!RunDetail::loadCalibration(comparisonPath, calibration.size() > 1, old))
            return RunDetail::fail(report, "Failed to load " + comparisonPath);
        // The translation is in metres: a length of 0.08 is logged as 80 mm.
        if (old.size() == 2)
            AR_LOG_DEBUG("Old calibration baseline %fmm",
                         double(AR::Math::length(
                                    old[VIO::DEFAULT_RIGHT_CAM_IDX].getCamReferenceToLocal().translation()) *
                                1000.0f));
        // Figures for the operator only: without a report they cannot fail the run.
        accuracy.testAccuracy(calibration, old, "OldVsNew", nullptr);
        SubsetOfTimes none;
        // An empty subset means all times to calibrateFromSubset, so "none" is written here as a
        // set holding just the uninitialised stamp.
        none.insert(AR::Common::UNINIT_TIMESTAMP);
        accuracy.testAccuracyOnPatterns(old, thinned, "OldArdoCalib", none, transforms[VIO::DEFAULT_CAM_IDX], nullptr);
    }

    // Stays at its defaults when the IMU is not calibrated, and is passed to the saving step
    // either way.
    IMUParams imuParams;
    if (config.Optimization.calibrateIMU) {
        // The IMU terms want every detection of the capture, not the thinned ones.
        if (!optimizer.calibrateIMU(transforms, calibration, inputData, imuData, imuParams))
            return RunDetail::fail(report, "IMU calibration failed");
        imuParams.toCSVResults(report);
        Schematics::save(config, calibration, imuParams);
    }

    // Comes after every check that can end the run, so a run that fails does not reach it and
    // saves no calibration.
    SaveCalibration::saveCalibration(imageConfigs, config, imuParams, report, calibration);
    printFOV(calibration);
    return true;
}

// Use it inside namespace VIOCalib, since the names are unqualified. The parameter list has to
// follow that of the template above, or the instantiation matches nothing.
#define VIOCALIB_OPTIMIZE_PARAMS_BY_MODEL(N)                                                                \
    template bool optimizeParamsByModel<N>(const ImageConfigs&, const CalibConfig&, CalibrationInputData&, \
                                           const IMUData&, const DotPatternSpec&, CalibrationReport&);

}  // namespace VIOCalib

#endif
