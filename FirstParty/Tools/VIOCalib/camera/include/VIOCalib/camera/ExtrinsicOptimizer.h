// Stereo extrinsic calibration under camera model N: the transform from the
// reference camera (camera 0, held fixed) into every other camera, optimised
// with the target pose of every used detection time from the dots both cameras
// saw. Three modes: the transforms alone over the ideal projections (intrinsics
// fixed), the same with a soft constraint that holds the right camera at the
// configured baseline, or transforms and intrinsics together over the full
// projection. A pass writes the result into the rig calibration and tests it
// against the configured baseline and angle.
//
// The IMU-camera calibration builds on this class: it shares the system, the
// solver, the robust weight, the two IMU flags, the constraint memory, the
// constraint builder and the success test. One IMU step (calibrateIMU) solves
// for the IMU parameters and a velocity per target pose over camera 0's
// trajectory: IMU terms between consecutive poses, optionally the bias prior
// and, in the trajectory step, the reprojection terms with the poses free.
#ifndef VIOCALIB_EXTRINSICOPTIMIZER_H
#define VIOCALIB_EXTRINSICOPTIMIZER_H

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Map.h"
#include "AR/Common/String.h"
#include "AR/Common/Timing.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Optimization/HuberWeight.h"
#include "AR/Math/Optimization/LMSolver.h"
#include "AR/Math/Optimization/SparseLinearSolver.h"
#include "AR/Math/Optimization/System.h"
#include "AR/Math/Optimization/TableKernel.h"
#include "AR/Math/Optimization/TukeyWeight.h"
#include "AR/Math/VectorFunctions.h"
#include "VIO/rig/FullCamera.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/common/SensorFusionMath.h"
#include "VIO/common/SensorFusionTypes.h"
#include "VIO/common/VIOUtil.h"
#include "VIOCalib/frontend/CalibParameters.h"
#include "VIOCalib/frontend/CalibrationInputData.h"
#include "VIOCalib/camera/CameraModel.h"
#include "VIOCalib/frontend/Detected2DCalibPattern.h"
#include "VIOCalib/camera/ExtraConstraints.h"
#include "VIOCalib/frontend/FindTargetPoses.h"
#include "VIOCalib/imu/IMUConstraint.h"
#include "VIOCalib/camera/IdealProjection.h"
#include "VIOCalib/imu/OptimizableIMUParams.h"
#include "VIOCalib/frontend/OptimizerHelper.h"
#include "VIOCalib/frontend/Util.h"

#include <cstddef>
#include <cstdint>

namespace VIOCalib {

// The solver limits of a pass.
const size_t EXTRINSIC_ITERATIONS = 150;
const size_t EXTRINSIC_UPDATES = 150;
// The limits of an IMU step that also moves the target poses.
const size_t IMU_TRAJECTORY_ITERATIONS = 5;
const size_t IMU_TRAJECTORY_UPDATES = 5;

typedef AR::Math::SO3<float> RotationType;

// The 3x4 matrix [R | t] of a transform, for the log.
AR::Common::String poseToString(const PoseType& pose);

// The parts of the stereo optimiser that do not depend on the camera model.
class ExtrinsicCalibBase {
public:
    enum ExtrinsicMode : int32_t {
        OptimizeAllTransformsAndIntrinsics = 0,
        OptimizeStereoOnly = 1,
        OptimizeStereoOnlyFixBaseline = 2
    };
    typedef AR::Math::Optimization::LMSolver<float, AR::Math::Optimization::SparseLinearSolver,
                                             AR::Math::Optimization::TableKernel>
        SolverType;

    ExtrinsicCalibBase(const CalibConfig& config, const DotPatternSpec& dotPattern, const ImageConfigs& imageConfig,
                       CalibrationReport& report);
    ExtrinsicCalibBase(const ExtrinsicCalibBase&) = delete;
    ExtrinsicCalibBase& operator=(const ExtrinsicCalibBase&) = delete;

    // "OptimizeAllTransformsAndIntrinsics", "OptimizeStereoOnly",
    // "OptimizeStereoOnly-FixBaseline"; "UNHANDLED_ENUM_OPTION" for any other value.
    static AR::Common::String toARString(ExtrinsicMode mode);

