/*
 * Supplies the shared base of the extrinsic and IMU calibration: start values, the IMU terms of
 * the least-squares problem, and the tests that accept or reject a result. A pass begins with
 * resetForPass; the store of IMU terms then needs enough reserved capacity before the terms are
 * built, because the problem points into it. The terms are also given the addresses of
 * useAllParams and gravityWarningIssued, so both flags act as shared state between this object and
 * the terms. After solving, the two success tests put a reason in the report whenever they return
 * false.
 */
#include "VIOCalib/camera/ExtrinsicOptimizer.h"

#include "AR/Common/Logger.h"
#include "AR/Math/MathDebugging.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/SVD.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace VIOCalib {

using AR::Common::Logger;
using AR::Common::String;

namespace {

// Below this angle between the cameras the sign of the baseline's x component
// tells whether the images were swapped.
const float SWAP_TEST_MAX_DEGREES = 85.0f;

bool debugEnabled() { return Logger::getInstance().getLevel() >= Logger::LEVEL_DEBUG; }

}  // namespace

// Lays the pose out as the 3x4 matrix [R | t], with the translation in the fourth column.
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
      useAllParams(false), gravityWarningIssued(false), imuBiasConstraint(config.IMU) {
    solver.verbose = false;
}

// None of these names contains "CalibrateIMU", the text that testForExtrinsicOptimizationSuccess
// looks for in its label. The switch has no default, which lets a compiler warn about an
// enumerator without a case.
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

void ExtrinsicCalibBase::resetForPass() {
    // The problem is emptied before the store below is released, because it points to the terms
    // held there.
    system.clear();
    useAllParams = false;
    gravityWarningIssued = false;
    // Swapping with an empty temporary gives up the capacity along with the elements. Capacity has
    // to be reserved again before terms can be added.
    AR::Common::Vector<IMUConstraint>().swap(imuConstraintMemoryOwner);
    solver.variableOrder = 1;
    solver.maxIterations = EXTRINSIC_ITERATIONS;
    solver.maxUpdates = EXTRINSIC_UPDATES;
}

// Sums the matches over all frames and all their entries: two frames of two entries with 30
// matches each give 120.
size_t ExtrinsicCalibBase::countMatchedDots(const CalibrationInputData& inputData) {
    size_t count = 0;
    for (auto frame = inputData.patterns.begin(); frame != inputData.patterns.end(); ++frame)
        for (auto d = frame->second.begin(); d != frame->second.end(); ++d)
            for (MatchIterator m = d->second.begin(); !m.isEnd(); ++m) ++count;
    return count;
}

// The qualification is needed: unqualified, the name would find this member, which takes no
// argument, and hide the free function.
unsigned ExtrinsicCalibBase::countConstraints() const { return VIOCalib::countConstraints(system); }

void ExtrinsicCalibBase::tryInitExtrisics(const AllPatternTransforms& patternTransforms,
                                          VIO::FullStereoCameraCalibration& calibration) const {
    // Camera 0 is skipped, as the other cameras' extrinsics are expressed relative to a reference
    // camera. Both bounds are checked because the calibration may hold fewer cameras than the
    // configuration.
    for (size_t i = 1; i < imageConfig.numCameras() && i < calibration.size(); ++i) {
        // An exactly zero translation is read as "not set yet". Extrinsics with any other
        // translation are kept as the start value.
        if (AR::Math::sqrLength(calibration[i].getCamReferenceToLocal().translation()) == 0.0f)
            calibration[i].setExtrinsics(findExtrinsicPrior(patternTransforms, i));
        if (debugEnabled()) {
            AR_LOG_DEBUG("Extrinsic parameters before:");
            VIO::LOG_STRING(poseToString(calibration[i].getCamReferenceToLocal()), Logger::LEVEL_DEBUG);
        }
    }
}

