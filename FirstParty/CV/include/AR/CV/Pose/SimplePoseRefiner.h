// One constraint and one refiner in a single object: refine() runs the refiner
// against the object's own constraint.
#ifndef AR_CV_POSE_SIMPLEPOSEREFINER_H
#define AR_CV_POSE_SIMPLEPOSEREFINER_H

#include "AR/CV/Pose/PoseRefiner.h"

namespace AR {
namespace CV {

template <class CONSTRAINT>
class SimplePoseRefiner : public CONSTRAINT {
public:
    PoseRefiner<float> refiner;

    bool refine(const Math::SE3<float>& startPose) { return refiner.refine(startPose, *this); }
};

}  // namespace CV
}  // namespace AR

#endif
