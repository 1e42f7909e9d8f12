// A stacked measurement: the joint innovation of every measurement appended to
// it, their Jacobian as a block matrix, and one covariance setter per
// measurement that writes its entries of the joint R.
#ifndef VIO_MEASUREMENT_H
#define VIO_MEASUREMENT_H

#include <functional>

#include "AR/Common/Vector.h"
#include "VIO/filter/BlockMatrix.h"
#include "VIO/common/SensorFusionTypes.h"

namespace VIO {

class Measurement {
public:
    // (joint R to write, joint H*P*H^T to read)
    typedef std::function<void(MxnxSlice& R, const MxnxSlice& HPHt)> CovarianceSetter;

    // The first free row; appends the m values after it and returns that row.
    unsigned appendInnovation(const SFType* values, unsigned m);

    Vn innovation;
    BlockMatrix<SFType> jacobian;
    AR::Common::Vector<CovarianceSetter> covarianceSetters;
};

}  // namespace VIO

#endif
