// Gauss-Newton depth of an out-of-state feature over its batch, with the
// chi-square gate, and the conversions of a camera point to the spatial frame.
#include <cmath>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/Rotation.h"
#include "VIO/featuremanagers/OutStateFeatureManager.h"
#include "VIO/common/SensorFusionMath.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/filter/StateManager.h"
#include "VIO/common/VIOUtil.h"

namespace VIO {

namespace {

// 97 % quantiles of the chi-square distribution with 1 to 50 degrees of freedom.
const SFType kChiSquared97[50] = {
    4.709f,  7.013f,  8.947f,  10.712f, 12.375f, 13.968f, 15.509f, 17.010f, 18.480f, 19.922f, 21.342f, 22.742f, 24.125f,
    25.493f, 26.848f, 28.191f, 29.523f, 30.845f, 32.158f, 33.462f, 34.759f, 36.049f, 37.332f, 38.609f, 39.880f, 41.146f,
    42.407f, 43.662f, 44.913f, 46.160f, 47.402f, 48.641f, 49.876f, 51.107f, 52.335f, 53.560f, 54.781f, 56.000f, 57.215f,
    58.428f, 59.638f, 60.845f, 62.050f, 63.253f, 64.453f, 65.652f, 66.847f, 68.041f, 69.233f, 70.423f};

// An inverse depth below this, that is a depth beyond 100 or a negative one, makes the iteration
// start again. It also keeps 1/rho away from a division by zero.
const double kMinInverseDepth = 0.01;
// Limit for the length of the whole step in alpha, beta and rho together, not for rho alone.
const double kConvergedStep = 0.0001;
// A weight slightly below zero is taken as rounding; anything lower is treated as a failed fit.
const SFType kNegativeWeight = -1e-5f;
// Where the covariance factorisation failure is reported from.
const int kFactorisationFailureLine = 1251;

// d(alpha/rho, beta/rho, 1/rho) / d(alpha, beta, rho).
M3x3 pointJacobian(SFType alpha, SFType beta, SFType rho) {
    // The entries not set stay zero, since x does not depend on beta, y not on alpha, and z on rho
    // alone. For alpha 0.5, beta 0 and rho 0.5 the point is (1, 0, 2), and the rho column becomes
    // (-2, 0, -4).
    M3x3 Jp(AR::Math::ZeroMatrix());
    Jp.getItem(0, 0) = 1.0f / rho;
    Jp.getItem(0, 2) = -alpha / (rho * rho);
    Jp.getItem(1, 1) = 1.0f / rho;
    Jp.getItem(1, 2) = -beta / (rho * rho);
    Jp.getItem(2, 2) = -1.0f / (rho * rho);
    return Jp;
}

// The inverse through the cofactors and 1/determinant.
M3x3 inverse3x3(const M3x3& A) {
    // C is filled with the cofactors already transposed, so dividing it by the determinant gives
    // the inverse directly.
    const auto a = [&A](size_t r, size_t c) { return A.getItem(r, c); };
    M3x3 C;
    C.getItem(0, 0) = a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1);
    C.getItem(0, 1) = a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2);
    C.getItem(0, 2) = a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1);
    C.getItem(1, 0) = a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2);
    C.getItem(1, 1) = a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0);
    C.getItem(1, 2) = a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2);
    C.getItem(2, 0) = a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0);
    C.getItem(2, 1) = a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1);
    C.getItem(2, 2) = a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0);
    // The first row of A times the first column of C is the determinant, which reuses the
    // cofactors. It is not tested for zero here; computeGNDepth2() gets this far only after the
    // same matrix was factorised in its last iteration.
    const SFType det = a(0, 0) * C.getItem(0, 0) + a(0, 1) * C.getItem(1, 0) + a(0, 2) * C.getItem(2, 0);
    return C * (1.0f / det);
}