    // Every camera but camera 0 whose translation is exactly zero gets the prior
    // transform from the target poses.
    void tryInitExtrisics(const AllPatternTransforms& patternTransforms,
                          VIO::FullStereoCameraCalibration& calibration) const;
    // The reference-to-camera transform of the earliest time whose two target poses
    // give a baseline within twice the error threshold, rescaled to exactly the
    // baseline; else, with a warning, the identity rotation at (-baseline, 0, 0).
    PoseType findExtrinsicPrior(const AllPatternTransforms& patternTransforms, size_t cameraIndex) const;
    // The RMS, baseline, angle and swapped-camera checks; each failure adds its
    // reason. Passes only finite values within their limits.
    bool testForExtrinsicOptimizationSuccess(const VIO::FullStereoCameraCalibration& calibration, VIO::SFType rms,
                                             const AR::Common::String& label);

    // Matched dots of every camera at every time.
    static size_t countMatchedDots(const CalibrationInputData& inputData);
    unsigned countConstraints() const;
    // The pass's first step: an empty system, no IMU terms and the solver settings
    // of a pass.
    void resetForPass();

    // One step of the IMU calibration.
    struct OptimizationMode {
        // "optimizeOmbcOnly=0 robust=1 biasConstraint=0 optimizeTrajectory=0 ": the
        // first four flags, each followed by a blank.
        AR::Common::String toARString() const;

        // Only Ombc active in the IMU terms.
        bool optimizeOmbcOnly = false;
        // The IMU terms weighted by the Huber weight.
        bool robust = false;
        // The bias prior added.
        bool biasConstraint = false;
        // The target poses free, with the reprojection terms of all detections.
        bool optimizeTrajectory = false;
        // The stereo test follows the IMU tests.
        bool finalStep = false;
    };

    // The velocity variables (pattern frame, m/s) of an attempt, one per target time,
    // kept by time; each made zero when its time is first met and owned here, at an
    // address that never changes.
    class VelocityMapOwner {
    public:
        typedef AR::Common::Map<AR::Common::TimeStamp, VIO::V3*> Entries;

        VelocityMapOwner() {}
        ~VelocityMapOwner();
        VelocityMapOwner(const VelocityMapOwner&) = delete;
        VelocityMapOwner& operator=(const VelocityMapOwner&) = delete;

        // The velocity of time, made when absent.
        VIO::V3& get(const AR::Common::TimeStamp& time);
        // Null when absent.
        VIO::V3* find(const AR::Common::TimeStamp& time) const;
        uint32_t size() const { return entries.size(); }
        Entries::const_iterator begin() const { return entries.begin(); }
        Entries::const_iterator end() const { return entries.end(); }

    private:
        Entries entries;
    };

    // IMU terms between consecutive valid camera-0 poses inside the IMU data, each
    // with the poses and velocities of its ends (the poses held constant unless the
    // step moves the trajectory). On the first step of an attempt Ombc starts from
    // gravity and Tbc from "Save.defaultTbc". False, with its reason, without terms,
    // with an implausible mean accelerometer magnitude, or when Ombc cannot start.
    bool addIMUConstraintsToOptimizationAndInitOmbc(IMUParams& imuParams, PatternTransforms& patternTransforms,
                                                    const OptimizationMode& mode, const IMUData& imuData,
                                                    VelocityMapOwner& velocities);
    // Ombc from two gravity observations (a pose rotation, pattern to camera, and the
    // mean accelerometer reading of the term ending there): exp(Ombc) carries the
    // camera-frame gravity directions onto the readings.
    VIO::V3 computeInitialWc2b(const RotationType& R_first, const VIO::V3& a_first, const RotationType& R_best,
                               const VIO::V3& a_best) const;
    // DEBUG: the worst alignment of the readings' directions, carried into the
    // pattern frame, with the configured gravity direction.
    void testOmbc(const AR::Common::String& name, const IMUParams& imuParams,
                  const PatternTransforms& patternTransforms) const;
    // VERBOSE: per pose the velocity variable, the camera centre and the velocity
    // its change implies.
    void printIMUTrajectory(const PatternTransforms& patternTransforms, const IMUData& imuData,
                            const VelocityMapOwner& velocities) const;
    // The plausibility tests of a solved step; the first failure adds its reason.
    // Non-finite values fail.
    bool testForIMUCalibrationSuccess(const IMUParams& imuParams, float rms);

