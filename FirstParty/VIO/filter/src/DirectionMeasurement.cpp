/*
 * Gives the filter a one-row measurement that observes a block of three state entries along the
 * vector h. The compute methods use the fact that the Jacobian is zero outside that block, while
 * addToMeasurement adds the same row to a larger stacked measurement. Both ways ask blockColumn
 * for the place of the block and treat one outside the state as a zero Jacobian.
 */
#include "VIO/filter/DirectionMeasurement.h"

#include "VIO/common/State.h"

namespace VIO {

namespace {

// A block that does not lie inside the state contributes nothing.
bool inside(int column, const State& state) { return column >= 0 && column + 3 <= state.getSize(); }

}  // namespace

DirectionMeasurement::DirectionMeasurement() : h(AR::Math::ZeroVector()), noise(1.0f) {
    innovation.resize(1);
    innovation.getItem(0) = 0.0f;
}

void DirectionMeasurement::computePHt(MxnxSlice& PHt, const State& state) const {
    const int c = blockColumn(state);
    const size_t n = size_t(state.getSize());
    const bool ok = inside(c, state);
    const Mnxn& P = state.getCovariance();
    for (size_t i = 0; i < n; ++i) {
        SFType sum = 0.0f;
        if (ok) {
            // Reads rows of P where the product calls for columns, which relies on a symmetric P
            // with both triangles filled.
            for (size_t k = 0; k < 3; ++k) sum += P[size_t(c) + k][i] * h.getItem(k);
        }
        PHt.getItem(i, 0) = sum;
    }
}

void DirectionMeasurement::computeHPHt(MxnxSlice& HPHt, const MxnxSlice& PHt, const State& state) const {
    const int c = blockColumn(state);
    const bool ok = inside(c, state);
    for (size_t j = 0; j < PHt.cols(); ++j) {
        SFType sum = 0.0f;
        if (ok) {
            // H is zero elsewhere, so three rows of PHt are enough.
            for (size_t k = 0; k < 3; ++k) sum += h.getItem(k) * PHt.getItem(size_t(c) + k, j);
        }
        HPHt.getItem(0, j) = sum;
    }
}

void DirectionMeasurement::computeRobustMeasurementCovariance(MxnxSlice& R, const MxnxSlice&,
                                                              const SensorFusionParameters& params) const {
    R.getItem(0, 0) = parameterVariance(params);
}

void DirectionMeasurement::addToMeasurement(Measurement& measurement, const State& state) const {
    // The innovation is appended even when the block is outside the state; its row then has no
    // Jacobian block.
    const unsigned r = measurement.appendInnovation(&innovation.getItem(0), 1);
    const int c = blockColumn(state);
    if (inside(c, state)) {
        BlockMatrix<SFType>::Block& block = measurement.jacobian.createBlock(int(r), c, 1, 3);
        for (int k = 0; k < 3; ++k) block(0, k) = h.getItem(size_t(k));
    }
    // The setter runs later, so it holds copies of the row and the noise and does not depend on
    // this object.
    const SFType stored = noise;
    measurement.covarianceSetters.push_back([r, stored](MxnxSlice& R, const MxnxSlice&) { R.getItem(r, r) = stored; });
}

}  // namespace VIO
