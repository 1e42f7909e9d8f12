/*
 * Estimates the depth of one point with an extended Kalman filter whose only uncertain quantity is
 * the inverse depth along a fixed ray in the anchor camera. setupFilter fixes the ray, the anchor
 * pose and the prior, and has to run before measurements arrive. Each measurement goes through a
 * prediction that widens the variance, then an update that compares the projected point with the
 * measured one. A refused update leaves inverse depth and variance as they were. The counters in
 * debugCounts are shared by all filters, hence atomic, and are printed when the program ends.
 */
#include "VIO/features/Point1DInformationFilter.h"

#include <cmath>
#include <cstdio>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

namespace VIO {

namespace {

// A condition number above this refuses the update.
const float kMaxEigenvalueRatio = 1e6f;
// Squared reprojection error (pixels^2) above which an accepted update is flagged.
const float kHighReprojectionErrorSq = 1000.0f;
// Depths (m) at or below this are never flagged.
const float kMinDepthForHighREFlag = 0.05f;

template <class MATRIX>
bool allFinite(const MATRIX& m, int rows, int cols) {
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            if (!std::isfinite(m.getItem(r, c))) return false;
        }
    }
    return true;
}

}  // namespace

Point1DInformationFilter::DebugInformationFilter Point1DInformationFilter::debugCounts;

Point1DInformationFilter::DebugInformationFilter::DebugInformationFilter()
    : numMeasurements(0), numRejectedForIllConditioned(0), numFlaggedForHighRE(0), numNegativeDepths(0) {}

Point1DInformationFilter::DebugInformationFilter::~DebugInformationFilter() {
    // Keeps programs that never ran the filter from printing a block of zeros.
    if (numMeasurements.load() < 1) return;
    std::printf("Point1DInformationFilter: numMeasurements %d\n", int(numMeasurements.load()));
    std::printf("Point1DInformationFilter: numRejectedForIllConditioned %d\n",
                int(numRejectedForIllConditioned.load()));
    std::printf("Point1DInformationFilter: numFlaggedForHighRE %d\n", int(numFlaggedForHighRE.load()));
    std::printf("Point1DInformationFilter: numNegativeDepths %d\n", int(numNegativeDepths.load()));
}

Point1DInformationFilter::Point1DInformationFilter()
    : maxDepthVarForHighREFlag(5.0f),
      minUpdatesForHighREFlag(6),
      inverseDepthCoordStateVec(0.0f, 0.0f, 0.0f),
      predictedStateVec(0.0f, 0.0f, 0.0f),
      stateVariance(0.0f),
      predictedStateVariance(0.0f),
      processNoise(0.0f),
      innovation(0.0f, 0.0f),
      measJacobian(0.0f, 0.0f),
      focalLength(0.0f),
      isSetup(false),
      numUpdates(0) {}

// Only the flag and the update count are cleared. The old ray, depth and variance remain until
// setupFilter overwrites them.
void Point1DInformationFilter::resetFilter() {
    isSetup = false;
    numUpdates = 0;
}

void Point1DInformationFilter::setupFilter(const SE3Pose& pose, const AR::Math::Vec2F& point,
                                           const FullCamera& camera, float initInverseDepth, float initVariance) {
    // A second call without resetFilter changes nothing, so a running estimate cannot be restarted
    // by accident.
    if (isSetup) return;
    anchorPose = pose;
    focalLength = camera.getIntrinsics().focalLength.getItem(0);
    AR_ASSERT((float)initInverseDepth > 0.0f);
    // The first two entries are the ray in normalised anchor coordinates and stay constant;
    // updates change only the third, the inverse depth.
    inverseDepthCoordStateVec = Vec3(point.getItem(0), point.getItem(1), initInverseDepth);
    stateVariance = initVariance;
    processNoise = 0.001f;
    isSetup = true;
}