    const CalibConfig& config;
    const DotPatternSpec& dotPattern;
    const ImageConfigs& imageConfig;
    CalibrationReport& report;
    AR::Common::Timing timing;
    AR::Math::Optimization::System<float> system;
    AR::Math::Optimization::TukeyWeight<float> tukeyWeight;
    AR::Math::Optimization::HuberWeight<float> huberWeight;
    SolverType solver;
    // The IMU calibration's state: only the rotation is free while useAllParams is
    // clear, and an IMU term sets gravityWarningIssued when its gravity test trips.
    bool useAllParams;
    bool gravityWarningIssued;
    // Reserved before the terms are built: the system keeps their addresses.
    AR::Common::Vector<IMUConstraint> imuConstraintMemoryOwner;
    IMUBiasConstraint imuBiasConstraint;
};

template <int N>
class ExtrinsicCalibOptimizer : public ExtrinsicCalibBase {
public:
    typedef OptimizableCam<N> CamModel;
    static const int NUM_RD_PARAMS = CamModel::Model::K;

    ExtrinsicCalibOptimizer(const CalibConfig& config, const DotPatternSpec& dotPattern,
                            const ImageConfigs& imageConfig, CalibrationReport& report)
        : ExtrinsicCalibBase(config, dotPattern, imageConfig, report), numRDParamsToOptimize(NUM_RD_PARAMS),
          baselineConstraint(config.Camera.baseline) {}

    bool calibrateExtrinsics(const AR::Common::String& name, const CalibrationInputData& inputData,
                             const SubsetOfTimes& subset, ExtrinsicMode mode, AllPatternTransforms& patternTransforms,
                             VIO::FullStereoCameraCalibration& calibration) {
        if (!(calibration.size() == imageConfig.numCameras()))
            AR::Common::logError("calibration.size() == imageConfig.numCameras()", __FILE__, __PRETTY_FUNCTION__,
                                 __LINE__);
        resetForPass();
        projectionMemoryOwner.resize(0);
        fullProjectionMemoryOwner.resize(0);

        const AR::Common::String label = name + "-" + toARString(mode);
        const AR::Common::String timerName = AR::Common::String("calibrateExtrinsics-") + label;
        ScopedTimer timer(timing, timerName.c_str());

        setupConstraintMem(inputData, mode);
        tryInitExtrisics(patternTransforms, calibration);
        AR::Common::Vector<CamModel> cams;
        AR::Common::Vector<PoseType> extrinsics;
        makeCalibrationOptimizable(calibration, cams, extrinsics);
        if (patternTransforms.size() < calibration.size()) patternTransforms.resize(calibration.size());
        addCameraConstraints(patternTransforms[0], cams, nullptr, subset, mode, inputData, patternTransforms,
                             extrinsics, calibration);
        if (countConstraints() == 0) {
            AR_LOG_ERROR("0 constraints (no stereo pairs): exiting");
            return false;
        }
        // After the count: the baseline alone never makes a pass.
        if (mode == OptimizeStereoOnlyFixBaseline)
            system.template addAD<1>(baselineConstraint, extrinsics[VIO::DEFAULT_RIGHT_CAM_IDX]);

        const SolverType::Result result = solver.solve(system);
        const float rms = printResult(label, result, system, nullptr, true);

        for (size_t i = 0; i < calibration.size(); ++i) {
            VIO::IntrinsicCamera intrinsics;
            // An invalid camera is not written: the rig keeps a usable one.
            if (!cams[i].toCamera(intrinsics)) return false;
            calibration[i] = VIO::FullCamera(intrinsics, extrinsics[i], calibration[i].getCameraIdx());
            if (AR::Common::Logger::getInstance().getLevel() >= AR::Common::Logger::LEVEL_DEBUG)
                VIO::LOG_STRING(AR::Common::String("Cam after ") + VIO::toARString(unsigned(i)) + ": " +
                                    VIO::vecToString(cams[i].optimisableCamera),
                                AR::Common::Logger::LEVEL_DEBUG);
        }
        return testForExtrinsicOptimizationSuccess(calibration, rms, label);
    }

