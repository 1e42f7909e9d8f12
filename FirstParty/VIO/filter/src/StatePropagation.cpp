// Propagation of the navigation states over one IMU interval and the matching
// transition matrix; the IMU error model is applied identically in both.
#include <cmath>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/Rotation.h"
#include "AR/Math/VectorFunctions.h"
#include "VIO/common/SensorFusionMath.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/filter/StateManager.h"

namespace VIO {

namespace {

M3x3 expRotation(const V3& phi) { return SO3Pose::exp(phi); }

void setBlock(NavTransitionMatrix& F, int row, int col, const M3x3& block) {
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 3; ++c) F.getItem(size_t(row) + r, size_t(col) + c) = block.getItem(r, c);
    }
}

// Columns j: the derivative of T^-1*d with respect to scale j, where T is the
// triangular calibration matrix (diagonal 1 + scale, off-diagonal o). Evaluated
// in double and rounded.
M3x3 scaleDerivative(const V3& dIn, const V3& scale, const V3& o) {
    const double d0 = dIn.getItem(0), d1 = dIn.getItem(1), d2 = dIn.getItem(2);
    const double k0 = 1.0 + double(scale.getItem(0));
    const double k1 = 1.0 + double(scale.getItem(1));
    const double k2 = 1.0 + double(scale.getItem(2));
    const double o0 = o.getItem(0), o1 = o.getItem(1), o2 = o.getItem(2);
    const double u0 = d0 / k0 - o0 * d1 / (k0 * k1) + (o0 * o2 - o1 * k1) * d2 / (k0 * k1 * k2);
    const double c0r0 = -u0 / k0;
    const double c1r0 = o0 * d1 / (k0 * k1 * k1) - o0 * o2 * d2 / (k0 * k1 * k1 * k2);
    const double c1r1 = -d1 / (k1 * k1) + o2 * d2 / (k1 * k1 * k2);
    const double c2r0 = -(o0 * o2 - o1 * k1) * d2 / (k0 * k1 * k2 * k2);
    const double c2r1 = o2 * d2 / (k1 * k2 * k2);
    const double c2r2 = -d2 / (k2 * k2);
    return M3x3(SFType(c0r0), SFType(c1r0), SFType(c2r0),  //
                0.0f, SFType(c1r1), SFType(c2r1),          //
                0.0f, 0.0f, SFType(c2r2));
}

// Columns j: the derivative of T^-1*d with respect to non-orthogonality j.
M3x3 nonOrthogonalityDerivative(const V3& d, const V3& scale, const V3& o) {
    const SFType d1 = d.getItem(1), d2 = d.getItem(2);
    const SFType k0 = 1.0f + scale.getItem(0);
    const SFType k1 = 1.0f + scale.getItem(1);
    const SFType k2 = 1.0f + scale.getItem(2);
    const SFType o0 = o.getItem(0), o2 = o.getItem(2);
    return M3x3(-d1 / (k0 * k1) + o2 * d2 / (k0 * k1 * k2), -d2 / (k0 * k2), o0 * d2 / (k0 * k1 * k2),  //
                0.0f, 0.0f, -d2 / (k1 * k2),                                                          //
                0.0f, 0.0f, 0.0f);
}

}  // namespace

void StateManager::rungeKutta(SFType dt, const V3& accel, const V3& gyro) {
    if (!(dt > 0.0f)) return;
    State::NavigationStates& s = mState.getNavStates();
    s.validate();
    const V3 omega = s.Ombg * (s.TgInv * (gyro - s.wBias));
    const M3x3 Rhalf = expRotation(omega * (dt * 0.5f));
    const M3x3 R1 = expRotation(omega * dt);
    const V3 f = s.TaInv * (accel - s.aBias);
    // All three stages with the orientation at the start of the interval.
    const V3 k1 = s.Rsb * f + s.Gravity;
    const V3 k2 = (s.Rsb * Rhalf) * f + s.Gravity;
    const V3 k4 = (s.Rsb * R1) * f + s.Gravity;
    const V3 v0 = s.Vsb;
    s.Tsb = s.Tsb + v0 * dt + (k1 * 0.16666667f + k2 * 0.33333334f) * (dt * dt);
    s.Vsb = v0 + (k1 * 0.16666667f + k2 * 0.6666667f + k4 * 0.16666667f) * dt;
    s.Rsb = s.Rsb * R1;
    // A product of single-precision rotations drifts off orthonormal by some 1e-7
    // a step; updates correct it, but on the IMU alone nothing would, and after
    // seconds the state check fails. A step back once the drift is measurable
    // leaves every ordinary run as it was.
    if (AR::Math::orthonormalityDrift(s.Rsb) > 1e-5f) AR::Math::enforceRotation(s.Rsb);
    s.validate();
}

