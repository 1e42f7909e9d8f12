#include "VIO/PoseMeasurement.h"

#include "AR/Common/Logger.h"
#include "AR/Math/ADSeeding.h"
#include "AR/Math/Rotation.h"
#include "AR/Math/ad.h"
#include "VIO/InvRodrigues.h"
#include "VIO/SensorFusionMath.h"
#include "VIO/State.h"

namespace VIO {

namespace {

typedef AR::Math::ad<float, 12> AD;

// Derivative slots of the rotation rows: body position, body orientation,
// camera translation, camera rotation.
constexpr size_t kSlotPosition = 0;
constexpr size_t kSlotOrientation = 3;
constexpr size_t kSlotCamTranslation = 6;
constexpr size_t kSlotCamRotation = 9;

// R - 1/2*(R*R^T - I)*R: one re-orthonormalisation step on a copy.
M3x3 reorthonormalised(const M3x3& R) {
    M3x3 out(R);
    AR::Math::enforceRotation(out);
    return out;
}

void setRows(PoseMeasurement::Block& block, size_t firstRow, const M3x3& rows) {
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 3; ++c) block.getItem(firstRow + r, c) = rows.getItem(r, c);
    }
}

void zeroRows(PoseMeasurement::Block& block, size_t firstRow) {
    setRows(block, firstRow, M3x3(AR::Math::ZeroMatrix()));
}

// Rows 3-5 of the block from the derivatives of r in slots first .. first + 2.
void setRotationRows(PoseMeasurement::Block& block, const AR::Math::Vector<AD, 3>& r, size_t firstSlot) {
    for (size_t row = 0; row < 3; ++row) {
        for (size_t k = 0; k < 3; ++k) block.getItem(3 + row, k) = r.getItem(row).der().getItem(firstSlot + k);
    }
}

bool estimated(int index) { return index != -1; }

// R*Exp(delta) with delta in slots first .. first + 2, re-orthonormalised once.
AR::Math::Matrix<AD, 3, 3> perturbed(const M3x3& R, size_t firstSlot) {
    const AR::Math::Matrix<AD, 3, 3> raw(R);
    const AR::Math::SO3<AD> delta = AR::Math::makeADSO3<float, 12>(firstSlot);
    AR::Math::Matrix<AD, 3, 3> out = raw * static_cast<const AR::Math::Matrix<AD, 3, 3>&>(delta);
    AR::Math::enforceRotation(out);
    return out;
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
    const V3 dr = invRodrigues(M3x3(s.Rsb.T() * mMeasuredPose.rotation()));
    for (size_t i = 0; i < 3; ++i) {
        mInnovation.getItem(i) = dt.getItem(i);
        mInnovation.getItem(3 + i) = dr.getItem(i);
    }
    logResidual();

    const M3x3 I(AR::Math::IdentityMatrix(3));
    zeroRows(mOrientationBlock, 0);
    setRows(mOrientationBlock, 3, I);
    setRows(mPositionBlock, 0, I);
    zeroRows(mPositionBlock, 3);
    const EKFOffsets& o = state.getOffsets();
    if (estimated(o.idxOmbc)) mCamRotationBlock = AR::Math::ZeroMatrix();
    if (estimated(o.idxTbc)) mCamTranslationBlock = AR::Math::ZeroMatrix();
}

void PoseMeasurement::setupCamPoseMeasurement(const State& state) {
    const State::NavigationStates& s = state.getNavStates();
    const EKFOffsets& o = state.getOffsets();
    const bool withOmbc = estimated(o.idxOmbc);
    const bool withTbc = estimated(o.idxTbc);

    // The predicted spatial-to-camera transform.
    const M3x3 Rsb = reorthonormalised(s.Rsb);
    const M3x3 Ombc = reorthonormalised(s.Ombc);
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
    setRows(mOrientationBlock, 0, (OmbcT * skew(V3(Rsb.T() * s.Tsb))) * -1.0f);
    setRows(mPositionBlock, 0, Rp * -1.0f);
    if (withOmbc) setRows(mCamRotationBlock, 0, skew(tp));
    if (withTbc) setRows(mCamTranslationBlock, 0, OmbcT * -1.0f);

    // Rotation rows: the derivatives of the predicted rotation's own rotation
    // vector, carried through automatic differentiation.
    AR::Math::Vector<AD, 3> bodyT(s.Tsb);
    AR::Math::Vector<AD, 3> camT(s.Tbc);
    for (size_t k = 0; k < 3; ++k) {
        bodyT.getItem(k).der().getItem(kSlotPosition + k) = 1.0f;
        camT.getItem(k).der().getItem(kSlotCamTranslation + k) = 1.0f;
    }
    const AR::Math::SE3<AD> body(perturbed(s.Rsb, kSlotOrientation), bodyT);
    const AR::Math::SE3<AD> extrinsics(perturbed(s.Ombc, kSlotCamRotation), camT);
    const AR::Math::SE3<AD> predictedAD = extrinsics.inverse() * body.inverse();
    const AR::Math::Vector<AD, 3> r = invRodrigues(predictedAD.rotation());
    setRotationRows(mOrientationBlock, r, kSlotOrientation);
    if (withOmbc) setRotationRows(mCamRotationBlock, r, kSlotCamRotation);
}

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
                for (size_t k = 0; k < 3; ++k) sum += P[c0 + k][j] * blocks[b]->getItem(r, k);
            }
            PHt.getItem(j, r) = sum;
        }
    }
}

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
    const Covariance cov = mCovariance;
    measurement.covarianceSetters.push_back([r0, cov](MxnxSlice& R, const MxnxSlice&) {
        for (size_t r = 0; r < 6; ++r) {
            for (size_t c = 0; c < 6; ++c) R.getItem(r0 + r, r0 + c) = cov.getItem(r, c);
        }
    });
}

}  // namespace VIO
