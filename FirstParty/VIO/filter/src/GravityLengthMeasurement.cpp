/*
 * Turns the known length of gravity into a one-row filter measurement on the gravity block of the
 * state. The row is the norm linearised around the current estimate.
 */
#include "VIO/filter/GravityLengthMeasurement.h"

#include <cmath>

#include "AR/Common/LogError.h"
#include "AR/Math/VectorFunctions.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/common/State.h"

namespace VIO {

void GravityLengthMeasurement::setup(const State& state, SFType noiseVariance) {
    const V3& g = state.getNavStates().Gravity;
    if (!(AR::Math::squaredNorm(g) > 0))
        AR::Common::logError("AR::Math::squaredNorm(state.getNavStates().Gravity)>0", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
    const SFType q = AR::Math::sqrLength(g);
    // The gradient of a vector's length is its unit vector, so g = (0, 0, -9.7) gives h = (0, 0,
    // -1).
    h = g * std::sqrt(1.0f / q);
    innovation.getItem(0) = gravityNorm - std::sqrt(q);
    noise = noiseVariance;
}

int GravityLengthMeasurement::blockColumn(const State& state) const {
    return EKFOffsets::checkAndReturn(state.getOffsets().idxGravity);
}

SFType GravityLengthMeasurement::parameterVariance(const SensorFusionParameters& params) const {
    return params.Measurementnoise.varGravityNoise;
}

}  // namespace VIO