void StateManager::computeStateTransitionMatrix(SFType dt, const M3x3& R, const V3& accel, const V3& gyro,
                                                NavTransitionMatrix& F) const {
    AR_ASSERT(mParams);
    if (!mParams) return;
    const State::NavigationStates& s = mState.getNavStates();
    const EKFOffsets& o = mState.getOffsets();
    const SensorFusionParameters::AutoCalParams& cal = mParams->Autocal;

    const V3 dGyro = gyro - s.wBias;
    const V3 u = s.TgInv * dGyro;
    const V3 omega = s.Ombg * u;
    const V3 dAccel = accel - s.aBias;
    const V3 f = s.TaInv * dAccel;
    const M3x3 I(AR::Math::IdentityMatrix(3));

    setBlock(F, 3, 0, (s.Ombg * s.TgInv) * (-dt));
    setBlock(F, 3, 3, M3x3(expRotation(omega * dt).T()));
    setBlock(F, 9, 12, I * dt);
    setBlock(F, 12, 3, (R * skew(f)) * (-dt));
    setBlock(F, 12, 6, (R * s.TaInv) * (-dt));
    if (cal.estimateGravity) setBlock(F, 12, EKFOffsets::checkAndReturn(o.idxGravity), I * dt);
    if (cal.estimateKg)
        setBlock(F, 3, EKFOffsets::checkAndReturn(o.idxKg), (s.Ombg * scaleDerivative(dGyro, s.Kg, s.Ng)) * dt);
    if (cal.estimateNg)
        setBlock(F, 3, EKFOffsets::checkAndReturn(o.idxNg),
                 (s.Ombg * nonOrthogonalityDerivative(dGyro, s.Kg, s.Ng)) * dt);
    if (cal.estimateOmbg) setBlock(F, 3, EKFOffsets::checkAndReturn(o.idxOmbg), (s.Ombg * skew(u)) * (-dt));
    if (cal.estimateKa)
        setBlock(F, 12, EKFOffsets::checkAndReturn(o.idxKa), (R * scaleDerivative(dAccel, s.Ka, s.Na)) * dt);
    if (cal.estimateNa)
        setBlock(F, 12, EKFOffsets::checkAndReturn(o.idxNa),
                 (R * nonOrthogonalityDerivative(dAccel, s.Ka, s.Na)) * dt);
}

AR::Math::Vec3D StateManager::computeAngularVelocity(const V3& gyro) const {
    const State::NavigationStates& s = mState.getNavStates();
    const V3 omega = s.Ombg * (s.TgInv * (gyro - s.wBias));
    return AR::Math::Vec3D(omega.getItem(0), omega.getItem(1), omega.getItem(2));
}

void StateManager::updateCalibrationCache() {
    AR_ASSERT(mParams);
    if (!mParams) return;
    State::NavigationStates& s = mState.getNavStates();
    const SensorFusionParameters::AutoCalParams& cal = mParams->Autocal;
    // A cache whose blocks are not estimated keeps the configured calibration.
    if (cal.estimateKa || cal.estimateNa) s.TaInv = State::NavigationStates::invertCalibration(s.Ka, s.Na);
    if (cal.estimateKg || cal.estimateNg) s.TgInv = State::NavigationStates::invertCalibration(s.Kg, s.Ng);
}

SFType StateManager::covDampingFactor() const {
    if (!mParams) return 1.0f;
    const SFType threshold = mParams->EKF.dampUpdateBelowSpeed;
    if (!(threshold > 0.0f)) return 1.0f;
    const SFType speed = AR::Math::norm(mState.getNavStates().Vsb);
    if (!(threshold > speed)) return 1.0f;
    const SFType factor = 1.0f + (threshold - speed) * (mParams->EKF.covDampingFactor - 1.0f) / threshold;
    AR_LOG_VERBOSE("Damping cov by factor %f at speed %f", double(factor), double(speed));
    return factor;
}

}  // namespace VIO
