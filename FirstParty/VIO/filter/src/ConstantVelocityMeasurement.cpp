/*
 * Turns the assumption of standing still into one-row measurements of the velocity, each made of a
 * direction h, an innovation and a noise variance. One measures the speed along the velocity
 * itself, the other only the velocity component along a camera axis.
 */
#include "VIO/filter/ConstantVelocityMeasurement.h"

#include <cmath>

#include "AR/Common/Logger.h"
#include "AR/Math/VectorFunctions.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/common/State.h"

namespace VIO {

namespace {

constexpr int kVelocity = 12;

}  // namespace

void ConstantVelocityMeasurement::setup(const State& state, SFType noiseVariance) {
    const V3& v = state.getNavStates().Vsb;
    const SFType q = AR::Math::sqrLength(v);
    // h is the unit vector along v and the innovation is zero minus the speed: v = (3, 0, 4) gives
    // q = 25, h = (0.6, 0, 0.8) and -5.
    h = v * std::sqrt(1.0f / q);
    innovation.getItem(0) = -std::sqrt(q);
    noise = noiseVariance;
}

void ConstantVelocityMeasurement::computeRobustMeasurementCovariance(MxnxSlice& R, const MxnxSlice& HPHt,
                                                                     const SensorFusionParameters& params) const {
    AR_LOG_INFO("stationary: zero velocity update");
    DirectionMeasurement::computeRobustMeasurementCovariance(R, HPHt, params);
}

int ConstantVelocityMeasurement::blockColumn(const State&) const { return kVelocity; }

SFType ConstantVelocityMeasurement::parameterVariance(const SensorFusionParameters& params) const {
    return params.Measurementnoise.varZeroVelocityNoise;
}

void ConstantVelocity1DMeasurement::setup(const State& state, SFType noiseVariance) {
    const State::NavigationStates& s = state.getNavStates();
    // The third column of Rsc is the camera's z axis in the world frame; velocity across it is
    // left unconstrained.
    const M3x3 Rsc = s.Rsb * s.Ombc;
    h = V3(Rsc.getItem(0, 2), Rsc.getItem(1, 2), Rsc.getItem(2, 2));
    innovation.getItem(0) = -AR::Math::dot(s.Vsb, h);
    noise = noiseVariance;
}

int ConstantVelocity1DMeasurement::blockColumn(const State&) const { return kVelocity; }

SFType ConstantVelocity1DMeasurement::parameterVariance(const SensorFusionParameters& params) const {
    return params.Measurementnoise.varZeroVelocity1Dnoise;
}

}  // namespace VIO
