/*
 * Turns a measured pose into an EKF update: a six-element residual, its Jacobian and its noise
 * covariance. setPose stores the measurement, one of the two setup methods compares it with the
 * state and fills the residual and the 6x3 Jacobian blocks, and the compute methods or
 * addToMeasurement then read them. Rows 0 to 2 are translation and rows 3 to 5 rotation, in the
 * residual, the blocks and the covariance alike. The blocks are cached, so the state given to the
 * later calls must have the same offsets as the one used for setup.
 */
#include "VIO/filter/PoseMeasurement.h"

#include "AR/Common/Logger.h"
#include "AR/Math/Rotation.h"
#include "VIO/common/InvRodrigues.h"
#include "VIO/common/SensorFusionMath.h"
#include "VIO/common/State.h"

#include <cmath>

namespace VIO {

namespace {

void setRows(PoseMeasurement::Block& block, size_t firstRow, const M3x3& rows) {
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 3; ++c) block.getItem(firstRow + r, c) = rows.getItem(r, c);
    }
}

void zeroRows(PoseMeasurement::Block& block, size_t firstRow) {
    setRows(block, firstRow, M3x3(AR::Math::ZeroMatrix()));
}

// An offset of -1 marks a quantity that is not in the state vector and so has no covariance
// columns to address.
bool estimated(int index) { return index != -1; }

// The inverse of SO(3)'s left Jacobian at the rotation vector e:
// I - [e]x / 2 + (1/t^2 - (1 + cos t) / (2 t sin t)) [e]x^2 with t = |e|.
M3x3 inverseLeftJacobian(const V3& e) {
    // The factor c starts at 1/12 and grows slowly: at t = pi/2 it is 0.4053 - 0.3183 = 0.0870.
    // The series branch also keeps t = 0 away from the divisions; E is zero there and the result
    // is the identity.
    const float t2 = AR::Math::dot(e, e);
    const float t = std::sqrt(t2);
    // Below a milliradian the series' first terms are exact in float.
    const float c = t < 1e-3f ? 1.0f / 12.0f + t2 / 720.0f
                              : 1.0f / t2 - (1.0f + std::cos(t)) / (2.0f * t * std::sin(t));
    const M3x3 E = skew(e);
    return M3x3(M3x3(AR::Math::IdentityMatrix(3)) - E * 0.5f + M3x3(E * E) * c);
}

}  // namespace

PoseMeasurement::PoseMeasurement()
    : mOrientationBlock(AR::Math::ZeroMatrix()),
      mPositionBlock(AR::Math::ZeroMatrix()),
      mCamRotationBlock(AR::Math::ZeroMatrix()),
      mCamTranslationBlock(AR::Math::ZeroMatrix()),
      mCovariance(AR::Math::ZeroMatrix()) {
    mInnovation.resize(6);
    for (size_t i = 0; i < 6; ++i) mInnovation.getItem(i) = 0.0f;
}

// The residual and blocks still describe the previous pose until a setup method runs again.
void PoseMeasurement::setPose(const SE3Pose& pose, const Covariance& cov) {
    mMeasuredPose = pose;
    mCovariance = cov;
}

void PoseMeasurement::logResidual() const {
    AR_LOG_INFO("Debug SBI residual %.4f %.4f %.4f %.4f %.4f %.4f", double(mInnovation.getItem(0)),
                double(mInnovation.getItem(1)), double(mInnovation.getItem(2)), double(mInnovation.getItem(3)),
                double(mInnovation.getItem(4)), double(mInnovation.getItem(5)));
}

