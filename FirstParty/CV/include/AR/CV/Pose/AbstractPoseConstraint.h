// What the pose refiner asks of a measurement set: the error of a pose, and its
// normal equations for an increment (translation first, then rotation) applied
// as pose <- exp(delta) * pose.
#ifndef AR_CV_POSE_ABSTRACTPOSECONSTRAINT_H
#define AR_CV_POSE_ABSTRACTPOSECONSTRAINT_H

#include "AR/Math/Matrix.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"

namespace AR {
namespace CV {

template <class PREC>
class AbstractPoseConstraint {
public:
    virtual ~AbstractPoseConstraint() {}
    virtual PREC evaluatePose(const Math::SE3<PREC>& pose, bool weighted) = 0;
    // Adds to H (upper triangle) and g; follows an evaluatePose at the same pose.
    virtual void addConstraints(const Math::SE3<PREC>& pose, Math::Matrix<PREC, 6, 6>& H, Math::Vector<PREC, 6>& g) = 0;
};

}  // namespace CV
}  // namespace AR

#endif
