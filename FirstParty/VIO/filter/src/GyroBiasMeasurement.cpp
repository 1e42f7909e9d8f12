/*
 * Observes one axis of the gyroscope bias directly, taking a mean gyroscope reading as the bias
 * value.
 */
#include "VIO/filter/GyroBiasMeasurement.h"

#include "VIO/common/State.h"

namespace VIO {

namespace {

// The gyroscope bias leads the error state.
constexpr int kGyroBias = 0;

}  // namespace

void GyroBiasMeasurement::setup(const State& state, int axis, SFType meanGyro, SFType variance) {
    // The unit row selects one bias component: axis 1 gives (0, 1, 0).
    h = V3(axis == 0 ? 1.0f : 0.0f, axis == 1 ? 1.0f : 0.0f, axis == 2 ? 1.0f : 0.0f);
    innovation.getItem(0) = meanGyro - state.getNavStates().wBias.getItem(size_t(axis));
    noise = variance;
}

// The variance from setup is used unchanged, so a large innovation is not down-weighted.
void GyroBiasMeasurement::computeRobustMeasurementCovariance(MxnxSlice& R, const MxnxSlice&,
                                                             const SensorFusionParameters&) const {
    R.getItem(0, 0) = noise;
}

int GyroBiasMeasurement::blockColumn(const State&) const { return kGyroBias; }

SFType GyroBiasMeasurement::parameterVariance(const SensorFusionParameters&) const { return noise; }

}  // namespace VIO
