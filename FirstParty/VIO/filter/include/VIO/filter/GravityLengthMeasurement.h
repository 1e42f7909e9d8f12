// The length of the estimated gravity vector as a pseudo measurement: pulls
// |g| of the state towards the configured norm along g's own direction.
#ifndef VIO_GRAVITYLENGTHMEASUREMENT_H
#define VIO_GRAVITYLENGTHMEASUREMENT_H

#include "VIO/filter/DirectionMeasurement.h"

namespace VIO {

class GravityLengthMeasurement : public DirectionMeasurement {
public:
    // h = g/|g|, innovation = gravityNorm - |g|.
    void setup(const State& state, SFType noiseVariance);

    // Set from "SFConfig.Pseudomeasurements.gravityNorm" before each use.
    float gravityNorm = 9.79f;

protected:
    // The gravity block, tested against the navigation block's range.
    int blockColumn(const State& state) const override;
    SFType parameterVariance(const SensorFusionParameters& params) const override;
};

}  // namespace VIO

#endif