// (alpha, beta) of the anchor measurement, carried into the reference camera
// when it was made by another camera; rho stays.
void startValues(const V2& last, const FullCamera& camera, bool transfer, SFType rho, SFType& alpha, SFType& beta) {
    alpha = last.getItem(0);
    beta = last.getItem(1);
    if (!transfer) return;
    // The ray alone cannot be moved to another camera, so the point at depth 1/rho is moved and
    // divided by its new z. With rho 0.5, the measurement (0.1, 0) stands for the point (0.2, 0,
    // 2). As rho stays the old one, the result is a start value that the iteration refines.
    const V3 q = camera.transformToReferenceCamera(V3(alpha / rho, beta / rho, 1.0f / rho));
    alpha = q.getItem(0) / q.getItem(2);
    beta = q.getItem(1) / q.getItem(2);
}

}  // namespace

bool OutStateFeatureManager::acceptGNFit(SFType weight, SFType cutoff, SFType depthStd, SFType rho,
                                         const SensorFusionParameters& params) {
    // A weight that is not a number says nothing about the fit.
    if (!std::isfinite(weight)) return false;
    // Three separate reasons refuse a fit: an uncertain depth, a depth beyond the maximum, or a
    // weight above the cutoff. With a maximum depth of 50, rho has to be at least 0.02.
    return !(depthStd > params.gn.maxDepthStd || rho < 1.0f / params.gn.maxDepth || weight > cutoff);
}

