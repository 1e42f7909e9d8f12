/*
 * Sets up and judges the optimization of the poses between cameras. Before solving,
 * tryInitExtrisics fills in missing poses with findExtrinsicPrior, which compares target poses
 * seen by two cameras in the same frame, and resetForPass empties the shared equation system and
 * restores the solver limits. After solving, testForExtrinsicOptimizationSuccess checks the
 * residual and then the geometry of the right camera, writing the reason for a rejection to the
 * shared report. Translations are in metres and map reference-camera points into the other camera.
 */
#include "VIOCalib/ExtrinsicOptimizer.h"

#include "AR/Common/Logger.h"
#include "AR/Math/Matrix.h"

#include <cmath>

namespace VIOCalib {

using AR::Common::Logger;
using AR::Common::String;

namespace {

// Below this angle between the cameras the sign of the baseline's x component
// tells whether the images were swapped.
const float SWAP_TEST_MAX_DEGREES = 85.0f;

bool debugEnabled() { return Logger::getInstance().getLevel() >= Logger::LEVEL_DEBUG; }

}  // namespace

// Lays the pose out as the 3x4 matrix [R|t], with the translation as the last column.
String poseToString(const PoseType& pose) {
    AR::Math::Matrix<float, 3, 4> m;
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 3; ++c) m.getItem(r, c) = pose.rotation().getItem(r, c);
        m.getItem(r, 3) = pose.translation().getItem(r);
    }
    return VIO::matToString(m);
}

ExtrinsicCalibBase::ExtrinsicCalibBase(const CalibConfig& config, const DotPatternSpec& dotPattern,
                                       const ImageConfigs& imageConfig, CalibrationReport& report)
    : config(config), dotPattern(dotPattern), imageConfig(imageConfig), report(report), system(0, 0),
      useAllParams(false), gravityWarningIssued(false) {
    solver.verbose = false;
}

