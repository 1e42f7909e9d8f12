// 3-D points seen in one camera whose pose is refined: reprojection errors in
// normalized image coordinates, down-weighted by Tukey's biweight.
#ifndef AR_CV_POSE_POINTOBSERVATIONPOSECONSTRAINT_H
#define AR_CV_POSE_POINTOBSERVATIONPOSECONSTRAINT_H

#include "AR/CV/Pose/PointObservationConstraintBase.h"
#include "AR/CV/Pose/PoseConstraintsHelper.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Vector.h"

namespace AR {
namespace CV {

// Turns a pose into one record per correspondence and the records into normal equations.
// evaluatePose moves each point by the pose, stores its residual and squared error, and has the
// weights and the cut-off derived from them. addConstraints then reads only those records, so it
// describes the pose evaluated last.
template <class PREC_L, class PREC_H, class CORRESPONDENCE>
class PointObservationPoseConstraint : public PointObservationConstraintBase<PREC_H, CORRESPONDENCE> {
public:
    typedef PointObservationConstraintBase<PREC_H, CORRESPONDENCE> Base;
    using Base::correspondenceInfos;
    using Base::correspondences;
    using Base::cutoffSquared;
    using Base::squaredErrors;
    using Base::threshold;


    PREC_H evaluatePose(const Math::SE3<PREC_H>& pose, bool weighted) override {
        AR_ASSERT(correspondences != nullptr);
        if (correspondences) {
            // The borrowed array carries no length; set() sized the records to its count, so they
            // bound the loop.
            for (uint32_t i = 0; i < correspondenceInfos.size(); ++i) {
                const CORRESPONDENCE& c = correspondences[i];
                const Math::Vector<float, 3> p = pose * c.obj();
                PoseConstraintsHelper::fillRecord(correspondenceInfos[i], p, c.obs());
                squaredErrors[i] = correspondenceInfos[i].squaredError;
            }
        }
        return PREC_H(
            PoseConstraintsHelper::weightAndError(correspondenceInfos, squaredErrors, threshold, cutoffSquared, weighted));
    }

    // The pose is ignored and correspondences is not touched: the indexed subclass inherits this
    // method, and there record k belongs to the k-th inlier, not to correspondence k.
    void addConstraints(const Math::SE3<PREC_H>&, Math::Matrix<PREC_H, 6, 6>& H, Math::Vector<PREC_H, 6>& g) override {
        Math::Matrix<float, 2, 6> J;
        for (uint32_t i = 0; i < correspondenceInfos.size(); ++i) {
            const CorrespondenceInfo& info = correspondenceInfos[i];
            // A zero weight would add nothing to H or g, so the Jacobian is not computed.
            if (info.weight == 0.0f) continue;
            PoseConstraintsHelper::monoJacobian(info, J);
            PoseConstraintsHelper::accumulateJacobian<float, PREC_H>(J, info.residual, info.weight, H, g);
        }
    }
};

}  // namespace CV
}  // namespace AR

#endif
