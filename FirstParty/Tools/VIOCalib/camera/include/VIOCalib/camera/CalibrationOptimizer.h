// The calibration of a whole rig (one or two cameras) under camera model N for a
// subset of detection times: every camera's intrinsics in parallel, then for a
// stereo rig the extrinsic passes. Also the intrinsic prior (the first intrinsics
// of the rig, from three detection times, drawn again while they fail), the mean
// of the two cross-validation calibrations, and the IMU calibration with its
// search over clock offsets.
#ifndef VIOCALIB_CALIBRATIONOPTIMIZER_H
#define VIOCALIB_CALIBRATIONOPTIMIZER_H

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/RandEngine32.h"
#include "AR/Common/String.h"
#include "AR/Common/WorkerPool.h"
#include "AR/Math/SE3.h"
#include "AR/Math/VectorFunctions.h"
#include "VIO/rig/FullCamera.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIOCalib/frontend/CalibParameters.h"
#include "VIOCalib/frontend/CalibrationInputData.h"
#include "VIOCalib/camera/CameraModel.h"
#include "VIOCalib/frontend/Detected2DCalibPattern.h"
#include "VIOCalib/camera/ExtrinsicOptimizer.h"
#include "VIOCalib/frontend/FindTargetPoses.h"
#include "VIOCalib/imu/IMUConstraint.h"
#include "VIOCalib/camera/IntrinsicOptimizer.h"
#include "VIOCalib/imu/OptimizableIMUParams.h"
#include "VIOCalib/frontend/OptimizerHelper.h"
#include "VIOCalib/frontend/ValidateTrajectory.h"

#include <atomic>
#include <cstdint>

namespace VIOCalib {

// Attempts of the intrinsic prior: the caller's times, then random triples.
const int INTRINSIC_PRIOR_ATTEMPTS = 20;

// The seed of the prior's draws: every call draws the same triples.
const unsigned INTRINSIC_PRIOR_SEED = 1;

typedef ExtrinsicCalibBase::OptimizationMode IMUOptimizationMode;
typedef AR::Common::Vector<IMUOptimizationMode> IMUOptimizationSteps;

// The steps of an IMU calibration: Ombc alone ("IMU.optimizeOmbcFirst"), with the
// bias prior ("IMU.addBiasConstraint"), always one robust or plain step
// ("IMU.robustWeight"), then one that also moves the target poses
// ("Optimization.optimizeIMUAndTransforms"); the last one is final.
IMUOptimizationSteps imuOptimizationSteps(const CalibConfig& config);
// The clock offsets the search tries for a largest offset of seconds: -d, +d for
// d = 0.15, 0.30, ... (summed in double) while seconds > d; none up to 0.15.
AR::Common::Vector<double> bruteForceTimeAlignmentOffsets(float seconds);
// "Attempting BruteForceTimeAlignment with time misalignment <offset>s...".
AR::Common::String bruteForceAttemptText(double offset);
// The report's line after an attempt: the success with the total offset found, or
// the failure.
AR::Common::String bruteForceSuccessText(double offset, float totalDelta);
AR::Common::String bruteForceFailureText(double offset);

// Times at which every camera of the rig detected the target.
inline size_t countTimesSeenByAll(const CalibrationInputData& inputData, uint32_t numCameras) {
    size_t n = 0;
    for (auto it = inputData.patterns.begin(); it != inputData.patterns.end(); ++it)
        if (it->second.size() == numCameras) ++n;
    return n;
}

template <int N>
class CalibrationOptimizer {
public:
    CalibrationOptimizer(const ImageConfigs& imageConfigs, const CalibConfig& config, const DotPatternSpec& pattern,
                         CalibrationReport& report)
        : imageConfigs(imageConfigs), config(config), pattern(pattern), report(report) {}