void PoseMeasurement::setupBodyPoseMeasurement(const State& state) {
    const State::NavigationStates& s = state.getNavStates();
    const V3 dt = mMeasuredPose.translation() - s.Tsb;
    // Rsb^T * Rm is the turn that leads from the estimate to the measurement, so equal rotations
    // give a zero vector.
    const V3 dr = invRodrigues(M3x3(s.Rsb.T() * mMeasuredPose.rotation()));
    for (size_t i = 0; i < 3; ++i) {
        mInnovation.getItem(i) = dt.getItem(i);
        mInnovation.getItem(3 + i) = dr.getItem(i);
    }
    logResidual();

    // For a small residual the derivatives are identities: a position error adds directly to the
    // predicted translation, and a right-multiplied rotation error shows up unchanged in the
    // rotation rows.
    const M3x3 I(AR::Math::IdentityMatrix(3));
    zeroRows(mOrientationBlock, 0);
    setRows(mOrientationBlock, 3, I);
    setRows(mPositionBlock, 0, I);
    zeroRows(mPositionBlock, 3);
    const EKFOffsets& o = state.getOffsets();
    // A body pose does not depend on the camera mounting, but usedBlocks hands these blocks out
    // whenever they are estimated, so values from an earlier camera setup have to be cleared.
    if (estimated(o.idxOmbc)) mCamRotationBlock = AR::Math::ZeroMatrix();
    if (estimated(o.idxTbc)) mCamTranslationBlock = AR::Math::ZeroMatrix();
}

void PoseMeasurement::setupCamPoseMeasurement(const State& state) {
    const State::NavigationStates& s = state.getNavStates();
    const EKFOffsets& o = state.getOffsets();
    const bool withOmbc = estimated(o.idxOmbc);
    const bool withTbc = estimated(o.idxTbc);

    // The predicted spatial-to-camera transform.
    const M3x3 Rsb = AR::Math::reorthonormalised(s.Rsb);
    // The derivation below uses transposes as inverses, which holds only for orthonormal matrices.
    const M3x3 Ombc = AR::Math::reorthonormalised(s.Ombc);
    // The product has rotation Rsb * Ombc and translation Rsb * Tbc + Tsb. Its inverse therefore
    // has tp = -Ombc^T * (Rsb^T * Tsb + Tbc), the expression that the translation rows
    // differentiate.
    const SE3Pose cameraInSpatial = SE3Pose(Rsb, s.Tsb) * SE3Pose(Ombc, s.Tbc);
    const SE3Pose predicted = cameraInSpatial.inverse();
    const M3x3 Rp = predicted.rotation();
    const V3 tp = predicted.translation();

    const V3 dt = mMeasuredPose.translation() - tp;
    const V3 dr = invRodrigues(M3x3(Rp.T() * mMeasuredPose.rotation()));
    for (size_t i = 0; i < 3; ++i) {
        mInnovation.getItem(i) = dt.getItem(i);
        mInnovation.getItem(3 + i) = dr.getItem(i);
    }
    logResidual();

    zeroRows(mOrientationBlock, 3);
    zeroRows(mPositionBlock, 3);
    if (withOmbc) zeroRows(mCamRotationBlock, 3);
    if (withTbc) zeroRows(mCamTranslationBlock, 3);

    // Translation rows in closed form: position and Tbc errors add, rotation
    // errors multiply from the right.
    const M3x3 OmbcT = Ombc.T();
    // With x = Rsb^T * Tsb, a rotation error d on Rsb changes x by -(d cross x), so tp changes by
    // Ombc^T * (d cross x) = -Ombc^T * skew(x) * d.
    setRows(mOrientationBlock, 0, (OmbcT * skew(V3(Rsb.T() * s.Tsb))) * -1.0f);
    setRows(mPositionBlock, 0, Rp * -1.0f);
    // An error d on Ombc turns tp itself: the change is -(d cross tp) = skew(tp) * d.
    if (withOmbc) setRows(mCamRotationBlock, 0, skew(tp));
    if (withTbc) setRows(mCamTranslationBlock, 0, OmbcT * -1.0f);

    // Rotation rows: minus the derivatives of the rotation residual the update
    // applies, e = invRodrigues(Rp^T * Rm). With Rp^T = Rsb * Ombc, an error
    // right-multiplied onto Rsb or Ombc turns Rp^T * Rm into Exp(Rsb * d) * E or
    // Exp(Rsb * Ombc * d) * E, so de = Jl^-1(e) * Rsb * d and Jl^-1(e) * Rsb * Ombc * d.
    // (The derivatives of Rp's own rotation vector agree with these only where
    // Rp is near the identity.)
    const M3x3 JlInv = inverseLeftJacobian(dr);
    setRows(mOrientationBlock, 3, M3x3(JlInv * Rsb) * -1.0f);
    if (withOmbc) setRows(mCamRotationBlock, 3, M3x3(JlInv * cameraInSpatial.rotation()) * -1.0f);
}

