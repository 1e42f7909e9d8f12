// Points seen by cameras on a body whose pose in the world is refined: the
// camera point is S * T^-1 * X. The Jacobian follows the tracking filter's
// error state (t <- t + v in the world, R <- R exp(w) in the body); it serves
// the pose covariance, not refinement.
#ifndef AR_CV_POSE_POINTOBSERVATIONPOSECONSTRAINTWITHSECONDARYPOSE_H
#define AR_CV_POSE_POINTOBSERVATIONPOSECONSTRAINTWITHSECONDARYPOSE_H

#include "AR/CV/Pose/PointObservationConstraintBase.h"
#include "AR/CV/Pose/PoseConstraintsHelper.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Vector.h"

namespace AR {
namespace CV {

// Scores a body pose against image observations and turns the errors into normal equations for
// that pose. evaluatePose projects the points, stores residuals and Tukey weights in
// correspondenceInfos and returns the root mean square error. addConstraints reads those records,
// so it has to follow evaluatePose at the same pose; otherwise residuals and Jacobians belong to
// different poses. computePoseJacobian supplies the derivatives for one point.
template <class PREC_L, class PREC_H, class CORRESPONDENCE>
class PointObservationPoseConstraintWithSecondaryPose : public PointObservationConstraintBase<PREC_H, CORRESPONDENCE> {
public:
    typedef PointObservationConstraintBase<PREC_H, CORRESPONDENCE> Base;
    using Base::correspondenceInfos;
    using Base::correspondences;
    using Base::cutoffSquared;
    using Base::squaredErrors;
    using Base::threshold;

    // Body-to-camera poses, selected by the second meta item of a correspondence; the list must
    // reach the largest index in use.
    Common::Vector<Math::SE3<float>> secondaryPoses;

    PREC_H evaluatePose(const Math::SE3<PREC_H>& pose, bool weighted) override {
        AR_ASSERT(correspondences != nullptr);
        if (correspondences) {
            const Math::SE3<float> inverse = pose.inverse();
            for (uint32_t i = 0; i < correspondenceInfos.size(); ++i) {
                const CORRESPONDENCE& c = correspondences[i];
                const Math::SE3<float>& S = secondaryPoses[uint32_t(c.meta().getItem(1))];
                PoseConstraintsHelper::fillRecord(correspondenceInfos[i], S * (inverse * c.obj()), c.obs());
                // Refilled on each evaluation, because the median search in weightAndError may
                // reorder this list; the record keeps the value that belongs to point i.
                squaredErrors[i] = correspondenceInfos[i].squaredError;
            }
        }
        return PREC_H(
            PoseConstraintsHelper::weightAndError(correspondenceInfos, squaredErrors, threshold, cutoffSquared, weighted));
    }

    void addConstraints(const Math::SE3<PREC_H>& pose, Math::Matrix<PREC_H, 6, 6>& H,
                        Math::Vector<PREC_H, 6>& g) override {
        const Math::SE3<PREC_H> inverse = pose.inverse();
        Math::Matrix<float, 2, 6> J;
        for (uint32_t i = 0; i < correspondenceInfos.size(); ++i) {
            const CorrespondenceInfo& info = correspondenceInfos[i];
            // Points beyond the cut-off got weight zero in evaluatePose and would add nothing to
            // the sums.
            if (info.weight == 0.0f) continue;
            const CORRESPONDENCE& c = correspondences[i];
            computePoseJacobian(inverse, secondaryPoses[uint32_t(c.meta().getItem(1))], c.obj(), J);
            // Adds to the upper triangle of H and to g without clearing them, so several
            // constraints can share one system.
            PoseConstraintsHelper::accumulateJacobian<float, PREC_H>(J, info.residual, info.weight, H, g);
        }
    }

    // inversePose = (M, m) = T^-1.
    static void computePoseJacobian(const Math::SE3<PREC_H>& inversePose, const Math::SE3<float>& secondaryPose,
                                    Math::Vector<float, 3> X, Math::Matrix<float, 2, 6>& J) {
        const Math::Vector<float, 3> q = inversePose * X;
        const Math::Vector<float, 3> p = secondaryPose * q;
        const float x = p.getItem(0), y = p.getItem(1), z = p.getItem(2);
        // Derivative of (x/z, y/z) by the camera point; multiplied by the camera rotation below,
        // it becomes A, the derivative by the body point q.
        const float D[2][3] = {{1.0f / z, 0.0f, -x / (z * z)}, {0.0f, 1.0f / z, -y / (z * z)}};
        const auto& SR = secondaryPose.rotation();
        const auto& M = inversePose.rotation();
        float A[2][3];
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c)
                A[r][c] = D[r][0] * SR.getItem(0, size_t(c)) + D[r][1] * SR.getItem(1, size_t(c)) +
                          D[r][2] * SR.getItem(2, size_t(c));
        // A world shift v of the body changes q by -M v, which gives the columns -A M. A body
        // rotation w changes q by q x w, and a . (q x w) = w . (a x q) gives the last three
        // columns.
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 3; ++c) {
                float am = 0.0f;
                for (int k = 0; k < 3; ++k) am += A[r][k] * M.getItem(size_t(k), size_t(c));
                J.getItem(size_t(r), size_t(c)) = -am;
            }
            const Math::Vector<float, 3> a(A[r][0], A[r][1], A[r][2]);
            // With both poses at identity and X = (0, 0, 2), row 0 has a = (0.5, 0, 0) and rot =
            // (0, -1, 0), so the whole row is (-0.5, 0, 0, 0, -1, 0).
            const Math::Vector<float, 3> rot = cross(a, q);
            for (size_t k = 0; k < 3; ++k) J.getItem(size_t(r), 3 + k) = rot.getItem(k);
        }
    }
};

}  // namespace CV
}  // namespace AR

#endif