    bool findIntrinsicsPrior(const CalibrationInputData& inputData, SubsetOfTimes times,
                             VIO::FullStereoCameraCalibration& calibration, const AR::Common::String& name) const {
        AR::Common::RandEngine32 engine(INTRINSIC_PRIOR_SEED);
        const uint32_t numCameras = imageConfigs.numCameras();
        for (int attempt = 0;;) {
            if (!(times.size() == DETECTIONS_FOR_INTRINSIC_PRIOR))
                AR::Common::logError("times.size() == DETECTIONS_FOR_INTRINSIC_PRIOR", __FILE__, __PRETTY_FUNCTION__,
                                     __LINE__);
            if (AR::Common::Logger::getInstance().getLevel() >= AR::Common::Logger::LEVEL_DEBUG) {
                double seconds[DETECTIONS_FOR_INTRINSIC_PRIOR] = {0, 0, 0};
                size_t k = 0;
                for (auto t = times.begin(); t != times.end() && k < DETECTIONS_FOR_INTRINSIC_PRIOR; ++t)
                    seconds[k++] = t->getAsSeconds();
                AR_LOG_DEBUG("Calibrate intrinsics with detections at time %f, %f, %f", seconds[0], seconds[1],
                             seconds[2]);
            }
            AllPatternTransforms scratch;
            scratch.resize(numCameras);
            // Only this attempt's reasons go when it is retried.
            const uint32_t reasons = report.getFailureReasonsLength();
            if (calibrateAllIntrinsics(false, inputData, times, calibration, scratch, name)) return true;
            report.truncateFailureReasons(reasons);
            if (++attempt >= INTRINSIC_PRIOR_ATTEMPTS) return false;
            // With fewer such times the draw below would never end.
            if (countTimesSeenByAll(inputData, numCameras) < DETECTIONS_FOR_INTRINSIC_PRIOR) {
                AR::Common::logError("countTimesSeenByAll(inputData, numCameras) >= DETECTIONS_FOR_INTRINSIC_PRIOR",
                                     __FILE__, __PRETTY_FUNCTION__, __LINE__);
                return false;
            }
            times.clear();
            const uint32_t numTimes = inputData.patterns.size();
            while (times.size() < DETECTIONS_FOR_INTRINSIC_PRIOR) {
                const auto entry = inputData.patterns.begin() + engine() % numTimes;
                if (entry->second.size() == numCameras) times.insert(entry->first);
            }
        }
    }

    bool calibrateAllIntrinsics(bool finalRun, const CalibrationInputData& inputData, const SubsetOfTimes& subset,
                                VIO::FullStereoCameraCalibration& calibration,
                                AllPatternTransforms& patternTransforms, const AR::Common::String& name) const {
        const uint32_t numCameras = imageConfigs.numCameras();
        calibration.resize(numCameras);
        // Sized here: the parallel jobs only write their own camera's map.
        if (patternTransforms.size() < numCameras) patternTransforms.resize(numCameras);
        if (config.Validation.validateCoverage && finalRun &&
            !validateCoverage(imageConfigs, config, inputData, subset, report))
            return false;
        std::atomic<bool> success(true);
        AR::Common::WorkerPoolPool::Scoped pool = AR::Common::WorkerPoolPool::get().getScopedRealPool();
        pool->dispatch(
            [&](uint32_t i) {
                IntrinsicCalibOptimizer<N> optimizer(config, pattern, imageConfigs[i], report);
                if (!optimizer.calibrateIntrinsics(name, finalRun, inputData, i, subset, calibration[i],
                                                   patternTransforms[i]))
                    success.store(false);
            },
            numCameras, 1);
        return success.load();
    }

    bool calibrateFromSubset(bool finalRun, const CalibrationInputData& inputData, const SubsetOfTimes& subset,
                             VIO::FullStereoCameraCalibration& calibration, AllPatternTransforms& patternTransforms,
                             const AR::Common::String& name) const {
        if (!calibrateAllIntrinsics(finalRun, inputData, subset, calibration, patternTransforms, name)) return false;
        if (calibration.size() < 2) return true;
        typedef ExtrinsicCalibOptimizer<N> Extrinsic;
        Extrinsic extrinsic(config, pattern, imageConfigs, report);
        typename Extrinsic::ExtrinsicMode modes[2];
        int numModes = 0;
        if (config.Optimization.initialBaselineConstraint &&
            AR::Math::sqrLength(calibration[VIO::DEFAULT_RIGHT_CAM_IDX].getCamReferenceToLocal().translation()) == 0.0f)
            modes[numModes++] = Extrinsic::OptimizeStereoOnlyFixBaseline;
        modes[numModes++] = config.Optimization.optimizeFullCalibration ? Extrinsic::OptimizeAllTransformsAndIntrinsics
                                                                        : Extrinsic::OptimizeStereoOnly;
        for (int k = 0; k < numModes; ++k) {
            if (!extrinsic.calibrateExtrinsics(name, inputData, subset, modes[k], patternTransforms, calibration)) {
                AR_LOG_ERROR("Extrinsic calibration failed");
                return false;
            }
        }
        return true;
    }

    // The IMU calibration against camera 0's trajectory, once the camera
    // calibration succeeded: pose priors for every detection, the trajectory's IMU
    // checks, the steps at the offset the parameters carry, then the search over
    // fixed clock offsets. The caller zeroes imuParams; on true it holds the estimate.
    bool calibrateIMU(AllPatternTransforms& patternTransforms, const VIO::FullStereoCameraCalibration& calibration,
                      CalibrationInputData& inputData, const IMUData& imuData, IMUParams& imuParams) const {
        if (!(patternTransforms.size() > 0 && patternTransforms[VIO::DEFAULT_CAM_IDX].size() > 0))
            AR::Common::logError("patternTransforms.size() > 0 && patternTransforms[VIO::DEFAULT_CAM_IDX].size() > 0",
                                 __FILE__, __PRETTY_FUNCTION__, __LINE__);
        const FindTargetPoses finder{config, imageConfigs, pattern, report};
        finder.findAllPatternTransformPriors(calibration, patternTransforms, inputData);
        if (!ValidateTransforms::validateTrajectory(patternTransforms, config, true, report)) return false;
        const IMUOptimizationSteps steps = imuOptimizationSteps(config);
        if (calibrateIMUAtOneTimeAlignment(patternTransforms, calibration, inputData, imuData, steps, imuParams)) {
            AR_LOG_DEBUG("IMU optimization successful");
            return true;
        }
        AR_LOG_ERROR("IMU calibration failed");
        return bruteForceTimeAlignment(patternTransforms, calibration, inputData, imuData, steps, imuParams);
    }

