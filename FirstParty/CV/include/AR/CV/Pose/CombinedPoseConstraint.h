// A weighted sum of other constraints (not owned).
#ifndef AR_CV_POSE_COMBINEDPOSECONSTRAINT_H
#define AR_CV_POSE_COMBINEDPOSECONSTRAINT_H

#include "AR/CV/Pose/AbstractPoseConstraint.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Vector.h"

namespace AR {
namespace CV {

// Evaluates several constraints at one pose and sums their errors and normal equations, each
// scaled by its weight. Index i names the same constraint in all three vectors. evaluatePose has
// to run before addConstraints at the same pose, because the constraints may build their equations
// from what it left in them.
template <class PREC>
class CombinedPoseConstraint : public AbstractPoseConstraint<PREC> {
public:
    Common::Vector<AbstractPoseConstraint<PREC>*> constraints;
    Common::Vector<PREC> weights;
    // Unweighted error of each constraint, as of the last evaluatePose.
    Common::Vector<PREC> errors;

    void addConstraint(AbstractPoseConstraint<PREC>* constraint, PREC weight) {
        constraints.push_back(constraint);
        weights.push_back(weight);
        errors.resize(constraints.size());
        AR_ASSERT(constraints.size() == weights.size());
    }

    PREC evaluatePose(const Math::SE3<PREC>& pose, bool weighted) override {
        AR_ASSERT(constraints.size() == weights.size() && constraints.size() == errors.size());
        if (!consistent()) return PREC(0);
        PREC sum = 0;
        for (uint32_t i = 0; i < constraints.size(); ++i) {
            errors[i] = constraints[i]->evaluatePose(pose, weighted);
            // Errors 2 and 4 with weights 1 and 0.5 give 1*2 + 0.5*4 = 4; with no constraints the
            // sum stays 0.
            sum += weights[i] * errors[i];
        }
        return sum;
    }

    void addConstraints(const Math::SE3<PREC>& pose, Math::Matrix<PREC, 6, 6>& H, Math::Vector<PREC, 6>& g) override {
        AR_ASSERT(constraints.size() == weights.size() && constraints.size() == errors.size());
        if (!consistent()) return;
        for (uint32_t i = 0; i < constraints.size(); ++i) {
            // Constraints add to what they are given, so each one gets zeroed locals; passing H
            // and g directly would leave no way to scale its share alone.
            Math::Matrix<PREC, 6, 6> Hi;
            Math::Vector<PREC, 6> gi;
            for (size_t r = 0; r < 6; ++r) {
                gi.getItem(r) = PREC(0);
                for (size_t c = 0; c < 6; ++c) Hi.getItem(r, c) = PREC(0);
            }
            constraints[i]->addConstraints(pose, Hi, gi);
            for (size_t r = 0; r < 6; ++r) {
                g.getItem(r) += weights[i] * gi.getItem(r);
                for (size_t c = 0; c < 6; ++c) H.getItem(r, c) += weights[i] * Hi.getItem(r, c);
            }
        }
    }

private:
    bool consistent() const { return constraints.size() == weights.size() && constraints.size() == errors.size(); }
};

}  // namespace CV
}  // namespace AR

#endif
