/*
 * Feeds a known position into the EKF as a three-element measurement. setup stores the residual
 * and must run before the update reads it. Because the measurement is the position itself, H is an
 * identity at the position columns, and the products with H reduce to picking rows of P and PHt.
 */
#include "VIO/filter/PositionMeasurement.h"

#include "VIO/common/SensorFusionParameters.h"
#include "VIO/common/State.h"

namespace VIO {

namespace {

// First state column of the position, the same one that PoseMeasurement uses for its position
// block.
constexpr size_t kPosition = 9;

}  // namespace

PositionMeasurement::PositionMeasurement() : mVariance(0.0f) {
    mInnovation.resize(3);
    for (size_t i = 0; i < 3; ++i) mInnovation.getItem(i) = 0.0f;
}

void PositionMeasurement::setup(const V3& position, const State& state, float variance) {
    const V3& Tsb = state.getNavStates().Tsb;
    // Measured minus estimated: a position of 1.0 against an estimate of 0.9 gives 0.1.
    for (size_t i = 0; i < 3; ++i) mInnovation.getItem(i) = position.getItem(i) - Tsb.getItem(i);
    mVariance = variance;
}

void PositionMeasurement::computePHt(MxnxSlice& PHt, const State& state) const {
    const Mnxn& P = state.getCovariance();
    const size_t n = size_t(state.getSize());
    for (size_t j = 0; j < n; ++j) {
        // Columns 9 to 11 of P are read as rows, which relies on its symmetry.
        for (size_t k = 0; k < 3; ++k) PHt.getItem(j, k) = P[kPosition + k][j];
    }
}

void PositionMeasurement::computeHPHt(MxnxSlice& HPHt, const MxnxSlice& PHt, const State&) const {
    // An empty HPHt is bound to rows 9 to 11 of PHt instead of receiving a copy, so it is valid
    // only as long as PHt, and writing to it would change PHt.
    if (HPHt.rows() == 0 || HPHt.cols() == 0) {
        HPHt.bind(const_cast<SFType*>(&PHt.getItem(kPosition, 0)), 3, PHt.cols(), MAX_STATE_SIZE, 1);
        return;
    }
    const size_t rows = HPHt.rows() < 3 ? HPHt.rows() : 3;
    for (size_t r = 0; r < rows; ++r) {
        for (size_t c = 0; c < HPHt.cols() && c < PHt.cols(); ++c) HPHt.getItem(r, c) = PHt.getItem(kPosition + r, c);
    }
}

void PositionMeasurement::computeRobustMeasurementCovariance(MxnxSlice& R, const MxnxSlice&,
                                                             const SensorFusionParameters& params) const {
    for (size_t r = 0; r < R.rows(); ++r) {
        for (size_t c = 0; c < R.cols(); ++c) R.getItem(r, c) = 0.0f;
    }
    // This path takes the variance from the parameters, while addToMeasurement uses the one passed
    // to setup.
    const float v = params.Measurementnoise.varZeroPositionNoise;
    for (size_t i = 0; i < 3 && i < R.rows() && i < R.cols(); ++i) R.getItem(i, i) = v;
}

void PositionMeasurement::addToMeasurement(Measurement& measurement, const State&) const {
    const unsigned r0 = measurement.appendInnovation(&mInnovation.getItem(0), 3);
    BlockMatrix<SFType>::Block& block = measurement.jacobian.createBlock(int(r0), int(kPosition), 3, 3);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) block(r, c) = r == c ? 1.0f : 0.0f;
    }
    // Copied to a local so that the deferred setter does not depend on this object.
    const float variance = mVariance;
    measurement.covarianceSetters.push_back([r0, variance](MxnxSlice& R, const MxnxSlice&) {
        for (size_t r = 0; r < 3; ++r) {
            for (size_t c = 0; c < 3; ++c) R.getItem(r0 + r, r0 + c) = r == c ? variance : 0.0f;
        }
    });
}

}  // namespace VIO