// Returns the relative pose from the first frame whose baseline is plausible; it does not average
// over frames. If no frame qualifies, it falls back to a pose built from the configured baseline.
PoseType ExtrinsicCalibBase::findExtrinsicPrior(const AllPatternTransforms& patternTransforms,
                                                size_t cameraIndex) const {
    const float baseline = config.Camera.baseline;
    if (patternTransforms.size() > cameraIndex && patternTransforms.size() > size_t(VIO::DEFAULT_CAM_IDX)) {
        const PatternTransforms& reference = patternTransforms[VIO::DEFAULT_CAM_IDX];
        const PatternTransforms& other = patternTransforms[uint32_t(cameraIndex)];
        for (auto entry = reference.begin(); entry != reference.end(); ++entry) {
            // Both maps are searched by the same key, so a frame counts when each camera has an
            // entry for it with a pose.
            const PatternTransforms::const_iterator found = other.find(entry->first);
            if (found == other.end() || !entry->second.get() || !found->second.get()) continue;
            const PoseType& P0 = entry->second->getPose_p2c();
            const PoseType& Pi = found->second->getPose_p2c();
            // P0 takes pattern points to the reference camera and Pi takes them to the other one,
            // so undoing P0 and then applying Pi goes from reference camera to other camera.
            PoseType candidate = Pi * P0.inverse();
            if (debugEnabled())
                VIO::LOG_STRING(String("Candidate initialisation\n") + poseToString(candidate), Logger::LEVEL_DEBUG);
            const float length = AR::Math::length(candidate.translation());
            // Twice the tolerance of the final baseline test, as this is just a start value. With
            // a baseline of 0.1 and a threshold of 0.01, lengths between 0.08 and 0.12 pass here,
            // while the final test wants 0.09 to 0.11. A NaN length is skipped.
            if (!(std::fabs(length - baseline) < 2.0f * config.Camera.baselineErrorThreshold)) continue;
            // Guards the division below. A zero length gets this far when the baseline is under
            // twice the threshold, for example when both are 0.01.
            if (!(length > 0)) {
                AR::Common::logError("length>0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
                return candidate;
            }
            // Keeps the measured direction but takes the length from the configuration: a measured
            // 0.11 with a baseline of 0.1 is scaled by about 0.91.
            candidate.translation() = candidate.translation() * (baseline / length);
            return candidate;
        }
    }
    AR_LOG_WARNING(
        "No good extrinsic prior. Is the target visible to both cameras? Is Camera.baseline configured correctly?");
    PoseType fallback;
    // The sign agrees with the swap test in testForExtrinsicOptimizationSuccess, which expects the
    // right camera's translation along -x.
    fallback.translation() = AR::Math::Vec3F(-baseline, 0.0f, 0.0f);
    return fallback;
}

// Runs its tests in the order RMS, baseline, angle, camera swap and stops at the first failure, so
// the report gains at most one reason per call. The pose examined is that of the default right
// camera.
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
    // Recorded before the tests, so a rejected result still leaves its figure in the report. An
    // RMS of 1.2 with two cameras is stored as 0.6.
    if (label.find(String("CalibrateIMU")) != String::npos && numCameras > 0)
        report.addStat("RMS_IMU", rms / float(numCameras));

    // Written so that a NaN fails every test.
    if (!(rms <= config.Optimization.sigmaThresholdForConvergence)) {
        report.addFailureReason(String("Extrinsic optimization failed to converge--RMS error (sigmas): ") +
                                VIO::toARString(double(rms)) + ", optimization: " + label);
        return false;
    }
    // One camera has no baseline or relative angle to judge.
    if (numCameras <= 1) return true;
    const float expected = config.Camera.baseline;
    const float threshold = config.Camera.baselineErrorThreshold;
    // The limits are inclusive up to rounding, and deviation counts equally in both directions.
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
        // The quarter-baseline margin lets a slightly positive x pass: with an expected baseline
        // of 0.1, an x of 0.02 is accepted and 0.03 ends here.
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

// ---- the IMU calibration's members ----

namespace {

const char* const NO_IMU_CONSTRAINTS = "No IMU constraints (misaligned or missing data)";
// The start of Ombc needs two gravity observations that are not parallel.
const char* const NO_OMBC_START = "Cannot initialise Ombc: fewer than two distinct gravity directions";
// Above this total offset a gravity warning is put down to the time alignment.
const float GRAVITY_WARNING_MISALIGNMENT = 0.005f;
const float HALF_PI = 1.57079633f;

bool atLevel(int level) { return Logger::getInstance().getLevel() >= level; }

}  // namespace

String ExtrinsicCalibBase::OptimizationMode::toARString() const {
    return String("optimizeOmbcOnly=") + VIO::toARString(int(optimizeOmbcOnly)) + " " + "robust=" +
           VIO::toARString(int(robust)) + " " + "biasConstraint=" + VIO::toARString(int(biasConstraint)) + " " +
           "optimizeTrajectory=" + VIO::toARString(int(optimizeTrajectory)) + " ";
}

// The map holds raw pointers made by get, and they are freed here. The problem uses these vectors
// as variables, so the owner has to outlive the solving.
ExtrinsicCalibBase::VelocityMapOwner::~VelocityMapOwner() {
    for (Entries::iterator it = entries.begin(); it != entries.end(); ++it) delete it->second;
}

// A new key starts with a null pointer, which is replaced by a zero velocity on first use. Each
// vector has its own heap allocation, so its address stays the same while the map grows; the
// variables in the problem rely on that.
VIO::V3& ExtrinsicCalibBase::VelocityMapOwner::get(const AR::Common::TimeStamp& time) {
    VIO::V3*& slot = entries[time];
    if (!slot) slot = new VIO::V3(0.0f, 0.0f, 0.0f);
    return *slot;
}

// Unlike get, a lookup here does not insert: an unknown time gives null.
VIO::V3* ExtrinsicCalibBase::VelocityMapOwner::find(const AR::Common::TimeStamp& time) const {
    const Entries::const_iterator found = entries.find(time);
    return found == entries.end() ? nullptr : found->second;
}

bool ExtrinsicCalibBase::addIMUConstraintsToOptimizationAndInitOmbc(IMUParams& imuParams,
                                                                    PatternTransforms& patternTransforms,
                                                                    const OptimizationMode& mode,
                                                                    const IMUData& imuData,
                                                                    VelocityMapOwner& velocities) {
    const AR::Common::Vector<VIO::IMUMeasurement>& samples = imuData.imuMeasurements;
    const VIO::V3 gravity_p = config.DotPattern.gravityDirection_p * config.IMU.gravity;
    const double delta = double(imuParams.appliedDelta) + double(imuParams.getDelta());
    uint32_t lastIMUMeasIdx = 0;
    PatternTransforms::iterator prev = patternTransforms.end();
    float sumG = 0.0f;
    // Terms holding samples, the ones added to the problem.
    uint32_t added = 0;
    RotationType R_first, R_best;
    VIO::V3 a_first(0.0f, 0.0f, 0.0f), a_best(0.0f, 0.0f, 0.0f);
    float bestScore = std::numeric_limits<float>::infinity();

    for (PatternTransforms::iterator it = patternTransforms.begin(); it != patternTransforms.end(); ++it) {
        const double t = it->first.getAsSeconds();
        // The empty test has to come first, since front and back need an element. A pose outside
        // the samples is passed over and does not become the start of a term.
        if (samples.empty() || t < samples.front().time || t > samples.back().time) {
            AR_LOG_ERROR("Pose at time %f not included in optimization because no IMU data", t);
            continue;
        }
        if (!it->second.get() || !it->second->valid) continue;
        PoseType& pose = it->second->pose_p2c;
        if (atLevel(Logger::LEVEL_INFO))
            VIO::LOG_STRING(VIO::toARString(it->first) + " PRIOR t_p=" + VIO::vecToString(pose.translation()),
                            Logger::LEVEL_INFO);
        // Also called for the first usable pose, which has no term yet, so the first and last
        // entries of the map belong to the first and last poses that got this far.
        VIO::V3& velocity = velocities.get(it->first);
        // The first usable pose just opens an interval.
        if (prev == patternTransforms.end()) {
            prev = it;
            continue;
        }
        AR_LOG_VERBOSE("Before %zu vbles, %zu constraints", size_t(system.variables.size()), size_t(countConstraints()));
        if (!(imuConstraintMemoryOwner.size() < imuConstraintMemoryOwner.capacity())) {
            // Growing the store would move the terms the problem points to.
            AR::Common::logError("imuConstraintMemoryOwner.size() < imuConstraintMemoryOwner.capacity()", __FILE__,
                                 __PRETTY_FUNCTION__, __LINE__);
            // Terms already added stay in the problem, and the checks after the loop run on them.
            break;
        }
        imuConstraintMemoryOwner.push_back(IMUConstraint(imuData, prev->first, it->first, delta, gravity_p,
                                                         &useAllParams, &config, &gravityWarningIssued, lastIMUMeasIdx));
        // Refers to the stored element and not to the temporary above, because the problem keeps
        // pointing to it.
        const IMUConstraint& term = imuConstraintMemoryOwner.back();
        // An empty term stays in the store; the next one spans from the same start.
        if (term.numSamples() == 0) continue;
        PoseType& prevPose = prev->second->pose_p2c;
        VIO::V3& prevVelocity = velocities.get(prev->first);
        // The two branches differ in huberWeight alone, which reduces the pull of terms with large
        // residuals.
        if (mode.robust) {
            system.addAD<IMUConstraint::NUM_RESIDS>(term, imuParams.params, prevPose, pose, prevVelocity, velocity,
                                                    &huberWeight);
        } else {
            system.addAD<IMUConstraint::NUM_RESIDS>(term, imuParams.params, prevPose, pose, prevVelocity, velocity);
        }
        AR_LOG_VERBOSE("After %zu vbles, %zu constraints", size_t(system.variables.size()), size_t(countConstraints()));
        if (!mode.optimizeTrajectory) {
            // With the poses held constant, the solver can adjust just the IMU parameters and the
            // velocities.
            system.setConstant(pose);
            // After the first term, prevPose was already fixed as the end pose of an earlier term,
            // so this mainly serves the very first pose.
            if (!system.isConstant(prevPose)) system.setConstant(prevPose);
        }
        AR_LOG_VERBOSE("SetConst %zu vbles, %zu constraints", size_t(system.variables.size()),
                       size_t(countConstraints()));

        const VIO::V3 a = term.averageAccelMeas();
        // Adds lengths, not vectors, so that turning the device does not cancel the sum: readings
        // (0, 9.8, 0) and (9.8, 0, 0) average 9.8 this way, while their mean vector is about 6.9
        // long.
        sumG += AR::Math::length(a);
        ++added;
        if (added == 1) {
            R_first = pose.rotation();
            a_first = a;
        } else {
            // The term whose rotation from the first is nearest a quarter turn.
            const RotationType R_rel(pose.rotation() * R_first.T());
            // The length of a rotation's logarithm is its angle in radians.
            const float theta = AR::Math::length(RotationType::ln(R_rel));
            // Angles of 20, 80 and 130 degrees from the first are 70, 10 and 40 degrees away from
            // a quarter turn, so the second is chosen. Widely separated directions make the cross
            // products in computeInitialWc2b well conditioned.
            const float score = std::fabs(HALF_PI - theta);
            // The strict comparison keeps the earliest of equal scores and passes over a NaN.
            if (score < bestScore) {
                bestScore = score;
                R_best = pose.rotation();
                a_best = a;
            }
        }
        prev = it;
    }

    // Also protects the division by added below.
    if (imuConstraintMemoryOwner.size() == 0 || added == 0) {
        report.addFailureReason(NO_IMU_CONSTRAINTS);
        return false;
    }
    // Empty terms hold no reading: they do not count in the mean.
    const float avg = sumG / float(added);
    AR_LOG_DEBUG("Added %zu IMU constraints, av |g|=%f", size_t(added), double(avg));
    const float g = config.IMU.gravity;
    const float threshold = config.Validation.averageAccelThreshold;
    // A false return from here on leaves the terms in the problem until resetForPass clears it.
    if (!isWithinThreshold(avg, g, threshold)) {
        report.addFailureReason(String("Average |g|=") + VIO::toARString(double(avg)) +
                                " is further than averageAccelThreshold=" + VIO::toARString(double(threshold)) +
                                " from g=" + VIO::toARString(double(g)) +
                                ". Check your firmware build. Relax this check for very aggressive acceleration.");
        return false;
    }
    // A value set by an earlier pass is kept as the start of the next one.
    if (!imuParams.isInit()) {
        const VIO::V3& d = config.DotPattern.gravityDirection_p;
        // With a single term, a_best and R_best were not filled in, so the count is tested first.
        // Both cross products are needed: a quarter turn about the gravity axis scores best in the
        // loop, yet leaves the gravity direction where it was.
        const bool distinct = added >= 2 && AR::Math::squaredNorm(AR::Math::cross(a_first, a_best)) > 0 &&
                              AR::Math::squaredNorm(AR::Math::cross(R_first * d, R_best * d)) > 0;
        const VIO::V3 Ombc = distinct ? computeInitialWc2b(R_first, a_first, R_best, a_best) : VIO::V3(0.0f, 0.0f, 0.0f);
        if (!distinct || !AR::Math::isGoodVector(Ombc, true)) {
            report.addFailureReason(NO_OMBC_START);
            return false;
        }
        imuParams.setInitWc2b(Ombc, config.Save.defaultTbc);
    }
    imuParams.print();
    // Takes effect in terms that already exist, because they were given the flag's address.
    useAllParams = !mode.optimizeOmbcOnly;
    // Holds the first and last velocities at their present values, which are zero for entries
    // newly made by get.
    if (config.IMU.assumeZeroVelAtEnd && velocities.size() > 0) {
        system.setConstant(*velocities.begin()->second);
        system.setConstant(*(velocities.end() - 1)->second);
    }
    return true;
}

// Finds the rotation from two directions known in both frames, plus their normal as a third. The
// caller must have made sure that neither pair is parallel, or the normals vanish and the matrix
// below has no inverse.
VIO::V3 ExtrinsicCalibBase::computeInitialWc2b(const RotationType& R_first, const VIO::V3& a_first,
                                               const RotationType& R_best, const VIO::V3& a_best) const {
    VIO::V3 aFirst = a_first;
    VIO::V3 aBest = a_best;
    // Just the directions matter here; the magnitude of a reading would otherwise scale the
    // result.
    AR::Math::normalize(aFirst);
    AR::Math::normalize(aBest);
    // The normal completes a basis. The two readings need not be perpendicular to each other for
    // the matrix of columns to be invertible.
    VIO::V3 n_b = AR::Math::cross(aFirst, aBest);
    AR::Math::normalize(n_b);
    const VIO::V3& d = config.DotPattern.gravityDirection_p;
    // Turns the pattern-frame gravity direction into the camera frame at each of the two poses.
    const VIO::V3 gFirst = R_first * d;
    const VIO::V3 gBest = R_best * d;
    VIO::V3 n_c = AR::Math::cross(gFirst, gBest);
    AR::Math::normalize(n_c);

    // P carries the IMU-frame directions onto the camera-frame ones.
    const VIO::M3x3 P =
        VIO::matrixFromColumns(gFirst, gBest, n_c) * AR::Math::inverse(VIO::matrixFromColumns(aFirst, aBest, n_b));
    // The nearest rotation: with P^T = V^T diag(W) A it is A^T V.
    VIO::M3x3 A = P.T();
    VIO::V3 W;
    VIO::M3x3 V;
    // Works in place: A goes in as the transpose of P and comes out as the factor used in the next
    // line.
    AR::Math::SVD<float, 3, 3>::jacobi(A, W, V, 3);
    const VIO::M3x3 RbcNormalized = A.T() * V;
    // A reflection would have determinant -1. A failed check is logged and the calculation goes
    // on.
    if (!(AR::Math::determinant(RbcNormalized) > 0.99f))
        AR::Common::logError("AR::Math::determinant(RbcNormalized) > 0.99", __FILE__, __PRETTY_FUNCTION__, __LINE__);

    if (atLevel(Logger::LEVEL_DEBUG)) {
        const RotationType* rotations[2] = {&R_first, &R_best};
        const VIO::V3* readings[2] = {&aFirst, &aBest};
        for (int k = 0; k < 2; ++k) {
            // Takes each reading from IMU to camera to pattern frame; with a good fit, both come
            // out close to gravityDirection_p.
            const VIO::V3 g_p = rotations[k]->T() * (RbcNormalized * *readings[k]);
            VIO::LOG_STRING(String(k == 0 ? "g0_p=" : "g1_p=") + VIO::vecToString(g_p) +
                                (k == 0 ? " g0_b=" : " g1_b=") + VIO::vecToString(*readings[k]),
                            Logger::LEVEL_DEBUG);
        }
    }
    // Camera to IMU is the inverse.
    const RotationType R(RbcNormalized);
    // Negating a rotation vector inverts the rotation. If IMU to camera is a quarter turn about z,
    // (0, 0, 1.571), the result is (0, 0, -1.571).
    return -RotationType::ln(R);
}

// Diagnostic output: it changes no state, and below debug level it returns at once.
void ExtrinsicCalibBase::testOmbc(const String& name, const IMUParams& imuParams,
                                  const PatternTransforms& patternTransforms) const {
    if (!atLevel(Logger::LEVEL_DEBUG)) return;
    const VIO::V3& d = config.DotPattern.gravityDirection_p;
    const VIO::M3x3 E = rotationVectorExp<float>(imuParams.getOmbc());
    // Keeps the worst alignment over the terms. For unit vectors 1 is the largest possible dot
    // product, so it is also what gets printed when no term could be compared. A value of 0.94
    // means about 20 degrees of error.
    float minDiff = 1.0f;
    for (uint32_t i = 0; i < imuConstraintMemoryOwner.size(); ++i) {
        const IMUConstraint& term = imuConstraintMemoryOwner[i];
        if (term.numSamples() == 0) continue;
        VIO::V3 g_b = term.averageAccelMeas();
        AR::Math::normalize(g_b);
        const PatternTransforms::const_iterator found = patternTransforms.find(term.t1);
        if (found == patternTransforms.end() || !found->second.get()) {
            AR::Common::logError("find(k) != end() && \"operator[] const can not insert non-existent keys\"", __FILE__,
                                 __PRETTY_FUNCTION__, __LINE__);
            continue;
        }
        // E takes camera to IMU, so its transpose brings the reading into the camera frame, and
        // the transposed pose rotation then brings it into the pattern frame.
        VIO::M3x3 M = found->second->getPose_p2c().rotation().T() * E.T();
        AR::Math::enforceRotation(M);
        const VIO::V3 g_p_est = M * g_b;
        const float diff = AR::Math::dot(g_p_est, d);
        if (atLevel(Logger::LEVEL_VERBOSE))
            VIO::LOG_STRING(String("g_b = ") + VIO::vecToString(g_b) + " g_p_est = " + VIO::vecToString(g_p_est) +
                                " diff = " + VIO::toARString(double(diff)),
                            Logger::LEVEL_VERBOSE);
        minDiff = std::min(minDiff, diff);
    }
    VIO::LOG_STRING(name +
                        ": Alignment (dot product) between acceleration and gravity directions (1 is best, low is bad "
                        "Ombc): " +
                        "minDiff=" + VIO::toARString(double(minDiff)) + " ",
                    Logger::LEVEL_DEBUG);
}

// Logs each solved velocity beside one estimated from successive camera positions, so that the two
// can be compared.
void ExtrinsicCalibBase::printIMUTrajectory(const PatternTransforms& patternTransforms, const IMUData& imuData,
                                            const VelocityMapOwner& velocities) const {
    const AR::Common::Vector<VIO::IMUMeasurement>& samples = imuData.imuMeasurements;
    if (!atLevel(Logger::LEVEL_VERBOSE) || samples.empty() || patternTransforms.empty()) return;
    VIO::V3 p_prev(0.0f, 0.0f, 0.0f);
    double time_prev = patternTransforms.begin()->first.getAsSeconds();
    for (PatternTransforms::const_iterator it = patternTransforms.begin(); it != patternTransforms.end(); ++it) {
        const double time = it->first.getAsSeconds();
        // The same time and validity conditions as in addIMUConstraintsToOptimizationAndInitOmbc,
        // so the poses listed are those that could enter the problem.
        if (time < samples.front().time || time > samples.back().time) continue;
        if (!it->second.get() || !it->second->valid) continue;
        const PoseType& pose = it->second->pose_p2c;
        // The camera centre in the pattern frame.
        const VIO::V3 p = -(pose.rotation().T() * pose.translation());
        // A finite difference: moving 0.02 m in 0.1 s gives 0.2 m/s.
        const VIO::V3 v_est = (p - p_prev) * float(1.0 / (time - time_prev));
        // Uses find because the map is const here; a pose without a velocity is printed as zero.
        const VIO::V3* v = velocities.find(it->first);
        VIO::LOG_STRING(VIO::toARString(it->first) + " v_p=" + VIO::vecToString(v ? *v : VIO::V3(0.0f, 0.0f, 0.0f)) +
                            " t=" + VIO::vecToString(p) + " v_est=" + VIO::vecToString(v_est),
                        Logger::LEVEL_VERBOSE);
        p_prev = p;
        time_prev = time;
    }
}

// Judges the gravity warning first, then the time offset, accelerometer bias, Tbc and RMS. As in
// the extrinsic test, the first failure ends it.
bool ExtrinsicCalibBase::testForIMUCalibrationSuccess(const IMUParams& imuParams, float rms) {
    const float total = imuParams.getTotalDelta();
    if (gravityWarningIssued) {
        // The offset selects the likely cause to report: 0.02 s points to time alignment, exactly
        // 0 to the gravity direction or axes, and 0.003 s to either. A NaN offset also lands in
        // the last, combined message.
        if (std::fabs(total) > GRAVITY_WARNING_MISALIGNMENT) {
            report.addFailureReason("IMU optimization failed because of large IMU/camera timestamp misalignment.");
        } else if (total == 0.0f) {
            report.addFailureReason(
                "IMU optimization failed because of incorrectly-configured gravity direction or misaligned IMU axes "
                "(incorrectly-configured sensor_orientation).");
        } else {
            report.addFailureReason(
                "IMU optimization failed because of large IMU/camera timestamp misalignment, or incorrectly-configured "
                "gravity direction, or misaligned IMU axes (incorrectly-configured sensor_orientation).");
        }
        return false;
    }
    // Written so that a NaN fails every test.
    if (!std::isfinite(total)) {
        report.addFailureReason(String("IMU optimization failed because of a non-finite IMU/camera time offset=") +
                                VIO::toARString(double(total)) + "s.");
        return false;
    }
    const VIO::V3 aBias = imuParams.getABias();
    // With gravity at 9.81, a bias longer than 4.905 is rejected.
    if (!(double(AR::Math::length(aBias)) <= 0.5 * double(config.IMU.gravity))) {
        report.addFailureReason(String("IMU optimization failed because unreasonably large accelerometer bias=") +
                                VIO::vecToString(aBias) + "Abias > 0.5*gravity");
        return false;
    }
    const VIO::V3 tbc = imuParams.getTbc();
    // Uses the configured baseline as a yardstick for size, even with one camera: a baseline of
    // 0.1 allows a Tbc up to 0.2 long.
    if (!(AR::Math::length(tbc) <= 2.0f * config.Camera.baseline)) {
        report.addFailureReason(String("IMU optimization failed because unreasonably large Tbc=") +
                                VIO::vecToString(tbc) + " (Tbc > 2*camera baseline).");
        return false;
    }
    // Asks just for a finite value; the limit on its size, sigmaThresholdForConvergence, is
    // applied in testForExtrinsicOptimizationSuccess.
    if (!std::isfinite(rms)) {
        report.addFailureReason(String("IMU optimization failed because the RMS residual is not finite: ") +
                                VIO::toARString(double(rms)));
        return false;
    }
    return true;
}

}  // namespace VIOCalib
