// Initialisation, reset, gravity alignment, EKF corrections and the in-state
// feature bookkeeping of the state manager. Restructuring keeps the covariance's
// upper triangle (row <= column) valid.
#include "VIO/filter/StateManager.h"

#include <cmath>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/MathDebugging.h"
#include "AR/Math/Rotation.h"
#include "AR/Math/VectorFunctions.h"
#include "VIO/common/SensorFusionMath.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/common/VIOUtil.h"

namespace VIO {

namespace {

// The matrix constructor takes its values row by row, so the vectors are interleaved here to end
// up as columns.
M3x3 fromColumns(const V3& a, const V3& b, const V3& c) {
    return M3x3(a.getItem(0), b.getItem(0), c.getItem(0),  //
                a.getItem(1), b.getItem(1), c.getItem(1),  //
                a.getItem(2), b.getItem(2), c.getItem(2));
}

// Takes three consecutive entries starting at first; the caller must make sure that first + 2 is
// still inside the vector.
V3 sliceOf(const ErrorStateVector& dx, int first) {
    return V3(dx.getItem(size_t(first)), dx.getItem(size_t(first) + 1), dx.getItem(size_t(first) + 2));
}

// R*Exp(dtheta), re-orthonormalised once.
M3x3 rotateRight(const M3x3& R, const V3& dtheta) {
    // The correction is multiplied on the right because the rotation error is expressed in the
    // body frame, the same convention the covariance uses.
    M3x3 out = R * M3x3(SO3Pose::exp(dtheta));
    AR::Math::enforceRotation(out);
    return out;
}

// Writes three consecutive entries starting at first, so the array needs room up to first + 2.
void setVariances(SFType* v, int first, const V3& variances) {
    for (int k = 0; k < 3; ++k) v[first + k] = variances.getItem(size_t(k));
}

// The output's gravity alignment (getGravityAlignMatrix) takes its heading
// from gravity's x and z components, so it has none where gravity lies along
// y: the frame of an IMU mounted with its y axis upright would have its output
// turned at random about the vertical as the gravity estimate moves. A frame
// whose gravity lies within 45 degrees of its y axis is turned about x to put
// gravity along -z; any other is kept (the identity).
M3x3 turnGravityOffY(const V3& g) {
    const SFType x = g.getItem(0), y = g.getItem(1), z = g.getItem(2);
    // Equality and a zero vector both end here, so y is non-zero below and r cannot be zero.
    if (y * y <= x * x + z * z) return M3x3(AR::Math::IdentityMatrix(3));
    // Turning about x leaves the x component alone and folds y and z into -r. For g = (0, -9.8,
    // 0), r = 9.8, c = 0 and s = 1, which gives (0, 0, -9.8).
    const SFType r = std::sqrt(y * y + z * z);
    const SFType c = -z / r, s = -y / r;
    return M3x3(1.0f, 0.0f, 0.0f, 0.0f, c, -s, 0.0f, s, c);
}

}  // namespace

// Until setParameters supplies parameters, the methods that test mParams return without changing
// the state.
StateManager::StateManager() : mParams(nullptr), mCalibration(nullptr) {}

// Keeps the two pointers rather than copies, so both objects must outlive their use here. The
// state is initialised from the parameters only when they are given.
void StateManager::setParameters(const SensorFusionParameters* params,
                                 const FullStereoCameraCalibration* calibration) {
    AR_ASSERT(params);
    mParams = params;
    if (params) mState.init(*params);
    mCalibration = calibration;
}

// Sets the pose alone; biases, velocity, calibration terms and covariance stay as they were.
void StateManager::init(const V3& Tsb, const M3x3& Rsb) {
    AR_ASSERT(AR::Math::isGoodVector(Tsb));
    State::NavigationStates& s = mState.getNavStates();
    s.Tsb = Tsb;
    s.Rsb = Rsb;
}

// Loads biases, calibration terms and position from navStates, but takes the orientation from the
// separate Rsb argument. Velocity and gravity are not copied. On the covariance side it writes
// diagonal entries only.
void StateManager::init(const State::NavigationStates& navStates, const Vn& variances, const M3x3& Rsb) {
    AR_ASSERT(mParams);
    if (!mParams) return;
    navStates.validate();
    State::NavigationStates& s = mState.getNavStates();
    s.Tsb = navStates.Tsb;
    s.wBias = navStates.wBias;
    s.aBias = navStates.aBias;
    s.delta = navStates.delta;
    s.Kg = navStates.Kg;
    s.Ka = navStates.Ka;
    s.Ng = navStates.Ng;
    s.Na = navStates.Na;
    s.Ombg = navStates.Ombg;
    s.Ombc = navStates.Ombc;
    s.Tbc = navStates.Tbc;
    s.Rsb = Rsb;
    updateCalibrationCache();
    s.validate();

    Mnxn& P = mState.getCovariance();
    const SensorFusionParameters::InitialuncertaintyParams& u = mParams->Initialuncertainty;
    // Bias variances come from the caller, while those of orientation, position and velocity come
    // from the parameters. The fixed order is gyro bias 0, orientation 3, accelerometer bias 6,
    // position 9 and velocity 12, three entries each.
    for (int i = 0; i < 3; ++i) {
        P[size_t(i)][i] = variances.getItem(size_t(i));
        P[size_t(3 + i)][3 + i] = u.OmSB;
        P[size_t(6 + i)][6 + i] = variances.getItem(size_t(6 + i));
        P[size_t(9 + i)][9 + i] = u.Tsb;
        P[size_t(12 + i)][12 + i] = u.Vsb;
    }
    const SensorFusionParameters::AutoCalParams& cal = mParams->Autocal;
    const EKFOffsets& o = mState.getOffsets();
    // Pairs each optional calibration block with its flag, its start index and its length, so that
    // one loop can serve them all.
    const struct {
        bool estimated;
        int index;
        int count;
    } blocks[] = {{cal.estimateDelta, o.idxDelta, 1}, {cal.estimateKg, o.idxKg, 3},     {cal.estimateKa, o.idxKa, 3},
                  {cal.estimateNg, o.idxNg, 3},       {cal.estimateNa, o.idxNa, 3},     {cal.estimateOmbg, o.idxOmbg, 3},
                  {cal.estimateOmbc, o.idxOmbc, 3},   {cal.estimateTbc, o.idxTbc, 3}};
    for (const auto& b : blocks) {
        if (!b.estimated) continue;
        // The index is checked only after the flag, because a block that is not estimated need not
        // have a place in the state.
        const int first = EKFOffsets::checkAndReturn(b.index);
        for (int k = first; k < first + b.count; ++k) P[size_t(k)][k] = variances.getItem(size_t(k));
    }
    mState.initSize(o.navStateSize());
}

// Stores g as given, with no scaling or rotation, so the caller must already have expressed it in
// the frame of the state.
void StateManager::initGravity(const V3& g) {
    AR_LOG_DEBUG("initGravity: Bias-corrected accel for gravity %.6e %.6e %.6e. Norm=%f", double(g.getItem(0)),
                 double(g.getItem(1)), double(g.getItem(2)), double(AR::Math::norm(g)));
    mState.getNavStates().Gravity = g;
    mState.getNavStates().validate();
}

// Restarts the filter from parameters: covariance first, then biases and calibration, then
// orientation and gravity, and last the position. With useGivenGravity the pose's rotation and the
// vector are taken as they are; otherwise the vector is an accelerometer reading from which
// gravity is derived.
void StateManager::resetStateAndCovariance(const SE3Pose& pose, const V3& velocity, const V3& gravityOrAccel,
                                           bool useGivenGravity) {
    AR_ASSERT(mParams);
    if (!mParams) return;
    const SensorFusionParameters& params = *mParams;
    const SensorFusionParameters::InitialuncertaintyParams& u = params.Initialuncertainty;
    const SensorFusionParameters::AutoCalParams& cal = params.Autocal;
    const EKFOffsets& o = mState.getOffsets();
    const int n = o.navStateSize();

    // The array is not zeroed, so the first n entries hold sensible values only if the writes
    // below cover them. A new estimated block needs its own line here as well as in
    // expandStateVector.
    SFType variances[MAX_STATE_SIZE];
    setVariances(variances, 0, u.wbias);
    setVariances(variances, 3, V3(u.OmSB, u.OmSB, u.OmSB));
    setVariances(variances, 6, u.abias);
    setVariances(variances, 9, V3(u.Tsb, u.Tsb, u.Tsb));
    setVariances(variances, 12, V3(u.Vsb, u.Vsb, u.Vsb));
    if (cal.estimateGravity) setVariances(variances, EKFOffsets::checkAndReturn(o.idxGravity), V3(u.Gamma, u.Gamma, u.Gamma));
    if (cal.estimateDelta) variances[EKFOffsets::checkAndReturn(o.idxDelta)] = u.Delta;
    if (cal.estimateKg) setVariances(variances, EKFOffsets::checkAndReturn(o.idxKg), u.Kg);
    if (cal.estimateKa) setVariances(variances, EKFOffsets::checkAndReturn(o.idxKa), u.Ka);
    if (cal.estimateNg) setVariances(variances, EKFOffsets::checkAndReturn(o.idxNg), u.Ng);
    if (cal.estimateNa) setVariances(variances, EKFOffsets::checkAndReturn(o.idxNa), u.Na);
    if (cal.estimateOmbg) setVariances(variances, EKFOffsets::checkAndReturn(o.idxOmbg), u.Ombg);
    if (cal.estimateOmbc) setVariances(variances, EKFOffsets::checkAndReturn(o.idxOmbc), u.Ombc);
    if (cal.estimateTbc) setVariances(variances, EKFOffsets::checkAndReturn(o.idxTbc), u.Tbc);
    mState.setErrorCovarMatrix(variances, n);

    State::NavigationStates& s = mState.getNavStates();
    const SensorFusionParameters::StateinitParams& init = params.Stateinit;
    s.Vsb = velocity;
    s.wBias = init.wBias;
    s.aBias = init.aBias;
    s.delta = init.delta;
    s.Kg = init.kg;
    s.Ka = init.ka;
    s.Ng = init.ng;
    s.Na = init.na;
    // These two are configured as rotation vectors, while the state holds matrices, hence the
    // exponential.
    s.Ombg = SO3Pose::exp(init.ombg);
    s.Ombc = SO3Pose::exp(init.ombc);
    s.Tbc = init.tbc;
    s.validate();
    // Placed after the calibration terms are set and before TaInv is read in the accelerometer
    // branch.
    updateCalibrationCache();

    // Stays the identity unless gravity is estimated and has to be turned off the y axis; the
    // position is multiplied by it in every case.
    M3x3 turn(AR::Math::IdentityMatrix(3));
    if (useGivenGravity) {
        s.Rsb = pose.rotation();
        initGravity(gravityOrAccel);
    } else {
        // An accelerometer reading: gravity is its reverse, corrected.
        V3 g_b = s.TaInv * (s.aBias - gravityOrAccel);
        const SFType length = AR::Math::norm(g_b);
        // A zero vector has no direction, and scaling it would divide by zero. It is logged and
        // left at zero, and the branches below check length again.
        if (length == 0.0f) {
            AR_LOG_ERROR("Initial gravity vector is 0");
        } else {
            // Keeps the measured direction but imposes the configured magnitude. With no bias, an
            // identity TaInv and gravityNorm 9.81, a reading of (0, 0, 9.6) gives (0, 0, -9.6) and
            // then (0, 0, -9.81).
            g_b = g_b * (params.Pseudomeasurements.gravityNorm / length);
        }
        M3x3 R = s.Rsb;
        // When gravity is not estimated, the orientation must carry gravity onto a chosen
        // direction. When it is estimated, the orientation already in the state is the starting
        // point and is only turned if gravity lies too near y.
        if (!cal.estimateGravity) {
            M3x3 poseRotation = pose.rotation();
            AR::Math::enforceRotation(poseRotation);
            // No direction to align with: keep the pose's own orientation.
            R = length == 0.0f ? poseRotation : makeGravityAlignedRsb(g_b, poseRotation);
            s.Rsb = R;
        } else if (length != 0.0f) {
            turn = turnGravityOffY(R * g_b);
            R = turn * R;
            s.Rsb = R;
        }
        // R has to be final here, since it carries gravity from the body frame into the frame of
        // the state.
        initGravity(R * g_b);
    }
    s.Tsb = turn * pose.translation();
    // The covariance was set up with n navigation entries only, so no clone or feature may remain
    // in the state.
    mState.clearSlidingWindow();
    mState.clearInStateFeatures();
}

// Builds one orthonormal triad in the body frame from measured gravity and one in the target
// frame, then returns the rotation that carries the first onto the second. The given pose
// contributes only its heading. The measured vector must not be zero, because it is divided by its
// norm.
M3x3 StateManager::makeGravityAlignedRsb(const V3& measuredGravity_b, const M3x3& poseRotation) const {
    const State::NavigationStates& s = mState.getNavStates();
    V3 targetGravityDir_s(0.0f, 1.0f, 0.0f);
    V3 targetForwardDir_s(0.0f, 0.0f, 1.0f);
    const V3 configured = mParams ? mParams->Stateinit.gravityDirection_b : V3(0.0f, 0.0f, 0.0f);
    // A non-zero configured direction takes precedence and is normalised here; without parameters,
    // or with a zero vector, the directions come from the second and third columns of Ombc.
    if (AR::Math::norm(configured) != 0.0f) {
        targetGravityDir_s = configured / AR::Math::norm(configured);
        targetForwardDir_s = makePerpendicular(targetGravityDir_s, V3(1.0f, 0.0f, 0.0f));
    } else {
        targetGravityDir_s = s.Ombc * V3(0.0f, 1.0f, 0.0f);
        targetForwardDir_s = s.Ombc * V3(0.0f, 0.0f, 1.0f);
    }
    AR_LOG_DEBUG("targetGravityDir_s=%s", vecToString(targetGravityDir_s).c_str());
    AR_LOG_DEBUG("targetForwardDir_s=%s", vecToString(targetForwardDir_s).c_str());

    const V3 measuredGravityDir_b = measuredGravity_b / AR::Math::norm(measuredGravity_b);
    // The target forward direction is brought into the body frame through the pose and made
    // perpendicular to gravity. This keeps the heading and drops the tilt, which gravity decides.
    const V3 measuredForwardDir_b = makePerpendicular(measuredGravityDir_b, poseRotation.T() * targetForwardDir_s);
    AR_ASSERT(AR::Math::fabs(AR::Math::dot(measuredForwardDir_b, measuredGravityDir_b)) < 1e-4);

    // The cross product as third column makes both triads right-handed, so their product is a
    // proper rotation without reflection.
    const M3x3 U_b = fromColumns(measuredGravityDir_b, measuredForwardDir_b,
                                 AR::Math::cross(measuredGravityDir_b, measuredForwardDir_b));
    const M3x3 V_s =
        fromColumns(targetGravityDir_s, targetForwardDir_s, AR::Math::cross(targetGravityDir_s, targetForwardDir_s));
    // With Ombc the identity, no configured direction, an identity pose and gravity measured along
    // +x, this maps x to y and leaves z alone, a quarter turn about z.
    const M3x3 Rsb = V_s * U_b.T();
    AR_ASSERT(AR::Math::sumSquared(Rsb*U_b - V_s) < 1e-4);
    AR_ASSERT(AR::Math::isRotationMatrix(Rsb));
    return Rsb;
}

// Moves the pose into another reference frame. Velocity is a direction with magnitude, so it is
// rotated but not translated. For a quarter turn about z and a translation of (1, 0, 0), position
// (2, 0, 0) becomes (1, 2, 0) and velocity (1, 0, 0) becomes (0, 1, 0). Only these three values
// are changed.
void StateManager::realignPose(const SE3Pose& T) {
    State::NavigationStates& s = mState.getNavStates();
    const M3x3 R = T.rotation();
    s.Rsb = R * s.Rsb;
    s.Tsb = R * s.Tsb + T.translation();
    s.Vsb = R * s.Vsb;
}

// Applies an EKF correction to the state. The entries of dx follow the covariance order:
// navigation block, clones, features. Vectors are corrected by addition and rotations by a small
// turn on the right. The covariance itself is not touched here.
void StateManager::expandStateVector(const ErrorStateVector& dx) {
    AR_ASSERT(mParams);
    if (!mParams) return;
    State::NavigationStates& s = mState.getNavStates();
    const EKFOffsets& o = mState.getOffsets();
    const SensorFusionParameters::AutoCalParams& cal = mParams->Autocal;

    s.wBias += sliceOf(dx, 0);
    s.Rsb = rotateRight(s.Rsb, sliceOf(dx, 3));
    s.aBias += sliceOf(dx, 6);
    s.Tsb += sliceOf(dx, 9);
    s.Vsb += sliceOf(dx, 12);
    if (cal.estimateGravity) s.Gravity += sliceOf(dx, EKFOffsets::checkAndReturn(o.idxGravity));
    if (cal.estimateDelta) {
        const SFType bound = std::fabs(mParams->EKF.maxDelta);
        // Limits the corrected sum, not the step: with a bound of 0.05, 0.04 plus 0.03 becomes
        // 0.05. The absolute value above keeps the limits in order for a negative setting.
        s.delta = AR::Math::clamp(s.delta + dx.getItem(size_t(EKFOffsets::checkAndReturn(o.idxDelta))), -bound, bound);
    }
    if (cal.estimateKg) s.Kg += sliceOf(dx, EKFOffsets::checkAndReturn(o.idxKg));
    if (cal.estimateKa) s.Ka += sliceOf(dx, EKFOffsets::checkAndReturn(o.idxKa));
    if (cal.estimateNg) s.Ng += sliceOf(dx, EKFOffsets::checkAndReturn(o.idxNg));
    if (cal.estimateNa) s.Na += sliceOf(dx, EKFOffsets::checkAndReturn(o.idxNa));
    if (cal.estimateOmbg) s.Ombg = rotateRight(s.Ombg, sliceOf(dx, EKFOffsets::checkAndReturn(o.idxOmbg)));
    if (cal.estimateOmbc) s.Ombc = rotateRight(s.Ombc, sliceOf(dx, EKFOffsets::checkAndReturn(o.idxOmbc)));
    if (cal.estimateTbc) s.Tbc += sliceOf(dx, EKFOffsets::checkAndReturn(o.idxTbc));
    s.validate();

    const int n = o.navStateSize();
    for (int i = 0; i < mState.numSlidingWindowItems(); ++i) {
        SlidingWindowItem& clone = mState.getSlidingWindowItem(i);
        // Clones store position before rotation, the reverse of the navigation block. With n = 24,
        // the second clone has its position at 30 and its rotation at 33.
        const int base = n + 6 * i;
        clone.Tsb += sliceOf(dx, base);
        clone.Rsb = rotateRight(clone.Rsb, sliceOf(dx, base + 3));
    }
    const int featureBase = n + 6 * mState.numSlidingWindowItems();
    for (int i = 0; i < mState.numFeatures(); ++i) {
        V3& feature = mState.getFeature(i);
        const V3 slice = sliceOf(dx, featureBase + 3 * i);
        // The checks before and after the addition tell a feature that was already bad from one
        // spoiled by this correction. They only log; the correction is still applied.
        if (!AR::Math::isGoodVector(feature))
            AR::Common::logError("AR::Math::isGoodVector(mState.getFeature(i))", __FILE__, __PRETTY_FUNCTION__,
                                 __LINE__);
        AR_ASSERT(AR::Math::isGoodVector(slice));
        feature += slice;
        if (!AR::Math::isGoodVector(feature))
            AR::Common::logError("AR::Math::isGoodVector(mState.getFeature(i))", __FILE__, __PRETTY_FUNCTION__,
                                 __LINE__);
        // The third component is a log depth or an inverse depth, not a distance, so negative
        // values are possible. A value outside the range is reported and kept.
        if (!(feature.getItem(2) > -20 && feature.getItem(2) < 300))
            AR::Common::logError("mState.getFeature(i)(2) > -20 && mState.getFeature(i)(2) < 300", __FILE__,
                                 __PRETTY_FUNCTION__, __LINE__);
    }
    // Comes last so that it works from the corrected calibration terms.
    updateCalibrationCache();
}

// Fills the state with its first features and gives each a covariance block. The new size counts
// the navigation block and these points only, so the window and the feature list are expected to
// be empty beforehand.
void StateManager::setInitialCamMeasurements(const Vec2FVector& points, const DepthEstimateVector& depths,
                                             const Vec2FVector& otherPoints, const M2x2Vector& covariances) {
    (void)otherPoints;
    AR_ASSERT(mParams);
    if (!mParams) return;
    const int numPoints = int(points.size());
    // All or nothing: a bootstrap that would not fit is refused whole.
    if (!mState.canGrow(0, numPoints)) return;
    // Checked before anything is added, because the last loop indexes one covariance per point.
    if (!(covariances.size() >= points.size())) {
        AR::Common::logError("covariances.size() >= points.size()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    // Depths are matched to points by index, so they are used only when the counts agree. A
    // non-empty list of another length is logged, and the points then start from the default
    // depth.
    const bool depthAvailable = depths.size() == points.size();
    if (!depths.empty() && !depthAvailable) {
        AR::Common::logError("depthAvailable || sparseDepthMap.size() == 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    const SFType bootstrap = SFType(mParams->Features.logDepthBootstrap);
    for (int i = 0; i < numPoints; ++i) {
        const V2& p = points[uint32_t(i)];
        SFType third = bootstrap;
        if (depthAvailable && depths[uint32_t(i)].depthEstValid()) third = depths[uint32_t(i)].getLogDepth();
        const V3 pointWithLogDepth(p.getItem(0), p.getItem(1), third);
        if (!AR::Math::isGoodVector(pointWithLogDepth))
            AR::Common::logError("isGoodVector(pointWithLogDepth)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        mState.addFeature(pointWithLogDepth);
    }

    Mnxn& P = mState.getCovariance();
    const int navSize = mState.getOffsets().navStateSize();
    const int newSize = navSize + 3 * numPoints;
    SFType variances[MAX_STATE_SIZE];
    // The navigation variances are read out before the matrix is set anew. With 15 navigation
    // entries and 20 points the size is 75, and the feature entries start at zero until the loop
    // below fills them.
    for (int i = 0; i < newSize; ++i) variances[i] = i < navSize ? P[size_t(i)][i] : 0.0f;
    mState.setErrorCovarMatrix(variances, newSize);

    const SFType depthVariance = mParams->Initialuncertainty.DepthFeat;
    for (int i = 0; i < numPoints; ++i) {
        const size_t f = size_t(navSize + 3 * i);
        const M2x2& cov = covariances[uint32_t(i)];
        P[f][f] = cov.getItem(0, 0);
        P[f][f + 1] = cov.getItem(0, 1);
        P[f + 1][f] = cov.getItem(1, 0);
        P[f + 1][f + 1] = cov.getItem(1, 1);
        SFType variance = depthVariance;
        if (depthAvailable && depths[uint32_t(i)].depthEstValid()) {
            // Must use the same test as the log depth above, so that a default depth gets the
            // default variance and an estimated one gets its own. A log standard deviation of 0.5
            // gives 0.25.
            const SFType logStd = depths[uint32_t(i)].getLogDepthStd();
            variance = logStd * logStd;
        }
        P[f + 2][f + 2] = variance;
    }
}

// Adds a feature whose depth is independent of its image position, so the cross terms stay zero.
// The depth must be positive, since it is divided by and may go through a logarithm.
void StateManager::appendNewFeature(const V3& point, SFType depthStd, const M2x2& measCov) {
    AR_ASSERT(mParams);
    if (!mParams || !mState.canGrow(0, 1)) return;
    const SFType z = point.getItem(2);
    // Carries the depth's standard deviation over to the stored parameter through its derivative.
    // For a depth of 4 and a deviation of 0.4, inverse depth gives 0.025 and log depth 0.1. The
    // sign is dropped because the value is squared.
    const SFType sigma = usesInverseDepth(z) ? depthStd / (z * z) : depthStd / z;
    M3x3 block(AR::Math::ZeroMatrix());
    for (size_t r = 0; r < 2; ++r) {
        for (size_t c = 0; c < 2; ++c) block.getItem(r, c) = measCov.getItem(r, c);
    }
    block.getItem(2, 2) = sigma * sigma;
    appendFeatureBlock(point, block);
}

// Takes a full covariance in which depth may be correlated with image position, so the sign of the
// derivative matters and is kept.
void StateManager::appendNewFeature(const V3& point, const M3x3& pointCov) {
    AR_ASSERT(mParams);
    if (!mParams || !mState.canGrow(0, 1)) return;
    const SFType z = point.getItem(2);
    // d(third parameter) / d(depth).
    const SFType scale[3] = {1.0f, 1.0f, usesInverseDepth(z) ? -1.0f / (z * z) : 1.0f / z};
    M3x3 block;
    for (size_t r = 0; r < 3; ++r) {
        // Multiplies by a diagonal Jacobian on both sides. At depth 2 with log depth the factor is
        // 0.5: cross terms are halved and a depth variance of 0.04 becomes 0.01. With inverse
        // depth the cross terms change sign.
        for (size_t c = 0; c < 3; ++c) block.getItem(r, c) = pointCov.getItem(r, c) * scale[r] * scale[c];
    }
    appendFeatureBlock(point, block);
}

// Decides between the two depth parameters, with the threshold itself counting as inverse depth.
// Value and variance must both follow this choice. It reads mParams unchecked, so callers test the
// pointer first.
bool StateManager::usesInverseDepth(SFType depth) const {
    return double(depth) >= mParams->robust.depthParamThreshold;
}

// Writes the covariance of one new feature behind the current last entry, then adds the feature.
// It does not check for room; both callers do so through canGrow.
void StateManager::appendFeatureBlock(const V3& point, const M3x3& block) {
    const SFType z = point.getItem(2);
    const SFType third = usesInverseDepth(z) ? 1.0f / z : std::log(z);
    Mnxn& P = mState.getCovariance();
    const size_t s = size_t(mState.getSize());
    for (size_t r = 0; r < s; ++r) {
        // Columns past the current size may hold leftovers of deleted entries, so they are
        // cleared. The new feature starts uncorrelated with everything before it.
        for (size_t k = 0; k < 3; ++k) P[r][s + k] = 0.0f;
    }
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 3; ++c) P[s + r][s + c] = block.getItem(r, c);
    }
    // Comes after the covariance writes, which use the size from before the feature was added.
    mState.addFeature(V3(point.getItem(0), point.getItem(1), third));
}

// Removes the features whose status is false and closes the gaps in the covariance, keeping the
// order of the rest. A status list of the wrong length is logged and changes nothing.
void StateManager::deleteFeatures(const InstateFeatBoolVector& featureStatus) {
    if (!(featureStatus.size() == uint32_t(mState.numFeatures()))) {
        AR::Common::logError("featureStatus.size()==(size_t)mState.numFeatures()", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
        return;
    }
    const int numFeatures = mState.numFeatures();
    // Runs from the back so that a deletion does not shift the indices still to be visited.
    for (int i = numFeatures - 1; i >= 0; --i) {
        if (!featureStatus[uint32_t(i)]) mState.deleteFeature(i);
    }
    int keep[MAX_INSTATE_FEAT];
    int numKept = 0;
    for (int i = 0; i < numFeatures; ++i) {
        // Slot j receives old feature keep[j]: statuses true, false, true, true give 0, 2, 3, so
        // feature 2 moves from base + 6 to base + 3.
        if (featureStatus[uint32_t(i)]) keep[numKept++] = i;
    }

    Mnxn& P = mState.getCovariance();
    const size_t base = size_t(mState.getOffsets().navStateSize() + 6 * mState.numSlidingWindowItems());
    // Sources never lie before their destinations, so ascending order reads
    // every source before it is overwritten.
    for (int j = 0; j < numKept; ++j) {
        const size_t from = base + 3 * size_t(keep[j]);
        const size_t to = base + 3 * size_t(j);
        if (from == to) continue;
        // Moves the terms between the features and the navigation and clone entries; the block
        // among the features follows separately.
        for (size_t r = 0; r < base; ++r) {
            for (size_t k = 0; k < 3; ++k) P[r][to + k] = P[r][from + k];
        }
    }
    for (int j = 0; j < numKept; ++j) {
        // Starting at k = j covers the diagonal blocks and those above them. Since keep ascends,
        // the source blocks lie in the upper triangle too.
        for (int k = j; k < numKept; ++k) {
            if (!(keep[k] >= keep[j]))
                AR::Common::logError("featIndexToKeep[j] >= featIndexToKeep[i]", __FILE__, __PRETTY_FUNCTION__,
                                     __LINE__);
            const size_t fromRow = base + 3 * size_t(keep[j]), fromCol = base + 3 * size_t(keep[k]);
            const size_t toRow = base + 3 * size_t(j), toCol = base + 3 * size_t(k);
            for (size_t a = 0; a < 3; ++a) {
                for (size_t b = 0; b < 3; ++b) P[toRow + a][toCol + b] = P[fromRow + a][fromCol + b];
            }
        }
    }
}

// A bad vector is logged but still stored, and the index is passed on without a check here.
void StateManager::setFeature(int i, const V3& f) {
    if (!AR::Math::isGoodVector(f))
        AR::Common::logError("AR::Math::isGoodVector(feature)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    mState.getFeature(i) = f;
}

// Checks the symmetry the caller relies on, then hands out the matrix itself, so changes made
// through the reference alter the filter's covariance directly.
Mnxn& StateManager::getFullErrorCovarMatrix(SymmetryRequired requirement) {
    mState.assertCovIsSymmetric(requirement);
    return mState.getCovariance();
}

// Returns a view, not a copy. A step of MAX_STATE_SIZE + 1 moves one row down and one column
// right: with rows of 4 entries it would visit offsets 0, 5, 10 and 15. The length is the state
// size at the time of the call, so take a new view after the state grows or shrinks.
AR::Math::Vector<SFType, -1, AR::Math::VectorSlice<MAX_STATE_SIZE + 1>, AR::Math::VectorReference>
StateManager::getErrorCovarDiagonal() {
    return AR::Math::Vector<SFType, -1, AR::Math::VectorSlice<MAX_STATE_SIZE + 1>, AR::Math::VectorReference>(
        &mState.getCovariance()[0][0], size_t(mState.getSize()));
}

// Drops the clones and the features without assigning new navigation values;
// resetStateAndCovariance is the full restart.
void StateManager::clearState() {
    mState.clearSlidingWindow();
    mState.clearInStateFeatures();
}

// Changes the velocity estimate only; its variance and correlations are left as they are.
void StateManager::setZeroVelocity() { mState.getNavStates().Vsb = V3(0.0f, 0.0f, 0.0f); }

}  // namespace VIO