void Point1DInformationFilter::predictionKalmanFilter() {
    predictedStateVec = inverseDepthCoordStateVec;
    // The point is taken as static, so the state is copied and only its variance grows. This keeps
    // the gain from dying out after many updates. The sum goes into a separate field, so the
    // growth is lost if the update is refused.
    predictedStateVariance = stateVariance + processNoise;
}

bool Point1DInformationFilter::filterNewMeasurements(const PointWithCov& meas, const SE3Pose& pose_w2c) {
    // Counted before any test, so refused measurements are included in the total.
    debugCounts.numMeasurements.fetch_add(1);
    predictionKalmanFilter();
    return updateFromMeasurements(meas, pose_w2c);
}

// Expresses the anchor ray in the current camera. q is the point's position multiplied by its
// inverse depth, which leaves the projection q0/q2, q1/q2 unchanged and stays finite for very
// distant points. t is the relative translation, and also the derivative of q with respect to rho.
void Point1DInformationFilter::relativePoint(const SE3Pose& pose_w2c, const Vec3& state, PREC t[3],
                                             PREC q[3]) const {
    // T_rel = T * anchor^-1: R_rel = R R_a^T, t_rel = t - R_rel t_a.
    const M3x3& R = pose_w2c.rotation();
    const M3x3& Ra = anchorPose.rotation();
    PREC Rrel[3][3];
    for (size_t i = 0; i < 3; ++i) {
        for (size_t j = 0; j < 3; ++j) {
            Rrel[i][j] = R.getItem(i, 0) * Ra.getItem(j, 0) + R.getItem(i, 1) * Ra.getItem(j, 1) +
                         R.getItem(i, 2) * Ra.getItem(j, 2);
        }
    }
    const V3& ta = anchorPose.translation();
    const PREC x = state.getItem(0), y = state.getItem(1), rho = state.getItem(2);
    for (size_t i = 0; i < 3; ++i) {
        t[i] = pose_w2c.translation().getItem(i) -
               (Rrel[i][0] * ta.getItem(0) + Rrel[i][1] * ta.getItem(1) + Rrel[i][2] * ta.getItem(2));
        q[i] = Rrel[i][0] * x + Rrel[i][1] * y + Rrel[i][2] + t[i] * rho;
    }
}

// updateKalmanFilter evaluates the same projection and derivative inline, so a change to the
// camera model has to be made there as well.
void Point1DInformationFilter::computeProjection(const SE3Pose& pose_w2c, const Vec3& state,
                                                 AR::Math::Vec2F& uv) const {
    PREC t[3], q[3];
    relativePoint(pose_w2c, state, t, q);
    uv = AR::Math::Vec2F(q[0] / q[2], q[1] / q[2]);
}

void Point1DInformationFilter::computeMeasurementJacobian(const SE3Pose& pose_w2c, const Vec3& state) {
    PREC t[3], q[3];
    relativePoint(pose_w2c, state, t, q);
    const PREC q2sq = q[2] * q[2];
    // Quotient rule on q0/q2 and q1/q2. Under pure rotation t is zero and so is the Jacobian: such
    // a view says nothing about depth.
    measJacobian = Matrix21(t[0] / q[2] - q[0] * t[2] / q2sq, t[1] / q[2] - q[1] * t[2] / q2sq);
}