String ExtrinsicCalibBase::toARString(ExtrinsicMode mode) {
    switch (mode) {
        case OptimizeAllTransformsAndIntrinsics:
            return String("OptimizeAllTransformsAndIntrinsics");
        case OptimizeStereoOnly:
            return String("OptimizeStereoOnly");
        case OptimizeStereoOnlyFixBaseline:
            return String("OptimizeStereoOnly-FixBaseline");
    }
    AR::Common::logError("0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    return String("UNHANDLED_ENUM_OPTION");
}

// Puts back the state that a previous pass may have changed, so that its equations and limits
// don't carry over. The solver's verbose flag is left as the constructor set it.
void ExtrinsicCalibBase::resetForPass() {
    system.clear();
    useAllParams = false;
    gravityWarningIssued = false;
    solver.variableOrder = 1;
    solver.maxIterations = EXTRINSIC_ITERATIONS;
    solver.maxUpdates = EXTRINSIC_UPDATES;
}

// Walks every match of every dot in every frame, so the cost grows with the capture; callers in a
// loop should keep the result.
size_t ExtrinsicCalibBase::countMatchedDots(const CalibrationInputData& inputData) {
    size_t count = 0;
    for (auto frame = inputData.patterns.begin(); frame != inputData.patterns.end(); ++frame)
        for (auto d = frame->second.begin(); d != frame->second.end(); ++d)
            for (MatchIterator m = d->second.begin(); !m.isEnd(); ++m) ++count;
    return count;
}

// The namespace qualifier is required: inside the class the bare name finds this member, which
// takes no argument.
unsigned ExtrinsicCalibBase::countConstraints() const { return VIOCalib::countConstraints(system); }

void ExtrinsicCalibBase::tryInitExtrisics(const AllPatternTransforms& patternTransforms,
                                          VIO::FullStereoCameraCalibration& calibration) const {
    for (size_t i = 1; i < imageConfig.numCameras() && i < calibration.size(); ++i) {
        // A translation of exactly zero marks a pose as not yet set. Any other pose is kept as the
        // starting point, while a zero translation is replaced together with its rotation.
        if (AR::Math::sqrLength(calibration[i].getCamReferenceToLocal().translation()) == 0.0f)
            calibration[i].setExtrinsics(findExtrinsicPrior(patternTransforms, i));
        if (debugEnabled()) {
            AR_LOG_DEBUG("Extrinsic parameters before:");
            VIO::LOG_STRING(poseToString(calibration[i].getCamReferenceToLocal()), Logger::LEVEL_DEBUG);
        }
    }
}

// Returns the first acceptable frame in map order, not the best one or an average; the result is
// only a starting point for the solver.
PoseType ExtrinsicCalibBase::findExtrinsicPrior(const AllPatternTransforms& patternTransforms,
                                                size_t cameraIndex) const {
    const float baseline = config.Camera.baseline;
    if (patternTransforms.size() > cameraIndex && patternTransforms.size() > size_t(VIO::DEFAULT_CAM_IDX)) {
        const PatternTransforms& reference = patternTransforms[VIO::DEFAULT_CAM_IDX];
        const PatternTransforms& other = patternTransforms[uint32_t(cameraIndex)];
        for (auto entry = reference.begin(); entry != reference.end(); ++entry) {
            const PatternTransforms::const_iterator found = other.find(entry->first);
            // Both cameras need a pose for the same frame, since the rig may have moved between
            // frames.
            if (found == other.end() || !entry->second.get() || !found->second.get()) continue;
            const PoseType& P0 = entry->second->getPose_p2c();
            const PoseType& Pi = found->second->getPose_p2c();
            // P0's inverse takes reference camera to pattern and Pi takes pattern to camera i, so
            // the product takes reference camera to camera i.
            PoseType candidate = Pi * P0.inverse();
            if (debugEnabled())
                VIO::LOG_STRING(String("Candidate initialisation\n") + poseToString(candidate), Logger::LEVEL_DEBUG);
            const float length = AR::Math::length(candidate.translation());
            // The tolerance is twice that of the final check. With a baseline of 0.08 and a
            // threshold of 0.01, lengths between 0.06 and 0.10 pass. The negated form also skips a
            // NaN length.
            if (!(std::fabs(length - baseline) < 2.0f * config.Camera.baselineErrorThreshold)) continue;
            // Zero gets past the test above only when the baseline is under twice the threshold;
            // returning here avoids dividing by it below.
            if (!(length > 0)) {
                AR::Common::logError("length>0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
                return candidate;
            }
            // Keeps the measured direction and rotation but imposes the configured length: 0.10
            // measured against 0.08 configured scales by 0.8.
            candidate.translation() = candidate.translation() * (baseline / length);
            return candidate;
        }
    }
    AR_LOG_WARNING(
        "No good extrinsic prior. Is the target visible to both cameras? Is Camera.baseline configured correctly?");
    PoseType fallback;
    // Negative x places the camera to the right of the reference, the side the swap test accepts.
    fallback.translation() = AR::Math::Vec3F(-baseline, 0.0f, 0.0f);
    return fallback;
}

// Checks run in order and the first failure returns, so at most one reason is reported per call.
// Only the default right camera's geometry is examined, even with more cameras.
bool ExtrinsicCalibBase::testForExtrinsicOptimizationSuccess(const VIO::FullStereoCameraCalibration& calibration,
                                                             VIO::SFType rms, const String& label) {
    const size_t numCameras = calibration.size();
    PoseType T;
    float baseline = 0.0f;
    float angle = 0.0f;
    if (numCameras > 1) {
        T = calibration[VIO::DEFAULT_RIGHT_CAM_IDX].getCamReferenceToLocal();
        baseline = AR::Math::length(T.translation());
        angle = VIO::degrees(T.rotation());
        if (debugEnabled()) {
            AR_LOG_DEBUG("Extrinsic parameters after:");
            VIO::LOG_STRING(poseToString(T), Logger::LEVEL_DEBUG);
            AR_LOG_DEBUG("Baseline: %fm, angle between cameras: %f degrees", double(baseline), double(angle));
        }
    }
    if (label.find(String("CalibrateIMU")) != String::npos && numCameras > 0)
        report.addStat("RMS_IMU", rms / float(numCameras));

    // Written so that a NaN fails every test.
    if (!(rms <= config.Optimization.sigmaThresholdForConvergence)) {
        report.addFailureReason(String("Extrinsic optimization failed to converge--RMS error (sigmas): ") +
                                VIO::toARString(double(rms)) + ", optimization: " + label);
        return false;
    }
    // With one camera there is no baseline or angle to judge, so the residual alone decides.
    if (numCameras <= 1) return true;
    const float expected = config.Camera.baseline;
    const float threshold = config.Camera.baselineErrorThreshold;
    // Both ends of the range are accepted: 0.08 with a threshold of 0.01 allows 0.07 to 0.09.
    if (!(std::fabs(baseline - expected) <= threshold)) {
        report.addFailureReason(String("Extrinsic optimization found baseline outside allowed range: Estimated baseline ") +
                                VIO::vecToString(T.translation()) + " range " +
                                VIO::toARString(double(expected - threshold)) + " to " +
                                VIO::toARString(double(expected + threshold)) + ", optimization: " + label);
        return false;
    }
    const float maxAngle = config.Camera.maxAngleBetweenCamsDegrees;
    if (!(angle <= maxAngle)) {
        report.addFailureReason(
            String("Extrinsic optimization found angle between cameras greater than tolerance: Angle ") +
            VIO::toARString(double(angle)) + " > threshold " + VIO::toARString(double(maxAngle)) +
            ". Optimization: " + label);
        return false;
    }
    // A right camera to the right of the reference camera has its translation along -x.
    if (angle < SWAP_TEST_MAX_DEGREES && config.Validation.testForSwappedCameras && numCameras == 2 &&
        double(T.translation().getItem(0)) > 0.25 * double(expected)) {
        // The limit is a quarter of the baseline, not zero, so a small positive x is tolerated:
        // for 0.08, x must exceed 0.02 to fail.
        report.addFailureReason(
            String("It appears that the right camera is on the left, and the left is on the right. Please configure "
                   "your device so the cameras are not swapped.\nBaseline=") +
            VIO::vecToString(T.translation()) +
            "\nDisable check with Validation.testForSwappedCameras=\"false\".\nSwap cameras in captured data with "
            "Camera.swap=\"false\".");
        return false;
    }
    return true;
}

}  // namespace VIOCalib
