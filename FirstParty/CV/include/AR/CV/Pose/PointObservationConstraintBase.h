// The state every point-observation pose constraint shares: the borrowed
// correspondences, one record and one squared error per correspondence, and the
// outlier threshold with the cut-off last derived from it.
#ifndef AR_CV_POSE_POINTOBSERVATIONCONSTRAINTBASE_H
#define AR_CV_POSE_POINTOBSERVATIONCONSTRAINTBASE_H

#include "AR/CV/Pose/AbstractPoseConstraint.h"
#include "AR/CV/Pose/PoseConstraintsHelper.h"
#include "AR/Common/Vector.h"

#include <cstdint>

namespace AR {
namespace CV {

template <class PREC_H, class CORRESPONDENCE>
class PointObservationConstraintBase : public AbstractPoseConstraint<PREC_H> {
public:
    const CORRESPONDENCE* correspondences = nullptr;
    Common::Vector<CorrespondenceInfo> correspondenceInfos;
    Common::Vector<float> squaredErrors;
    float cutoffSquared = 0.0f;
    // 0 selects the adaptive cut-off.
    float threshold = 0.0f;

    // False (nothing changed) for fewer than minCount correspondences.
    bool set(const CORRESPONDENCE* first, unsigned int count, float nThreshold, unsigned int minCount) {
        if (count < minCount) return false;
        correspondences = first;
        const uint32_t old = correspondenceInfos.size();
        correspondenceInfos.resize(count);
        for (uint32_t i = old; i < count; ++i) correspondenceInfos[i] = CorrespondenceInfo();
        squaredErrors.resize(count);
        threshold = nThreshold;
        return true;
    }
};

}  // namespace CV
}  // namespace AR

#endif