SFType lookupFromChiSquaredCutoff(size_t dof) {
    if (dof == 0) AR::Common::logError("(totalDOFs - 3) > 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    // Zero is reported above but still handled as 1, and large values share the last table entry,
    // so the index stays inside the table.
    size_t index = dof < 1 ? 1 : dof;
    if (index > 49) index = 49;
    return kChiSquared97[index];
}

unsigned OutStateFeatureManager::computeDOFs(unsigned numCamerasForUpdate, const FeatMeasCovarPerCamera& covariances,
                                             const NumConstraintsVector& numConstraints) const {
    if (numConstraints.empty()) {
        AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return 0;
    }
    // A measurement of camera 0 counts for two degrees of freedom, one of a further camera for
    // one, and missing ones there for none. Four in camera 0 and three present in camera 1 give 2
    // * 4 + 3 = 11.
    unsigned dof = 2 * numConstraints[0];
    for (uint32_t c = 1; c < numCamerasForUpdate && c < numConstraints.size() && c < covariances.size(); ++c) {
        for (uint32_t i = 0; i < numConstraints[c] && i < covariances[c].size(); ++i) {
            if (!isMissingMeasurement(covariances[c][i])) ++dof;
        }
    }
    return dof;
}

// Returns an inverse depth, not a depth: the start value for the fit, taken from the z of a known
// point as seen from the given slot.
SFType OutStateFeatureManager::computeInitialDepthForOutOfStateFeature(int slot, const V3& point) const {
    const SensorFusionParameters& p = *mParameters;
    // Without this setting the point and the slot are ignored and the configured constant is used.
    if (!p.gn.initializeFrom1DEKF) return p.gn.initInvDepth;
    const State& state = mStateManager.getState();
    if (!(slot >= 0 && slot < state.numSlidingWindowItems())) {
        AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return 2.0f * p.gn.initInvDepth;
    }
    const SlidingWindowItem& item = state.getSlidingWindowItem(slot);
    const State::NavigationStates& nav = state.getNavStates();
    // Goes from the spatial frame to the body at that slot and on to the camera. Rotations are
    // inverted by transposing them, and the translation is taken off before each rotation.
    const V3 inCamera = nav.Ombc.T() * (item.Rsb.T() * (point - item.Tsb) - nav.Tbc);
    const SFType z = inCamera.getItem(2);
    // A point on or behind the camera plane has no usable inverse depth, so twice the configured
    // value stands in. A point at z = 4 gives 0.25.
    return z > 0.0f ? 1.0f / z : 2.0f * p.gn.initInvDepth;
}

V3 OutStateFeatureManager::computeOutOfStateFeatureTsf(const V3& p) const {
    const State::NavigationStates& nav = mStateManager.getState().getNavStates();
    // Applies the camera-to-body transform first, then body-to-spatial, both from the current
    // navigation state rather than from a sliding window slot.
    return nav.Rsb * (nav.Ombc * p + nav.Tbc) + nav.Tsb;
}

// First-order propagation of the covariance through computeOutOfStateFeatureTsf(): the sum of J[a]
// * block * J[b]^T over the pairs of inputs, cross terms included. A change to that transform has
// to be matched by the Jacobians here.
M3x3 OutStateFeatureManager::computeOutOfStateFeatureTsfCovar(const V3& p, const M3x3& cov) const {
    const State& state = mStateManager.getState();
    state.assertCovIsSymmetric(SYMMETRY_FULL);
    const State::NavigationStates& nav = state.getNavStates();
    const Mnxn& P = state.getCovariance();
    const V3 pb = nav.Ombc * p + nav.Tbc;
    const M3x3 Rsc = nav.Rsb * nav.Ombc;
    const bool withExtrinsics = mParameters->Autocal.estimateOmbc || mParameters->Autocal.estimateTbc;

    // Column blocks of J with the state index of each (-1: the given camera-frame covariance).
    M3x3 J[5];
    int index[5];
    // The position Tsb is added unchanged, so its Jacobian is the identity.
    J[0] = AR::Math::IdentityMatrix(3);
    index[0] = 9;
    // The rotation error is applied on the body side: Rsb * exp(w) * pb is about Rsb * pb - Rsb *
    // skew(pb) * w, which gives the minus sign.
    J[1] = (nav.Rsb * skew(pb)) * -1.0f;
    index[1] = 3;
    // The Jacobian for the camera point itself, the one input whose covariance comes from the
    // caller and not from the filter.
    J[2] = Rsc;
    index[2] = -1;
    int count = 3;
    if (withExtrinsics) {
        const EKFOffsets& o = state.getOffsets();
        J[3] = nav.Rsb;
        // The value -2 marks a block that is not part of the state. It matches neither branch
        // below, so its terms stay zero and the loop needs no special case.
        index[3] = o.idxTbc != -1 ? EKFOffsets::checkAndReturn(o.idxTbc) : -2;
        J[4] = (Rsc * skew(p)) * -1.0f;
        index[4] = o.idxOmbc != -1 ? EKFOffsets::checkAndReturn(o.idxOmbc) : -2;
        count = 5;
    }
    M3x3 out(AR::Math::ZeroMatrix());
    for (int a = 0; a < count; ++a) {
        for (int b = 0; b < count; ++b) {
            M3x3 block(AR::Math::ZeroMatrix());
            // The caller's covariance is paired only with itself. Pairs of the camera point and a
            // state block stay zero, so the point is treated as uncorrelated with the state.
            if (index[a] == -1 && index[b] == -1) {
                block = cov;
            } else if (index[a] >= 0 && index[b] >= 0) {
                for (size_t r = 0; r < 3; ++r) {
                    for (size_t c = 0; c < 3; ++c) block.getItem(r, c) = P[size_t(index[a]) + r][size_t(index[b]) + c];
                }
            }
            out += M3x3(J[a] * block * J[b].T());
        }
    }
    return out;
}

// Fits alpha, beta and rho in the reference camera at the anchor slot. taucNf receives these three
// values, while cov is the covariance of the Cartesian point, not of them. Both taucNf and weight
// can already be written when the result is false, cov only once the final gate is reached, so a
// caller has to check the result first.
bool OutStateFeatureManager::computeGNDepth2(const CameraMeasurementsVector& cameraMeasurements,
                                             const ValidMeasurementIndexVector& validMeasurementIndex, V3& taucNf,
                                             M3x3& cov, SFType& weight, SFType startInvDepth, SFType restartInvDepth,
                                             const FeatMeasCovarPerCamera& undistortedFeatMeasCov,
                                             const CameraView& cameras, int firstSlot) const {
    const uint32_t numCamerasForUpdate = cameras.size();
    AR_ASSERT(numCamerasForUpdate > 0);
    AR_ASSERT(cameraMeasurements.size() == numCamerasForUpdate);
    AR_ASSERT(undistortedFeatMeasCov.size() == numCamerasForUpdate);
    NumConstraintsVector numConstraints;
    uint32_t N = 0;
    int lastMeasIdx = -1;
    uint32_t lastCam = 0;
    for (uint32_t c = 0; c < numCamerasForUpdate; ++c) {
        const uint32_t count = c < cameraMeasurements.size() ? cameraMeasurements[c].size() : 0u;
        numConstraints.push_back(count);
        const bool listed = c < validMeasurementIndex.size();
        // Measurements, covariances and slot indices are parallel lists per camera; a difference
        // in length would pair a measurement with the wrong slot or noise.
        if (!(c < undistortedFeatMeasCov.size() && undistortedFeatMeasCov[c].size() == count)) {
            AR::Common::logError("undistortedFeatMeasCov[cameraIndex].size() == numConstraints[cameraIndex]", __FILE__,
                                 __PRETTY_FUNCTION__, __LINE__);
            return false;
        }
        if (!(listed && int(count) == int(validMeasurementIndex[c].size()))) {
            AR::Common::logError("(int)numConstraints[cameraIndex] == (int)validMeasurementIndex[cameraIndex].size()",
                                 __FILE__, __PRETTY_FUNCTION__, __LINE__);
            return false;
        }
        N += count;
        // Finds the newest measurement, which becomes the anchor. Taking back() relies on the
        // indices of a camera being in ascending order. On a tie the lower camera wins: if cameras
        // 0 and 1 both end at 7, camera 0 is the anchor and its measurement needs no transfer.
        if (count > 0 && validMeasurementIndex[c].back() > lastMeasIdx) {
            lastMeasIdx = validMeasurementIndex[c].back();
            lastCam = c;
        }
    }
    if (lastMeasIdx == -1) {
        AR::Common::logError("lastMeasIdx != -1", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    const State& state = mStateManager.getState();
    const int numSlots = state.numSlidingWindowItems();
    // The measurement indices count from firstSlot: with firstSlot 2 and a last index of 5, the
    // anchor is slot 7.
    const int anchorSlot = firstSlot + lastMeasIdx;
    if (!(firstSlot >= 0 && anchorSlot < numSlots)) {
        AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }

    // The workspace is a member that this const method writes to, so two calls on the same manager
    // must not overlap.
    GNWorkspace& ws = mGNWorkspace;
    // One system per number of measurements N, sized for 2N residuals, since a measurement has two
    // coordinates and there are three unknowns.
    GNSystem& sys = ws.systems.at(N);
    sys.residual.resize(2 * N);
    sys.H.resize(2 * N, 3);
    sys.S.resize(2 * N, 2 * N);
    ws.relativePoses.resize(N);
    ws.information.resize(N);
    ws.covariances.resize(N);
    ws.measurements.resize(N);

    // Reference camera at the anchor slot -> camera c at the measurement's slot.
    const State::NavigationStates& nav = state.getNavStates();
    // The products and inverses of poses below are rigid transforms only if the rotations are
    // orthonormal, so they are corrected before use.
    const M3x3 Rbc = AR::Math::reorthonormalised(nav.Ombc);
    const SlidingWindowItem& anchor = state.getSlidingWindowItem(anchorSlot);
    const M3x3 RsbN = AR::Math::reorthonormalised(anchor.Rsb);
    const SE3Pose anchorToWorld(M3x3(RsbN * Rbc), V3(anchor.Tsb + RsbN * nav.Tbc));
    // Runs on across the cameras, so the flat arrays hold the measurements camera after camera.
    // The loops over k below depend on this same order.
    uint32_t m = 0;
    for (uint32_t c = 0; c < numCamerasForUpdate; ++c) {
        const SE3Pose& c2l = cameras[c].getCamReferenceToLocal();
        if (AR::Common::Logger::getInstance().getLevel() > 4) {
            LOG_STRING(AR::Common::String("c2l.rotation().matrix() = ") + matToString(M3x3(c2l.rotation())), 5);
            LOG_STRING(AR::Common::String("c2l.translation() = ") + vecToString(c2l.translation()), 5);
        }
        for (uint32_t j = 0; j < numConstraints[c]; ++j, ++m) {
            const int slot = firstSlot + validMeasurementIndex[c][j];
            if (!(slot >= 0 && slot < numSlots)) {
                AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
                return false;
            }
            const SlidingWindowItem& item = state.getSlidingWindowItem(slot);
            const M3x3 Rsb = AR::Math::reorthonormalised(item.Rsb);
            const SE3Pose camToWorld(AR::Math::reorthonormalised(M3x3(Rsb * Rbc)), V3(item.Tsb + Rsb * nav.Tbc));
            // Read from right to left: anchor camera to world, world to the reference camera at
            // the measurement's slot, then to camera c. The poses do not depend on the unknowns,
            // so they are computed once before the iteration.
            ws.relativePoses[m] = c2l * camToWorld.inverse() * anchorToWorld;
            ws.measurements[m] = cameraMeasurements[c][j];
            const M2x2& s = undistortedFeatMeasCov[c][j];
            ws.covariances[m] = s;
            if (s.getItem(0, 0) == 0.0f) {
                AR::Common::logError("undistortedFeatMeasCov[cameraIndex][i](0, 0) != 0", __FILE__, __PRETTY_FUNCTION__,
                                     __LINE__);
            }
            if (s.getItem(1, 1) == 0.0f) {
                AR::Common::logError("undistortedFeatMeasCov[cameraIndex][i](1, 1) != 0", __FILE__, __PRETTY_FUNCTION__,
                                     __LINE__);
            }
            // Closed-form inverse of the 2x2 covariance. For variances 0.01 and 0.04 without
            // correlation, inv is 2500 and the information is 100 and 25, so the more exact
            // coordinate weighs more.
            const SFType inv = 1.0f / (s.getItem(0, 0) * s.getItem(1, 1) - s.getItem(0, 1) * s.getItem(1, 0));
            ws.information[m] =
                M2x2(s.getItem(1, 1) * inv, -s.getItem(0, 1) * inv, -s.getItem(1, 0) * inv, s.getItem(0, 0) * inv);
        }
    }

    const V2 lastMeasurement = cameraMeasurements[lastCam].back();
    const M2x2 lastCov = undistortedFeatMeasCov[lastCam].back();
    SFType alpha, beta;
    SFType rho = startInvDepth;
    // The unknowns belong to the reference camera, so an anchor measured by another camera is
    // carried over first.
    startValues(lastMeasurement, cameras[lastCam], lastCam != 0, rho, alpha, beta);
    SFType restart = restartInvDepth;

    bool converged = false;
    M3x3 A(AR::Math::ZeroMatrix());
    for (int iteration = 0; iteration < MAX_GN_ITERATIONS; ++iteration) {
        const V3 p(alpha / rho, beta / rho, 1.0f / rho);
        const M3x3 Jp = pointJacobian(alpha, beta, rho);
        // A and b are summed afresh in each pass. The residual and H are overwritten too, so after
        // the loop they belong to the values before the last step.
        A = AR::Math::ZeroMatrix();
        V3 b(0.0f, 0.0f, 0.0f);
        for (uint32_t k = 0; k < N; ++k) {
            const SE3Pose& T = ws.relativePoses[k];
            const V3 q = T * p;
            const SFType iz = 1.0f / q.getItem(2);
            const SFType u = q.getItem(0) * iz, v = q.getItem(1) * iz;
            const V2 r(ws.measurements[k].getItem(0) - u, ws.measurements[k].getItem(1) - v);
            sys.residual.getItem(2 * k) = r.getItem(0);
            sys.residual.getItem(2 * k + 1) = r.getItem(1);
            // Derivative of (x/z, y/z) by the camera point. The z column is -x/z^2, written as -u
            // * iz to reuse the projected value.
            AR::Math::Matrix<SFType, 2, 3> proj(AR::Math::ZeroMatrix());
            proj.getItem(0, 0) = iz;
            proj.getItem(0, 2) = -u * iz;
            proj.getItem(1, 1) = iz;
            proj.getItem(1, 2) = -v * iz;
            // Chain rule from right to left: the unknowns to the anchor point, the rotation into
            // this camera, then the projection. The translation drops out of the derivative.
            const AR::Math::Matrix<SFType, 2, 3> J = proj * M3x3(T.rotation()) * Jp;
            for (size_t c = 0; c < 3; ++c) {
                sys.H.getItem(2 * k, c) = J.getItem(0, c);
                sys.H.getItem(2 * k + 1, c) = J.getItem(1, c);
            }
            const AR::Math::Matrix<SFType, 3, 2> JtW = J.T() * ws.information[k];
            A += M3x3(JtW * J);
            b += V3(JtW * r);
        }
        AR::Math::LDL<SFType, 3> normal;
        V3 delta(0.0f, 0.0f, 0.0f);
        // If the factorisation fails, the unknowns stay as they are and delta stays zero. The
        // convergence test checks this flag too, or a zero step would pass for a finished fit.
        const bool solved = normal.compute(A, 0.0f);
        if (solved) {
            normal.solve(b, delta);
            alpha += delta.getItem(0);
            beta += delta.getItem(1);
            rho += delta.getItem(2);
        }
        // The fit ran off to a far or negative depth and starts over. alpha and beta are set again
        // as well, because a transferred measurement depends on rho. A restart uses up one
        // iteration and skips the convergence test.
        if (double(rho) < kMinInverseDepth) {
            rho = restart;
            startValues(lastMeasurement, cameras[lastCam], lastCam != 0, rho, alpha, beta);
            // A further restart begins closer to the camera: after 0.5 comes 0.6, a depth of about
            // 1.67 instead of 2.
            restart += 0.1f;
            continue;
        }
        if (solved && double(AR::Math::length(delta)) < kConvergedStep) {
            converged = true;
            break;
        }
    }
    taucNf = V3(alpha, beta, rho);

    // S = H P0 H^T plus the measurement covariances on its diagonal blocks.
    const size_t D = 2 * N;
    // Prior covariance of (alpha, beta, rho): the anchor measurement's own for the first two, and
    // a variance of 1 for rho, uncorrelated with them.
    const SFType P0[3][3] = {{lastCov.getItem(0, 0), lastCov.getItem(0, 1), 0.0f},
                             {lastCov.getItem(1, 0), lastCov.getItem(1, 1), 0.0f},
                             {0.0f, 0.0f, 1.0f}};
    // Row-major owners: rows are read and written through their first element.
    const SFType* H = &sys.H.getItem(0, 0);
    SFType* S = &sys.S.getItem(0, 0);
    for (size_t r = 0; r < D; ++r) {
        const SFType* hr = H + 3 * r;
        SFType hp[3];
        // Row r of H times P0 is computed once and then multiplied with the rows of H, which
        // avoids forming the whole product H * P0.
        for (size_t c = 0; c < 3; ++c) hp[c] = hr[0] * P0[0][c] + hr[1] * P0[1][c] + hr[2] * P0[2][c];
        SFType* row = S + D * r;
        for (size_t c = 0; c < D; ++c) {
            const SFType* hc = H + 3 * c;
            row[c] = hp[0] * hc[0] + hp[1] * hc[1] + hp[2] * hc[2];
        }
    }
    // Noise is added to the 2x2 blocks on the diagonal only, so different measurements count as
    // independent of each other.
    for (uint32_t k = 0; k < N; ++k) {
        for (size_t a = 0; a < 2; ++a) {
            for (size_t b = 0; b < 2; ++b) sys.S.getItem(2 * k + a, 2 * k + b) += ws.covariances[k].getItem(a, b);
        }
    }
    // On this failure taucNf is already set, but weight and cov are left as the caller passed
    // them.
    if (!sys.ldl.compute(sys.S, 0.0f)) {
        AR_LOG_WARNING("%s:%d, compute status = false", "computeGNDepth2", kFactorisationFailureLine);
        return false;
    }
    // Residuals are weighed by the inverse of S, so the same error counts for less where the
    // prediction or the measurement is uncertain.
    weight = sys.ldl.inverse_distance(sys.residual);
    // Clearly negative values point to a matrix S that is not positive definite, so the residual
    // and S are logged before giving up.
    if (weight < kNegativeWeight) {
        AR_LOG_ERROR("Negative reprojection error (%f) in GN", double(weight));
        LOG_STRING(AR::Common::String("Innovation=") + vecToString(sys.residual), 1);
        AR::Common::String text("S1=");
        for (size_t r = 0; r < D; ++r) {
            text.append("(");
            for (size_t c = 0; c < D; ++c) {
                if (c > 0) text.append(", ");
                text.append(toARString(double(sys.S.getItem(r, c))));
            }
            text.append(")\n");
        }
        LOG_STRING(text, 1);
        AR::Common::logError("weight > -1e-5f", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    // A weight that is not a number passes the test above, as comparisons with it are false, and
    // is reported here. acceptGNFit() then refuses it.
    if (!(weight > kNegativeWeight)) AR::Common::logError("weight > -1e-5f", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    // Tested this late so that the weight is still computed and handed back for a fit that ran out
    // of iterations.
    if (!converged) return false;

    const SensorFusionParameters& params = *mParameters;
    // A positive setting replaces the chi-square table; zero or less means that the cutoff follows
    // from the number of measurements.
    SFType cutoff = params.Features.selectionThreshold;
    if (!(cutoff > 0.0f)) {
        const unsigned dof = computeDOFs(numCamerasForUpdate, undistortedFeatMeasCov, numConstraints);
        // Three parameters are fitted: fewer degrees of freedom leave nothing to test.
        if (dof < 3) {
            if (AR::Common::Logger::getInstance().getLevel() > 4) {
                AR_LOG_VERBOSE("Feature refused: %u degrees of freedom", dof);
            }
            return false;
        }
        // The three fitted values are taken off: four measurements in camera 0 give 8 degrees of
        // freedom, so the lookup is made with 5.
        cutoff = lookupFromChiSquaredCutoff(dof - 3);
    }

    // Evaluated again at the final values, because the Jacobian inside the loop belonged to those
    // before the last step.
    const M3x3 Jp = pointJacobian(alpha, beta, rho);
    // The inverse of A is the covariance of (alpha, beta, rho), and Jp carries it over to the
    // point. Element (2, 2) is the variance of the depth: with rho 0.5 and a deviation of 0.01 in
    // rho, the depth deviates by 0.01 / 0.25 = 0.04.
    cov = Jp * inverse3x3(A) * Jp.T();
    const bool accepted = acceptGNFit(weight, cutoff, std::sqrt(cov.getItem(2, 2)), rho, params);
    if (AR::Common::Logger::getInstance().getLevel() > 4) {
        AR_LOG_VERBOSE("Feature selected %d depth %f weight %f prior %f", accepted ? 1 : 0, double(1.0f / rho),
                       double(weight), double(1.0f / startInvDepth));
    }
    return accepted;
}

}  // namespace VIO
