// The common form of the one-dimensional pseudo measurements: the projection
// h . x of one 3-entry block of the error state (velocity, gravity) onto a
// direction h, with one innovation value and the noise stored at set-up. The
// joint update takes R from the parameters; the stacked path uses the stored
// noise.
#ifndef VIO_DIRECTIONMEASUREMENT_H
#define VIO_DIRECTIONMEASUREMENT_H

#include "VIO/filter/IMeasurement.h"
#include "VIO/common/SensorFusionTypes.h"

namespace VIO {

class DirectionMeasurement : public IMeasurement {
public:
    DirectionMeasurement();

    unsigned dimension() const override { return 1; }
    void computePHt(MxnxSlice& PHt, const State& state) const override;
    void computeHPHt(MxnxSlice& HPHt, const MxnxSlice& PHt, const State& state) const override;
    void computeRobustMeasurementCovariance(MxnxSlice& R, const MxnxSlice& HPHt,
                                            const SensorFusionParameters& params) const override;
    const Vn& getInnovation() const override { return innovation; }
    void addToMeasurement(Measurement& measurement, const State& state) const override;

    const V3& getH() const { return h; }
    SFType getNoise() const { return noise; }

protected:
    // First error-state entry of the measured block; -1 when the state has none.
    virtual int blockColumn(const State& state) const = 0;
    // The variance the joint update uses.
    virtual SFType parameterVariance(const SensorFusionParameters& params) const = 0;

    Vn innovation;
    V3 h;
    SFType noise;
};

}  // namespace VIO

#endif