    // Every step at the clock offset the parameters hold; one optimiser and one
    // velocity map serve them all. False at the first failing step.
    bool calibrateIMUAtOneTimeAlignment(AllPatternTransforms& patternTransforms,
                                        VIO::FullStereoCameraCalibration calibration, CalibrationInputData& inputData,
                                        const IMUData& imuData, const IMUOptimizationSteps& steps,
                                        IMUParams& imuParams) const {
        if (imuParams.isInit()) AR::Common::logError("!imuParams.isInit()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        ExtrinsicCalibOptimizer<N> optimizer(config, pattern, imageConfigs, report);
        ExtrinsicCalibBase::VelocityMapOwner velocities;
        const SubsetOfTimes allTimes;
        for (uint32_t i = 0; i < steps.size(); ++i) {
            const bool success = optimizer.calibrateIMU(inputData, allTimes, patternTransforms, calibration, imuData,
                                                        imuParams, steps[i], velocities);
            const AR::Common::String text = steps[i].toARString();
            computeJitter(patternTransforms[VIO::DEFAULT_CAM_IDX], AR::Common::String("CalibrateIMU-") + text, report);
            if (!success) {
                AR_LOG_ERROR("IMU calibration failed. %s", text.c_str());
                return false;
            }
            if (!imuParams.isInit()) AR::Common::logError("imuParams.isInit()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        }
        return true;
    }

    // The steps again at each offset of bruteForceTimeAlignmentOffsets, from zeroed
    // parameters, until one attempt succeeds. Every attempt leaves its line in the
    // report: a success too, as a warning.
    bool bruteForceTimeAlignment(AllPatternTransforms& patternTransforms,
                                 const VIO::FullStereoCameraCalibration& calibration, CalibrationInputData& inputData,
                                 const IMUData& imuData, const IMUOptimizationSteps& steps, IMUParams& imuParams) const {
        const AR::Common::Vector<double> offsets =
            bruteForceTimeAlignmentOffsets(config.IMU.bruteForceTimeAlignmentSeconds);
        for (uint32_t i = 0; i < offsets.size(); ++i) {
            const double x = offsets[i];
            const AR::Common::String attempt = bruteForceAttemptText(x);
            AR_LOG_ERROR("%s", attempt.c_str());
            imuParams.setZero();
            imuParams.appliedDelta = float(x);
            if (calibrateIMUAtOneTimeAlignment(patternTransforms, calibration, inputData, imuData, steps, imuParams)) {
                report.addFailureReason(bruteForceSuccessText(x, imuParams.getTotalDelta()));
                return true;
            }
            report.addFailureReason(bruteForceFailureText(x));
        }
        return false;
    }

    const ImageConfigs& imageConfigs;
    const CalibConfig& config;
    const DotPatternSpec& pattern;
    CalibrationReport& report;
};

// The mean of the two calibrations sources[0] and sources[1], camera by camera:
// the intrinsics vectors element by element, the transforms in the tangent space
// at the identity. False at the first camera whose mean is not a valid camera.
template <int N>
bool averageCameras(const ImageConfigs& imageConfigs, const VIO::FullStereoCameraCalibration* sources,
                    VIO::FullStereoCameraCalibration& output) {
    const uint32_t numCameras = imageConfigs.numCameras();
    if (output.size() < numCameras) output.resize(numCameras);
    for (uint32_t i = 0; i < numCameras; ++i) {
        const VIO::FullCamera& a = sources[0][i];
        const VIO::FullCamera& b = sources[1][i];
        OptimizableCam<N> A;
        OptimizableCam<N> B;
        A.initFromCamera(a.getIntrinsics());
        B.initFromCamera(b.getIntrinsics());
        OptimizableCam<N> mean = A;
        mean.optimisableCamera = (A.optimisableCamera + B.optimisableCamera) * 0.5f;
        VIO::IntrinsicCamera intrinsics;
        if (!mean.toCamera(intrinsics)) return false;
        const AR::Math::Vector<float, 6> xi =
            (AR::Math::SE3<float>::ln(a.getCamReferenceToLocal()) + AR::Math::SE3<float>::ln(b.getCamReferenceToLocal())) *
            0.5f;
        output[i] = VIO::FullCamera(intrinsics, AR::Math::SE3<float>::exp(xi), a.getCameraIdx());
    }
    return true;
}

}  // namespace VIOCalib

#endif
