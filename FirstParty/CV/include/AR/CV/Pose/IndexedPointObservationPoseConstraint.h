// The point-observation constraint over the correspondences an index list names
// (the inlier set of a RANSAC). Its error is always the plain root mean square.
#ifndef AR_CV_POSE_INDEXEDPOINTOBSERVATIONPOSECONSTRAINT_H
#define AR_CV_POSE_INDEXEDPOINTOBSERVATIONPOSECONSTRAINT_H

#include "AR/CV/Pose/PointObservationPoseConstraint.h"

#include <cmath>

namespace AR {
namespace CV {

template <class PREC_L, class PREC_H, class CORRESPONDENCE, class INDEX>
class IndexedPointObservationPoseConstraint : public PointObservationPoseConstraint<PREC_L, PREC_H, CORRESPONDENCE> {
    typedef PointObservationPoseConstraint<PREC_L, PREC_H, CORRESPONDENCE> Base;

public:
    // Caller-owned; may be rebound between evaluations.
    const Common::Vector<INDEX>* inliers = nullptr;

    PREC_H evaluatePose(const Math::SE3<PREC_H>& pose, bool) override {
        AR_ASSERT(inliers != nullptr);
        AR_ASSERT(this->correspondences != nullptr);
        if (inliers && this->correspondences) {
            const uint32_t n = std::min(inliers->size(), this->correspondenceInfos.size());
            for (uint32_t k = 0; k < n; ++k) {
                const CORRESPONDENCE& c = this->correspondences[(*inliers)[k]];
                const Math::Vector<float, 3> p = pose * c.obj();
                PoseConstraintsHelper::fillRecord(this->correspondenceInfos[k], p, c.obs());
                this->squaredErrors[k] = this->correspondenceInfos[k].squaredError;
            }
        }
        float sum = 0.0f;
        for (uint32_t k = 0; k < this->squaredErrors.size(); ++k) sum += this->squaredErrors[k];
        float cutoff = 0.0f;
        PoseConstraintsHelper::weightAndError(this->correspondenceInfos, this->squaredErrors, this->threshold, cutoff,
                                              false);
        this->cutoffSquared = cutoff;
        return PREC_H(std::sqrt(sum / float(this->squaredErrors.size())));
    }
};

}  // namespace CV
}  // namespace AR

#endif
