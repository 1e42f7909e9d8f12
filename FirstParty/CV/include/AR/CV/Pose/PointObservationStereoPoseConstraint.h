// 3-D points seen by several cameras rigidly mounted on the refined body: the
// refined pose maps world to rig, cameraPoses[meta()[1]] maps rig to camera.
#ifndef AR_CV_POSE_POINTOBSERVATIONSTEREOPOSECONSTRAINT_H
#define AR_CV_POSE_POINTOBSERVATIONSTEREOPOSECONSTRAINT_H

#include "AR/CV/Pose/PointObservationConstraintBase.h"
#include "AR/CV/Pose/PoseConstraintsHelper.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Vector.h"

#include <algorithm>

namespace AR {
namespace CV {

// Scores a world-to-rig pose against points seen by several cameras and builds the normal
// equations for refining it. evaluatePose chains the camera pose with the refined one, fills a
// record per point and weights them all; addConstraints then combines the stored residuals and
// weights with fresh Jacobians. Both calls must therefore get the same pose, evaluatePose first.
template <class PREC_L, class PREC_H, class CORRESPONDENCE>
class PointObservationStereoPoseConstraint : public PointObservationConstraintBase<PREC_H, CORRESPONDENCE> {
public:
    typedef PointObservationConstraintBase<PREC_H, CORRESPONDENCE> Base;
    using Base::correspondenceInfos;
    using Base::correspondences;
    using Base::cutoffSquared;
    using Base::squaredErrors;
    using Base::threshold;

    // Needs an entry for each camera index that occurs in the second meta item.
    Common::Vector<Math::SE3<float>> cameraPoses;

    PREC_H evaluatePose(const Math::SE3<PREC_H>& pose, bool weighted) override {
        AR_ASSERT(correspondences != nullptr);
        if (correspondences) {
            for (uint32_t i = 0; i < correspondenceInfos.size(); ++i) {
                const CORRESPONDENCE& c = correspondences[i];
                // Order matters: the refined pose acts on the world point first, the fixed camera
                // pose second.
                const Math::SE3<float> camera = cameraPoses[uint32_t(c.meta().getItem(1))] * pose;
                PoseConstraintsHelper::fillRecord(correspondenceInfos[i], camera * c.obj(), c.obs());
                // Written again each time since the cut-off computation may leave the list in
                // another order; weights are taken from the records, not from this list.
                squaredErrors[i] = correspondenceInfos[i].squaredError;
            }
        }
        return PREC_H(
            PoseConstraintsHelper::weightAndError(correspondenceInfos, squaredErrors, threshold, cutoffSquared, weighted));
    }

    void addConstraints(const Math::SE3<PREC_H>& pose, Math::Matrix<PREC_H, 6, 6>& H,
                        Math::Vector<PREC_H, 6>& g) override {
        Math::Matrix<float, 2, 6> J;
        for (uint32_t i = 0; i < correspondenceInfos.size(); ++i) {
            const CorrespondenceInfo& info = correspondenceInfos[i];
            // A zero weight marks a point that the last evaluatePose put beyond the cut-off.
            if (info.weight == 0.0f) continue;
            const CORRESPONDENCE& c = correspondences[i];
            computePoseJacobian(pose, cameraPoses[uint32_t(c.meta().getItem(1))], c.obj(), J);
            PoseConstraintsHelper::accumulateJacobian<float, PREC_H>(J, info.residual, info.weight, H, g);
        }
    }

    // Differentiates for a small motion applied on the left of the pose, q <- q + v + w x q, which
    // matches the exp(delta) * pose update of PoseRefiner. Columns 0 to 2 belong to v, 3 to 5 to
    // w.
    static void computePoseJacobian(const Math::SE3<PREC_H>& pose, const Math::SE3<float>& cameraPose,
                                    Math::Vector<float, 3> X, Math::Matrix<float, 2, 6>& J) {
        const Math::Vector<float, 3> q = pose * X;
        const Math::Vector<float, 3> p = cameraPose * q;
        const float x = p.getItem(0), y = p.getItem(1), z = p.getItem(2);
        const auto& Rc = cameraPose.rotation();
        // Bounded inverse depth for distant points and points behind.
        const float inv = std::max(1.0f / z, 0.001f);
        // These equal the projection only while the bound is inactive: z = 4 gives inv = 0.25,
        // whereas z = 2000 or z = -4 gives 0.001.
        const float u = x * inv, v = y * inv;
        for (size_t j = 0; j < 3; ++j) {
            J.getItem(0, j) = inv * (Rc.getItem(0, j) - u * Rc.getItem(2, j));
            J.getItem(1, j) = inv * (Rc.getItem(1, j) - v * Rc.getItem(2, j));
        }
        for (size_t k = 0; k < 3; ++k) {
            Math::Vector<float, 3> e(0.0f, 0.0f, 0.0f);
            e.getItem(k) = 1.0f;
            // Camera-frame velocity of the point for a unit turn about axis k. With Rc = I, q =
            // (1, 0, 2) and k = 1, d = (2, 0, -1), and the row 0 entry is 2/2 + 1/4 = 1.25, that
            // is 1 + u^2 for u = 0.5.
            const Math::Vector<float, 3> d = Rc * cross(e, q);
            J.getItem(0, 3 + k) = d.getItem(0) / z - x * d.getItem(2) / (z * z);
            J.getItem(1, 3 + k) = d.getItem(1) / z - y * d.getItem(2) / (z * z);
        }
    }
};

}  // namespace CV
}  // namespace AR

#endif
