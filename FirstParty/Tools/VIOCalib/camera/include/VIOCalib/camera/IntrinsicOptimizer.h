// Intrinsic calibration of one camera under model N: a bundle adjustment over one
// intrinsics vector and one pattern-to-camera pose per used detection time, with
// one reprojection residual per matched dot. The distortion coefficients are freed
// in stages when the camera starts from scratch; the result is tested before it is
// written into the camera.
#ifndef VIOCALIB_INTRINSICOPTIMIZER_H
#define VIOCALIB_INTRINSICOPTIMIZER_H

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/String.h"
#include "AR/Common/Timing.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Optimization/LMSolver.h"
#include "AR/Math/Optimization/SparseLinearSolver.h"
#include "AR/Math/Optimization/System.h"
#include "AR/Math/Optimization/TableKernel.h"
#include "VIO/rig/FullCamera.h"
#include "VIO/common/VIOUtil.h"
#include "VIOCalib/frontend/CalibParameters.h"
#include "VIOCalib/frontend/CalibrationInputData.h"
#include "VIOCalib/camera/CameraConstraint.h"
#include "VIOCalib/camera/CameraModel.h"
#include "VIOCalib/frontend/Detected2DCalibPattern.h"
#include "VIOCalib/frontend/FindTargetPoses.h"
#include "VIOCalib/frontend/OptimizerHelper.h"
#include "VIOCalib/frontend/Util.h"

#include <cmath>
#include <cstddef>
#include <limits>

namespace VIOCalib {

// The solver limits of the pose-only solve and of the stages below all coefficients.
const size_t INTRINSIC_STAGE_ITERATIONS = 10;
const size_t INTRINSIC_STAGE_UPDATES = 5;
// The limits of the stage with every coefficient free.
const size_t INTRINSIC_FULL_ITERATIONS = 50;
const size_t INTRINSIC_FULL_UPDATES = 50;

// The incremental stages: 0 .. min(S, K) - 1 when from scratch (none for S <= 0),
// then always K.
inline AR::Common::SmallVector<int, 8> intrinsicStages(bool fromScratch, int incrementalStages, int K) {
    AR::Common::SmallVector<int, 8> stages;
    if (fromScratch) {
        const int n = incrementalStages < K ? incrementalStages : K;
        for (int v = 0; v < n; ++v) stages.push_back(v);
    }
    stages.push_back(K);
    return stages;
}

// True when the principal point lies in the central region: a margin of a third
// of the height (integer division) on every side.
inline bool principalPointIsCentral(float cx, float cy, int width, int height) {
    const float m = float(height / 3);
    return m <= cx && cx < float(width) - m && m <= cy && cy < float(height) - m;
}

template <int N>
class IntrinsicCalibOptimizer {
public:
    typedef OptimizableCam<N> CamModel;
    typedef AR::Math::Optimization::LMSolver<float, AR::Math::Optimization::SparseLinearSolver,
                                             AR::Math::Optimization::TableKernel>
        SolverType;

    IntrinsicCalibOptimizer(const CalibConfig& config, const DotPatternSpec& pattern, const ImageConfig& imageConfig,
                            CalibrationReport& report)
        : config(config), pattern(pattern), imageConfig(imageConfig), report(report), system(0, 0),
          numRDParamsToOptimize(0) {
        solver.initialRegularization = 1e-5f;
        solver.maxIterations = INTRINSIC_FULL_ITERATIONS;
        solver.maxUpdates = INTRINSIC_FULL_UPDATES;
        solver.minDeltaInf = 1e-5f;
        solver.minError = 1e-8f;
        solver.minRelError = 1e-8f;
        solver.minDeltaError = 1e-8f;
        solver.maxRegularization = 1e20f;
        solver.timeOut = 0.0f;
        solver.innerLoop = false;
        solver.variableOrder = 1;
        solver.verbose = false;
        solver.writeBack = true;
    }

    IntrinsicCalibOptimizer(const IntrinsicCalibOptimizer&) = delete;
    IntrinsicCalibOptimizer& operator=(const IntrinsicCalibOptimizer&) = delete;

