// The body position Tsb as a 3-D EKF measurement with an isotropic variance:
// the zero-position pseudo measurement pulls the position back to where it was
// when the frame began. The Jacobian is the identity on the position block
// (error-state entries 9-11) and zero elsewhere.
#ifndef VIO_POSITIONMEASUREMENT_H
#define VIO_POSITIONMEASUREMENT_H

#include "VIO/filter/IMeasurement.h"
#include "VIO/common/SensorFusionTypes.h"

namespace VIO {

class PositionMeasurement : public IMeasurement {
public:
    PositionMeasurement();

    // innovation = position - Tsb; the variance is kept for the stacked path.
    void setup(const V3& position, const State& state, float variance);

    unsigned dimension() const override { return 3; }
    void computePHt(MxnxSlice& PHt, const State& state) const override;
    // Rows 9-11 of PHt; an unbound destination becomes a view onto them.
    void computeHPHt(MxnxSlice& HPHt, const MxnxSlice& PHt, const State& state) const override;
    // diag of "SFConfig.Measurementnoise.varZeroPositionNoise", zero elsewhere.
    void computeRobustMeasurementCovariance(MxnxSlice& R, const MxnxSlice& HPHt,
                                            const SensorFusionParameters& params) const override;
    const Vn& getInnovation() const override { return mInnovation; }
    void addToMeasurement(Measurement& measurement, const State& state) const override;

    float getVariance() const { return mVariance; }

private:
    Vn mInnovation;
    float mVariance;
};

}  // namespace VIO

#endif