    // One step of the IMU calibration over camera 0's trajectory: the IMU terms
    // (Ombc and Tbc started on the first step of an attempt), the bias prior and, in
    // the trajectory step, the reprojection terms of every detection with the
    // intrinsics fixed. The offset found so far is folded into appliedDelta first.
    // True when the solved parameters pass the IMU tests (and, in the final step,
    // the stereo test).
    bool calibrateIMU(const CalibrationInputData& inputData, const SubsetOfTimes& subset,
                      AllPatternTransforms& patternTransforms, const VIO::FullStereoCameraCalibration& calibration,
                      const IMUData& imuData, IMUParams& imuParams, const OptimizationMode& mode,
                      VelocityMapOwner& velocities) {
        if (!(calibration.size() == imageConfig.numCameras()))
            AR::Common::logError("calibration.size() == imageConfig.numCameras()", __FILE__, __PRETTY_FUNCTION__,
                                 __LINE__);
        if (!(calibration.size() == 1 ||
              (calibration.size() > size_t(VIO::DEFAULT_RIGHT_CAM_IDX) &&
               AR::Math::squaredNorm(calibration[VIO::DEFAULT_RIGHT_CAM_IDX].getCamReferenceToLocal().translation()) > 0)))
            AR::Common::logError("calibration.size() == 1 || "
                                 "AR::Math::squaredNorm(calibration[VIO::DEFAULT_RIGHT_CAM_IDX].getCamReferenceToLocal()."
                                 "translation()) > 0",
                                 __FILE__, __PRETTY_FUNCTION__, __LINE__);
        resetForPass();
        projectionMemoryOwner.resize(0);
        fullProjectionMemoryOwner.resize(0);

        const AR::Common::String name = AR::Common::String("CalibrateIMU-") + mode.toARString();
        ScopedTimer timer(timing, name.c_str());
        if (patternTransforms.size() < calibration.size()) patternTransforms.resize(calibration.size());
        PatternTransforms& trajectory = patternTransforms[VIO::DEFAULT_CAM_IDX];
        setupConstraintMem(inputData, OptimizeStereoOnly);
        const uint32_t maxTerms = trajectory.size() > 0 ? trajectory.size() - 1 : 0;
        if (imuConstraintMemoryOwner.capacity() < maxTerms) imuConstraintMemoryOwner.reserve(maxTerms);
        AR::Common::Vector<CamModel> cams;
        AR::Common::Vector<PoseType> extrinsics;
        makeCalibrationOptimizable(calibration, cams, extrinsics);

        imuParams.foldDelta();
        if (!addIMUConstraintsToOptimizationAndInitOmbc(imuParams, trajectory, mode, imuData, velocities)) return false;
        testOmbc("InitialEstimate", imuParams, trajectory);
        if (mode.biasConstraint) {
            imuBiasConstraint.numIMUConstraints = float(velocities.size());
            system.template addAD<IMUBiasConstraint::DIMS>(imuBiasConstraint, imuParams.params);
        }
        if (mode.optimizeTrajectory) {
            addCameraConstraints(trajectory, cams, &imuData, subset, OptimizeStereoOnly, inputData, patternTransforms,
                                 extrinsics, calibration);
            for (size_t c = 0; c < extrinsics.size(); ++c)
                if (c != size_t(VIO::DEFAULT_CAM_IDX)) system.setConstant(extrinsics[c]);
            solver.maxIterations = IMU_TRAJECTORY_ITERATIONS;
            solver.maxUpdates = IMU_TRAJECTORY_UPDATES;
        }
        if (countConstraints() == 0) {
            AR_LOG_ERROR("0 constraints (no stereo pairs): exiting");
            return false;
        }

        AR_LOG_DEBUG("IMU parameters before:");
        imuParams.print();
        const SolverType::Result result = solver.solve(system);
        const float rms = printResult(name, result, system, nullptr, true);
        imuParams.print();
        printIMUTrajectory(trajectory, imuData, velocities);
        testOmbc("After OptimizeOmbc: ", imuParams, trajectory);

        bool success = testForIMUCalibrationSuccess(imuParams, rms);
        if (success && mode.finalStep) success = testForExtrinsicOptimizationSuccess(calibration, rms, name);
        return success;
    }

    // Sizes the store of the mode's functors for every matched dot, so that adding
    // constraints never moves the functors they point to.
    void setupConstraintMem(const CalibrationInputData& inputData, ExtrinsicMode mode) {
        const size_t count = countMatchedDots(inputData);
        if (mode == OptimizeAllTransformsAndIntrinsics) {
            reserveExactly(fullProjectionMemoryOwner, count);
        } else {
            reserveExactly(projectionMemoryOwner, count);
        }
    }