bool Point1DInformationFilter::updateKalmanFilter(const Matrix21& z, const SE3Pose& pose_w2c, const Matrix22& R) {
    // Range tests pass NaN: a measurement or noise that is not finite would
    // leave a NaN inverse depth behind.
    if (!allFinite(z, 2, 1) || !allFinite(R, 2, 2)) {
        AR_LOG_INFO("Non-finite depth measurement (%f %f, noise %f %f %f %f) refused", double(z.getItem(0, 0)),
                    double(z.getItem(1, 0)), double(R.getItem(0, 0)), double(R.getItem(0, 1)), double(R.getItem(1, 0)),
                    double(R.getItem(1, 1)));
        return false;
    }
    PREC t[3], q[3];
    relativePoint(pose_w2c, predictedStateVec, t, q);
    const PREC h0 = q[0] / q[2], h1 = q[1] / q[2];
    const PREC q2sq = q[2] * q[2];
    const PREC H0 = t[0] / q[2] - q[0] * t[2] / q2sq;
    const PREC H1 = t[1] / q[2] - q[1] * t[2] / q2sq;
    measJacobian = Matrix21(H0, H1);

    const PREC P = predictedStateVariance;
    const PREC S00 = H0 * P * H0 + R.getItem(0, 0);
    const PREC S01 = H0 * P * H1 + R.getItem(0, 1);
    const PREC S10 = H1 * P * H0 + R.getItem(1, 0);
    const PREC S11 = H1 * P * H1 + R.getItem(1, 1);

    // Twice the eigenvalues of S; their ratio is its condition number.
    const PREC tr = S00 + S11;
    const PREC det = S00 * S11 - S01 * S10;
    // For two equal eigenvalues this is zero in theory, and rounding could push it just below,
    // where the square root would give NaN.
    const PREC d = std::fmax(tr * tr - 4.0f * det, 0.0f);
    const PREC eigenLow = tr - std::sqrt(d);
    const PREC eigenHigh = tr + std::sqrt(d);
    if (!(eigenLow > 0)) AR::Common::logError("eigenV( 0 )>0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    // The common factor of two cancels in the ratio. S = diag(4, 1) gives 2 and 8, hence 4. A NaN
    // makes this comparison false and travels on to the finiteness test further down.
    if (eigenHigh / eigenLow > kMaxEigenvalueRatio) {
        AR_LOG_INFO("System ill-conditioned: EVs %f %f", double(eigenLow), double(eigenHigh));
        debugCounts.numRejectedForIllConditioned.fetch_add(1);
        return false;
    }

    // P H^T S^-1 with the 2x2 inverse written out. For H = (-0.1, 0), P = 0.04 and noise 0.0001 on
    // the diagonal, S is diag(0.0005, 0.0001) and the gain is (-8, 0).
    const PREC K0 = P * (H0 * S11 - H1 * S10) / det;
    const PREC K1 = P * (H1 * S00 - H0 * S01) / det;
    const PREC r0 = z.getItem(0, 0) - h0;
    const PREC r1 = z.getItem(1, 0) - h1;
    // Stored before the remaining tests, so after a refusal it still describes the refused
    // measurement. updateFromMeasurements reads it only on success.
    innovation = Matrix21(r0, r1);

    if (!(inverseDepthCoordStateVec.getItem(2) > 0))
        AR::Common::logError("inverseDepthCoordStateVec(2)>0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    const PREC rhoBefore = predictedStateVec.getItem(2);
    // Continuing the numbers above, a residual of -0.01 moves an inverse depth of 0.5 to 0.58.
    const PREC rhoAfter = rhoBefore + K0 * r0 + K1 * r1;
    if (rhoAfter <= 0) {
        // A refused update leaves the inverse depth where it was.
        AR_LOG_INFO("Negative depth %f (previous %f)", double(1.0f / rhoAfter), double(1.0f / rhoBefore));
        debugCounts.numNegativeDepths.fetch_add(1);
        return false;
    }
    const PREC gain = 1.0f - K0 * H0 - K1 * H1;
    // Joseph form for diagonal noise: a sum of squares times variances, which rounding cannot turn
    // negative as the shorter P(1 - KH) can. The example gives 0.04 * 0.04 + 64 * 0.0001 = 0.008,
    // down from 0.04.
    const PREC variance = gain * gain * P + K0 * K0 * R.getItem(0, 0) + K1 * K1 * R.getItem(1, 1);
    // A pose or a prior that is not finite gives such a result: refused the same way.
    if (!std::isfinite(rhoAfter) || !std::isfinite(variance)) {
        AR_LOG_INFO("Non-finite depth update refused (inverse depth %f, variance %f)", double(rhoAfter),
                    double(variance));
        return false;
    }
    AR_LOG_VERBOSE("Depth %f (previous %f)", double(1.0f / rhoAfter), double(1.0f / rhoBefore));
    // State and variance are written together and only after every test has passed, so a refusal
    // never leaves a half-updated filter.
    inverseDepthCoordStateVec.getItem(2) = rhoAfter;
    stateVariance = variance;
    return true;
}

bool Point1DInformationFilter::updateFromMeasurements(const PointWithCov& meas, const SE3Pose& pose_w2c) {
    const Matrix21 z(meas.cam.getItem(0), meas.cam.getItem(1));
    if (!updateKalmanFilter(z, pose_w2c, meas.cov)) {
        AR_LOG_INFO("updateKalmanFilter (1D EKF) rejected bad measurement");
        return false;
    }
    const PREC r0 = innovation.getItem(0, 0), r1 = innovation.getItem(1, 0);
    // The residual dates from before the correction, so this measures how wrong the prediction
    // was. With a focal length of 250, a residual of 0.1 gives 625 and stays under the limit,
    // while 0.13 gives about 1056 and exceeds it.
    const PREC reprojErrorSqr = focalLength * focalLength * (r0 * r0 + r1 * r1);
    ++numUpdates;
    const PREC rho = inverseDepthCoordStateVec.getItem(2);
    const PREC depthVariance = stateVariance / (rho * rho * rho * rho);
    // Flagging only logs and counts; the update stands. With the default minimum of 6, the sixth
    // accepted update is the first that can be flagged, as the count has just been raised.
    if (reprojErrorSqr > kHighReprojectionErrorSq && int64_t(numUpdates) >= int64_t(minUpdatesForHighREFlag) &&
        depthVariance <= maxDepthVarForHighREFlag && 1.0f / rho > kMinDepthForHighREFlag) {
        AR_LOG_INFO("updateKalmanFilter flagged meas reprojErrorSqr=%f", double(reprojErrorSqr));
        debugCounts.numFlaggedForHighRE.fetch_add(1);
    }
    return true;
}

Point1DInformationFilter::Vec3 Point1DInformationFilter::getWorld3Dlocation() const {
    const PREC rho = inverseDepthCoordStateVec.getItem(2);
    AR_ASSERT(inverseDepthCoordStateVec.getItem(2) != 0.0f);
    const V3 pa(inverseDepthCoordStateVec.getItem(0) / rho, inverseDepthCoordStateVec.getItem(1) / rho, 1.0f / rho);
    const V3 d = pa - anchorPose.translation();
    const M3x3& Ra = anchorPose.rotation();
    // Inverts the anchor pose: pa is the point in the anchor camera, and the transposed rotation,
    // read down its columns, takes pa - t to world axes. A ray (0.1, 0) with inverse depth 0.5
    // gives pa = (0.2, 0, 2).
    return Vec3(Ra.getItem(0, 0) * d.getItem(0) + Ra.getItem(1, 0) * d.getItem(1) + Ra.getItem(2, 0) * d.getItem(2),
                Ra.getItem(0, 1) * d.getItem(0) + Ra.getItem(1, 1) * d.getItem(1) + Ra.getItem(2, 1) * d.getItem(2),
                Ra.getItem(0, 2) * d.getItem(0) + Ra.getItem(1, 2) * d.getItem(1) + Ra.getItem(2, 2) * d.getItem(2));
}

Point1DInformationFilter::PREC Point1DInformationFilter::getLatestDepthValue() const {
    if (!(inverseDepthCoordStateVec.getItem(2) > 0))
        AR::Common::logError("inverseDepthCoordStateVec(2)>0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    return 1.0f / inverseDepthCoordStateVec.getItem(2);
}

}  // namespace VIO
