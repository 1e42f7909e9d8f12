// The interface of every observation that corrects the filter. The EKF asks each
// measurement of a batch for its dimension, its block of P*H^T, its rows of
// H*P*H^T, its covariance R and its innovation (measured minus predicted), and
// stacks the answers into one joint update. H is taken with respect to the error
// state, columns in error-state order.
#ifndef VIO_IMEASUREMENT_H
#define VIO_IMEASUREMENT_H

#include "VIO/filter/Measurement.h"
#include "VIO/common/SensorFusionTypes.h"

namespace VIO {

class SensorFusionParameters;
class State;

class IMeasurement {
public:
    virtual ~IMeasurement() {}

    // Number m >= 1 of scalar rows.
    virtual unsigned dimension() const = 0;
    // P*H^T into PHt (state size rows, m columns).
    virtual void computePHt(MxnxSlice& PHt, const State& state) const = 0;
    // H*PHt into HPHt (m rows, as many columns as the joint PHt of the batch).
    virtual void computeHPHt(MxnxSlice& HPHt, const MxnxSlice& PHt, const State& state) const = 0;
    // The m x m measurement covariance; HPHt is this measurement's diagonal
    // block of the joint H*P*H^T, which robust models may use to inflate R.
    virtual void computeRobustMeasurementCovariance(MxnxSlice& R, const MxnxSlice& HPHt,
                                                    const SensorFusionParameters& params) const = 0;
    // m values, valid until the measurement is set up again.
    virtual const Vn& getInnovation() const = 0;
    // Appends this measurement's innovation, Jacobian blocks and covariance setter.
    virtual void addToMeasurement(Measurement& measurement, const State& state) const = 0;
};

}  // namespace VIO

#endif