    bool calibrateIntrinsics(const AR::Common::String& name, bool finalRun, const CalibrationInputData& inputData,
                             unsigned cameraIndex, const SubsetOfTimes& subset, VIO::FullCamera& camera,
                             PatternTransforms& transforms) {
        const AR::Common::String timerName = AR::Common::String("calibrateIntrinsics-") + name;
        ScopedTimer timer(timing, timerName.c_str());
        system.clear();
        numRDParamsToOptimize = 0;
        projectionMemoryOwner.clear();
        setupConstraintMemory(inputData, cameraIndex);

        CamModel cam;
        const bool fromScratch = !camera.isInitialized();
        if (fromScratch)
            cam.initialize(imageConfig);
        else
            cam.initFromCamera(camera.getIntrinsics());

        const int created = addCameraConstraints(inputData, cam, cameraIndex, subset, transforms);
        if (countConstraints() == 0) {
            AR_LOG_ERROR("0 constraints: exiting");
            return false;
        }
        solver.maxIterations = INTRINSIC_STAGE_ITERATIONS;
        solver.maxUpdates = INTRINSIC_STAGE_UPDATES;
        if (created > 0) solveForPatternPoses(cam, name);

        const AR::Common::SmallVector<int, 8> stages =
            intrinsicStages(fromScratch, config.Optimization.incrementalRDOptimization, CamModel::Model::K);
        float rms = std::numeric_limits<float>::infinity();
        for (size_t i = 0; i < stages.size(); ++i) {
            numRDParamsToOptimize = stages[i];
            if (!optimizeFreeIntrinsics(name, cam, rms)) return false;
        }
        return testForIntrinsicOptimizationSuccess(name, finalRun, int(cameraIndex), cam, camera, rms);
    }

    // Sizes the projection store for every matched dot of this camera at every time,
    // so that adding constraints never moves the functors they point to.
    void setupConstraintMemory(const CalibrationInputData& inputData, unsigned cameraIndex) {
        size_t count = 0;
        for (auto it = inputData.patterns.begin(); it != inputData.patterns.end(); ++it) {
            const auto found = it->second.find(cameraIndex);
            if (found == it->second.end()) continue;
            for (MatchIterator m = found->second.begin(); !m.isEnd(); ++m) ++count;
        }
        if (count > projectionMemoryOwner.capacity()) projectionMemoryOwner.reserve(count);
    }