// Lists the nonzero 6x3 blocks of H with the state column at which each starts, and returns their
// number, from 2 to 4. Entries past that number stay unset. The pointers refer to members, so they
// must not outlive this object.
int PoseMeasurement::usedBlocks(const State& state, const Block* blocks[4], int columns[4]) const {
    const EKFOffsets& o = state.getOffsets();
    int count = 0;
    blocks[count] = &mPositionBlock;
    columns[count++] = 9;
    blocks[count] = &mOrientationBlock;
    columns[count++] = 3;
    if (estimated(o.idxOmbc)) {
        blocks[count] = &mCamRotationBlock;
        columns[count++] = EKFOffsets::checkAndReturn(o.idxOmbc);
    }
    if (estimated(o.idxTbc)) {
        blocks[count] = &mCamTranslationBlock;
        columns[count++] = EKFOffsets::checkAndReturn(o.idxTbc);
    }
    return count;
}

void PoseMeasurement::computePHt(MxnxSlice& PHt, const State& state) const {
    const Block* blocks[4];
    int columns[4];
    const int count = usedBlocks(state, blocks, columns);
    const Mnxn& P = state.getCovariance();
    const size_t n = size_t(state.getSize());
    for (size_t j = 0; j < n; ++j) {
        for (size_t r = 0; r < 6; ++r) {
            SFType sum = 0.0f;
            for (int b = 0; b < count; ++b) {
                const size_t c0 = size_t(columns[b]);
                // Reads row c0 + k of P in place of column c0 + k, which relies on P being
                // symmetric.
                for (size_t k = 0; k < 3; ++k) sum += P[c0 + k][j] * blocks[b]->getItem(r, k);
            }
            PHt.getItem(j, r) = sum;
        }
    }
}

// PHt must come from computePHt with the same state, since its rows are picked by the same block
// columns.
void PoseMeasurement::computeHPHt(MxnxSlice& HPHt, const MxnxSlice& PHt, const State& state) const {
    const Block* blocks[4];
    int columns[4];
    const int count = usedBlocks(state, blocks, columns);
    for (size_t r = 0; r < 6; ++r) {
        for (size_t c = 0; c < PHt.cols(); ++c) {
            SFType sum = 0.0f;
            for (int b = 0; b < count; ++b) {
                const size_t c0 = size_t(columns[b]);
                for (size_t k = 0; k < 3; ++k) sum += blocks[b]->getItem(r, k) * PHt.getItem(c0 + k, c);
            }
            HPHt.getItem(r, c) = sum;
        }
    }
}

// The stored covariance is copied as it is; the residual has no influence on it.
void PoseMeasurement::computeRobustMeasurementCovariance(MxnxSlice& R, const MxnxSlice&,
                                                         const SensorFusionParameters&) const {
    for (size_t r = 0; r < 6; ++r) {
        for (size_t c = 0; c < 6; ++c) R.getItem(r, c) = mCovariance.getItem(r, c);
    }
}

void PoseMeasurement::addToMeasurement(Measurement& measurement, const State& state) const {
    const unsigned r0 = measurement.appendInnovation(&mInnovation.getItem(0), 6);
    const Block* blocks[4];
    int columns[4];
    const int count = usedBlocks(state, blocks, columns);
    for (int b = 0; b < count; ++b) {
        BlockMatrix<SFType>::Block& block = measurement.jacobian.createBlock(int(r0), columns[b], 6, 3);
        for (int r = 0; r < 6; ++r) {
            for (int k = 0; k < 3; ++k) block(r, k) = blocks[b]->getItem(size_t(r), size_t(k));
        }
    }
    // The setter is kept in the measurement and may run after this object has taken another pose,
    // so it captures a copy of the covariance and the row offset, not this.
    const Covariance cov = mCovariance;
    measurement.covarianceSetters.push_back([r0, cov](MxnxSlice& R, const MxnxSlice&) {
        for (size_t r = 0; r < 6; ++r) {
            for (size_t c = 0; c < 6; ++c) R.getItem(r0 + r, r0 + c) = cov.getItem(r, c);
        }
    });
}

}  // namespace VIO