    void makeCalibrationOptimizable(const VIO::FullStereoCameraCalibration& calibration,
                                    AR::Common::Vector<CamModel>& cams, AR::Common::Vector<PoseType>& extrinsics) const {
        cams.resize(calibration.size());
        extrinsics.resize(calibration.size());
        for (size_t i = 0; i < calibration.size(); ++i) {
            cams[i].initFromCamera(calibration[i].getIntrinsics());
            extrinsics[i] = calibration[i].getCamReferenceToLocal();
        }
    }

    // The reprojection constraints of every used frame; a frame whose camera-0 pose
    // is missing gets one from camera 1's pose through the current transform.
    void addCameraConstraints(PatternTransforms& camera0Transforms, AR::Common::Vector<CamModel>& cams,
                              const IMUData* imuData, const SubsetOfTimes& subset, ExtrinsicMode mode,
                              const CalibrationInputData& inputData, AllPatternTransforms& patternTransforms,
                              AR::Common::Vector<PoseType>& extrinsics,
                              const VIO::FullStereoCameraCalibration& calibration) {
        // A rig of one camera (the IMU calibration's) has no right camera to test.
        if (extrinsics.size() > size_t(VIO::DEFAULT_RIGHT_CAM_IDX) &&
            !(AR::Math::sqrLength(extrinsics[VIO::DEFAULT_RIGHT_CAM_IDX].translation()) > 0))
            AR::Common::logError("AR::Math::squaredNorm(extrinsics[VIO::DEFAULT_RIGHT_CAM_IDX].translation()) > 0",
                                 __FILE__, __PRETTY_FUNCTION__, __LINE__);
        int numNewTransforms = 0;
        for (auto frame = inputData.patterns.begin(); frame != inputData.patterns.end(); ++frame) {
            const AR::Common::TimeStamp& time = frame->first;
            const Detected2DCalibPatterns& detections = frame->second;
            if (imuData) {
                const AR::Common::Vector<VIO::IMUMeasurement>& imu = imuData->imuMeasurements;
                const double seconds = time.getAsSeconds();
                if (imu.empty() || !(imu.front().time <= seconds && seconds <= imu.back().time)) {
                    AR_LOG_ERROR("Image at time %f not included in optimization because no IMU data", seconds);
                    continue;
                }
            } else if (mode != OptimizeAllTransformsAndIntrinsics && detections.size() < 2) {
                continue;
            }
            if (!useThisDetection(subset, time)) continue;

            SE3PoseToOptimize* targetPose = findTargetPose(camera0Transforms, patternTransforms, calibration, time,
                                                           numNewTransforms);
            if (!targetPose) continue;

            for (auto d = detections.begin(); d != detections.end(); ++d) {
                const unsigned c = d->first;
                if (!(c < extrinsics.size())) {
                    AR::Common::logError("c < extrinsics.size()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
                    continue;
                }
                for (MatchIterator m = d->second.begin(); !m.isEnd(); ++m) {
                    const VIO::V2& observation = m->myDetection2D->position;
                    const VIO::V3& point = m->targetDot->position_p;
                    if (mode == OptimizeAllTransformsAndIntrinsics) {
                        if (!(fullProjectionMemoryOwner.size() < fullProjectionMemoryOwner.capacity())) {
                            AR::Common::logError("fullProjectionMemoryOwner.size() < fullProjectionMemoryOwner.capacity()",
                                                 __FILE__, __PRETTY_FUNCTION__, __LINE__);
                            break;
                        }
                        fullProjectionMemoryOwner.push_back(
                            ProjectionFull<N>(observation, point, &numRDParamsToOptimize));
                        system.template addAD<2>(fullProjectionMemoryOwner.back(), extrinsics[c],
                                                 targetPose->pose_p2c, cams[c].optimisableCamera);
                    } else {
                        if (!(projectionMemoryOwner.size() < projectionMemoryOwner.capacity())) {
                            AR::Common::logError("projectionMemoryOwner.size() < projectionMemoryOwner.capacity()",
                                                 __FILE__, __PRETTY_FUNCTION__, __LINE__);
                            break;
                        }
                        projectionMemoryOwner.push_back(IdealProjection(observation, point, calibration[c].getIntrinsics()));
                        const IdealProjection& projection = projectionMemoryOwner.back();
                        if (projection.isInit(extrinsics[c], targetPose->pose_p2c))
                            system.template addAD<2>(projection, extrinsics[c], targetPose->pose_p2c);
                    }
                }
            }
        }
        if (!extrinsics.empty()) system.setConstant(extrinsics[VIO::DEFAULT_CAM_IDX]);
        if (AR::Common::Logger::getInstance().getLevel() >= AR::Common::Logger::LEVEL_DEBUG) {
            const AR::Common::String text =
                AR::Common::String("numNewTransforms=") + VIO::toARString(numNewTransforms) + " " +
                "projectionMemoryOwner.size()=" + VIO::toARString(unsigned(projectionMemoryOwner.size())) + " " +
                "projectionMemoryOwner.capacity()=" + VIO::toARString(unsigned(projectionMemoryOwner.capacity())) +
                " " + "sizeof(IdealProjection)=" + VIO::toARString(unsigned(sizeof(IdealProjection))) + " ";
            AR_LOG_DEBUG("%s", text.c_str());
        }
    }

    // Every ProjectionFull points here: all coefficients are free in mode 0.
    int32_t numRDParamsToOptimize;
    AR::Common::Vector<IdealProjection> projectionMemoryOwner;
    AR::Common::Vector<ProjectionFull<N>> fullProjectionMemoryOwner;
    BaselineConstraint baselineConstraint;

private:
    template <class V>
    static void reserveExactly(V& owner, size_t count) {
        if (owner.size() == count || owner.capacity() >= count) return;
        owner.reserve(typename V::size_type(count));
    }

    // The target pose of a frame: camera 0's, or a new one made from camera 1's
    // through the current transform. Null when the frame adds nothing.
    SE3PoseToOptimize* findTargetPose(PatternTransforms& camera0Transforms, const AllPatternTransforms& patternTransforms,
                                      const VIO::FullStereoCameraCalibration& calibration,
                                      const AR::Common::TimeStamp& time, int& numNewTransforms) const {
        const VIO::FrameId frameId(time, VIO::DEFAULT_CAM_IDX);
        const PatternTransforms::iterator found = camera0Transforms.find(time);
        if (found != camera0Transforms.end()) {
            SE3PoseToOptimize* pose = found->second.get();
            if (!pose || !pose->valid) return nullptr;
            if (!(pose->frameId == frameId))
                AR::Common::logError("thisPatternTransformIter->second->frameId == extrinsicFrameId", __FILE__,
                                     __PRETTY_FUNCTION__, __LINE__);
            return pose;
        }
        if (!(calibration.size() == 2)) {
            AR::Common::logError("calibration.size()==2", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            return nullptr;
        }
        const VIO::FullCamera& right = calibration[VIO::DEFAULT_RIGHT_CAM_IDX];
        if (!(AR::Math::length(right.getLocalToCamReference().translation()) > 0 &&
              VIO::degrees(right.getLocalToCamReference().rotation()) > 0))
            AR::Common::logError("AR::Math::norm(calibration[VIO::DEFAULT_RIGHT_CAM_IDX].getLocalToCamReference()."
                                 "translation())>0 && "
                                 "VIO::degrees(calibration[VIO::DEFAULT_RIGHT_CAM_IDX].getLocalToCamReference()."
                                 "rotation())>0",
                                 __FILE__, __PRETTY_FUNCTION__, __LINE__);
        const SE3PoseToOptimize* poseInOtherCam = nullptr;
        if (patternTransforms.size() > size_t(VIO::DEFAULT_RIGHT_CAM_IDX)) {
            const PatternTransforms& other = patternTransforms[VIO::DEFAULT_RIGHT_CAM_IDX];
            const PatternTransforms::const_iterator entry = other.find(time);
            if (entry != other.end()) poseInOtherCam = entry->second.get();
        }
        if (!poseInOtherCam) {
            AR::Common::logError("poseInOtherCam", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            return nullptr;
        }
        if (!poseInOtherCam->valid) return nullptr;
        const PoseType pose = right.getCamReferenceToLocal().inverse() * poseInOtherCam->pose_p2c;
        PosePtr& slot = camera0Transforms[time];
        slot = PosePtr(new SE3PoseToOptimize(pose, frameId));
        ++numNewTransforms;
        return slot.get();
    }
};

}  // namespace VIOCalib

#endif