    // The number of pattern transforms created. A time whose pose prior fails is
    // skipped with a warning; the others still get their constraints.
    int addCameraConstraints(const CalibrationInputData& inputData, CamModel& cam, unsigned cameraIndex,
                             const SubsetOfTimes& subset, PatternTransforms& transforms) {
        int created = 0;
        for (auto it = inputData.patterns.begin(); it != inputData.patterns.end(); ++it) {
            const AR::Common::TimeStamp& time = it->first;
            const auto found = it->second.find(cameraIndex);
            if (found == it->second.end() || !useThisDetection(subset, time)) continue;
            const Detected2DCalibPattern& detection = found->second;
            const VIO::FrameId frameId(time, int(cameraIndex));
            PosePtr& transform = transforms[time];
            if (!transform) {
                PoseType pose;
                if (!getTargetPosePrior(detection, pattern, pose)) {
                    const AR::Common::String text = VIO::toARString(time);
                    AR_LOG_WARNING("No target pose prior at %s: detection skipped", text.c_str());
                    continue;
                }
                transform = PosePtr(new SE3PoseToOptimize(pose, frameId));
                ++created;
            }
            if (!(transform->frameId == frameId))
                AR::Common::logError("patternTransform->frameId == frameId", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            if (!transform->valid) continue;
            for (MatchIterator m = detection.begin(); !m.isEnd(); ++m) {
                if (!(projectionMemoryOwner.size() < projectionMemoryOwner.capacity())) {
                    AR::Common::logError("projectionMemoryOwner.size() < projectionMemoryOwner.capacity()", __FILE__,
                                         __PRETTY_FUNCTION__, __LINE__);
                    break;
                }
                projectionMemoryOwner.push_back(
                    Projection<N>(m->myDetection2D->position, m->targetDot->position_p, &numRDParamsToOptimize));
                system.template addAD<2>(projectionMemoryOwner.back(), transform->pose_p2c, cam.optimisableCamera);
            }
        }
        return created;
    }

    // The poses alone, the intrinsics held fixed.
    void solveForPatternPoses(CamModel& cam, const AR::Common::String& name) {
        system.setConstant(cam.optimisableCamera);
        if (AR::Common::Logger::getInstance().getLevel() >= AR::Common::Logger::LEVEL_DEBUG) {
            const AR::Common::String text =
                AR::Common::String("Solve for transforms with cam ") + VIO::vecToString(cam.optimisableCamera);
            AR_LOG_DEBUG("%s", text.c_str());
        }
        const typename SolverType::Result result = solver.solve(system);
        printResult(name + "-PatternTransforms", result, system, nullptr,
                    AR::Common::Logger::getInstance().getLevel() >= AR::Common::Logger::LEVEL_INFO);
        system.setVariable(cam.optimisableCamera);
    }

    bool optimizeFreeIntrinsics(const AR::Common::String& name, CamModel& cam, float& rms) {
        const bool allCoefficients = numRDParamsToOptimize == CamModel::Model::K;
        if (allCoefficients) {
            solver.maxIterations = INTRINSIC_FULL_ITERATIONS;
            solver.maxUpdates = INTRINSIC_FULL_UPDATES;
        }
        const typename SolverType::Result result = solver.solve(system);
        if (config.Validation.requireCentralPrincipalPoint &&
            !principalPointIsCentral(cam.optimisableCamera.getItem(1), cam.optimisableCamera.getItem(2),
                                     imageConfig.width, imageConfig.height)) {
            report.addFailureReason(
                AR::Common::String("Calibration failed--principal point outside image central region. intrinsics=") +
                VIO::vecToString(cam.optimisableCamera));
            return false;
        }
        rms = printResult(name + "-numRDParams" + VIO::toARString(numRDParamsToOptimize), result, system,
                          allCoefficients ? &report : nullptr, true);
        if (AR::Common::Logger::getInstance().getLevel() >= AR::Common::Logger::LEVEL_DEBUG) {
            const AR::Common::String text = AR::Common::String("numRDParamsToOptimize=") +
                                            VIO::toARString(numRDParamsToOptimize) + " " + "camera vector: " +
                                            VIO::vecToString(cam.optimisableCamera);
            AR_LOG_DEBUG("%s", text.c_str());
        }
        return true;
    }

    // Passes only a finite RMS at or below the threshold, so a diverged solve fails.
    bool testForIntrinsicOptimizationSuccess(const AR::Common::String& name, bool finalRun, int cameraIndex,
                                             const CamModel& cam, VIO::FullCamera& camera, float rms) {
        if (finalRun) report.addStat(AR::Common::String("RMS_RE_int") + VIO::toARString(cameraIndex), rms);
        if (!(rms <= config.Optimization.sigmaThresholdForConvergence)) {
            report.addFailureReason(AR::Common::String("Intrinsic optimization failed to converge--RMS reprojection "
                                                       "error: ") +
                                    VIO::toARString(double(rms)) + ", optimization: " + name);
            return false;
        }
        VIO::IntrinsicCamera intrinsics;
        if (!cam.toCamera(intrinsics)) return false;
        const VIO::SE3Pose extrinsics = camera.isInitialized() ? camera.getCamReferenceToLocal() : VIO::SE3Pose();
        camera = VIO::FullCamera(intrinsics, extrinsics, cameraIndex);
        if (config.Validation.requireReasonableFOV) {
            const float W = float(imageConfig.width);
            const float H = float(imageConfig.height);
            const float pixels[2][2] = {{W * 0.5f, 0.0f}, {W * 0.5f, H - 1.0f}};
            for (int i = 0; i < 2; ++i) {
                const float u = pixels[i][0];
                const float v = pixels[i][1];
                const VIO::IntrinsicCamera::Vec2 normalised(
                    (u - intrinsics.principalPoint.getItem(0)) / intrinsics.focalLength.getItem(0),
                    (v - intrinsics.principalPoint.getItem(1)) / intrinsics.focalLength.getItem(1));
                VIO::IntrinsicCamera::Vec2 ideal;
                if (!intrinsics.tryUndistort(normalised, ideal)) {
                    report.addFailureReason(
                        AR::Common::String("Intrinsic calibration failed because the effective FOV is too small--pixel at ") +
                        "(" + VIO::toARString(double(u)) + "," + VIO::toARString(double(v)) + ")" +
                        " cannot be undistorted");
                    return false;
                }
            }
        }
        return true;
    }

    unsigned countConstraints() const { return VIOCalib::countConstraints(system); }

    const CalibConfig& config;
    const DotPatternSpec& pattern;
    const ImageConfig& imageConfig;
    CalibrationReport& report;
    AR::Common::Timing timing;
    AR::Math::Optimization::System<float> system;
    SolverType solver;
    int numRDParamsToOptimize;
    AR::Common::Vector<Projection<N>> projectionMemoryOwner;
};

}  // namespace VIOCalib

#endif
