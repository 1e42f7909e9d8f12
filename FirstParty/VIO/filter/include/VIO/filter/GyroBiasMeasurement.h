// The gyroscope of a device at rest measures its own bias: one axis of the mean
// gyroscope reading over the frames the filter holds as stationary, taken as a
// measurement of that axis of the gyroscope bias. Without it a bias the
// configuration does not know (a real unit's can be 0.08 rad/s, many times the
// prior's spread) turns the still camera by degrees once updates resume.
#ifndef VIO_GYROBIASMEASUREMENT_H
#define VIO_GYROBIASMEASUREMENT_H

#include "VIO/filter/DirectionMeasurement.h"

namespace VIO {

class GyroBiasMeasurement : public DirectionMeasurement {
public:
    // h = the unit vector of axis, innovation = meanGyro(axis) - wBias(axis),
    // variance that of the mean.
    void setup(const State& state, int axis, SFType meanGyro, SFType variance);
    // The variance given at set-up.
    void computeRobustMeasurementCovariance(MxnxSlice& R, const MxnxSlice& HPHt,
                                            const SensorFusionParameters& params) const override;

protected:
    int blockColumn(const State& state) const override;
    SFType parameterVariance(const SensorFusionParameters& params) const override;
};

}  // namespace VIO

#endif
