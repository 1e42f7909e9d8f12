// Damped Gauss-Newton refinement of a 6-DoF pose against one pose constraint:
// normal equations with 1 added on the diagonal, the increment applied through
// the SE3 exponential, until the pose stops moving.
#ifndef AR_CV_POSE_POSEREFINER_H
#define AR_CV_POSE_POSEREFINER_H

#include "AR/CV/Pose/AbstractPoseConstraint.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"

namespace AR {
namespace CV {

template <class PREC>
class PoseRefiner {
public:
    Math::SE3<PREC> pose;
    Math::Matrix<PREC, 6, 6> normalMatrix;
    PREC initialError = 0;
    PREC finalError = 0;
    // The convergence test applies from this iteration on.
    int minIterations = 5;
    int maxIterations = 10;
    int iterations = 0;
    // Bound on the mean relative pose change.
    PREC convergenceThreshold = PREC(1e-4);
    bool useWeightedError = false;

    // True when the iterations ended normally; false on a failed factorisation
    // or an invalid update.
    bool refine(const Math::SE3<PREC>& startPose, AbstractPoseConstraint<PREC>& constraint);
    // pose <- exp(delta) * pose; false (pose untouched) for NaN input, false
    // after writing when the result holds a NaN.
    static bool updatePoseFromDelta(Math::SE3<PREC>& pose, const Math::Vector<PREC, 6>& delta);
};

}  // namespace CV
}  // namespace AR

#endif
