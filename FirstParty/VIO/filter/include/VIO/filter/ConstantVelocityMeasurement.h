// Zero-velocity pseudo measurements of a stationary device: the speed
// (ConstantVelocityMeasurement, along the unit direction of the velocity) and
// the velocity along the camera's viewing axis (ConstantVelocity1DMeasurement).
#ifndef VIO_CONSTANTVELOCITYMEASUREMENT_H
#define VIO_CONSTANTVELOCITYMEASUREMENT_H

#include "VIO/filter/DirectionMeasurement.h"

namespace VIO {

class ConstantVelocityMeasurement : public DirectionMeasurement {
public:
    // h = Vsb/|Vsb|, innovation = -|Vsb|: the measured speed is 0.
    void setup(const State& state, SFType noiseVariance);
    // "SFConfig.Measurementnoise.varZeroVelocityNoise", with the log line.
    void computeRobustMeasurementCovariance(MxnxSlice& R, const MxnxSlice& HPHt,
                                            const SensorFusionParameters& params) const override;

protected:
    int blockColumn(const State& state) const override;
    SFType parameterVariance(const SensorFusionParameters& params) const override;
};

class ConstantVelocity1DMeasurement : public DirectionMeasurement {
public:
    // h = the third column of Rsb*Ombc (the viewing axis in the spatial frame),
    // innovation = -(Vsb . h).
    void setup(const State& state, SFType noiseVariance);

protected:
    int blockColumn(const State& state) const override;
    SFType parameterVariance(const SensorFusionParameters& params) const override;
};

}  // namespace VIO

#endif
