// Point-to-plane ICP against a depth map. Reference points with normals (taken
// from one keyframe's depth map by a grid of local plane fits or by
// normal-space sampling) are moved by a candidate pose into a target depth
// map; each is paired with the pixel it projects onto, and the residual is the
// distance of that partner from the plane through the moved point. The
// constraint gives the pose refiner the error of a pose and the normal
// equations of one Gauss-Newton step.
#ifndef AR_CV_ICPPOSECONSTRAINT_H
#define AR_CV_ICPPOSECONSTRAINT_H

#include "AR/CV/Camera.h"
#include "AR/CV/Image/Image.h"
#include "AR/CV/Pose/AbstractPoseConstraint.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Optimization/RobustWeight.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"

#include <cstddef>
#include <cstdint>

namespace AR {
namespace CV {

template <class PREC>
class ICPDepthMapPoseConstraint : public AbstractPoseConstraint<PREC> {
public:
    // Point (x, y, z) then its unit normal (nx, ny, nz), in the reference frame.
    typedef Common::Vector<Math::Vector<PREC, 6>, Common::VectorGrowDoubling<16>> ReferenceVector;

    struct ObservedICPPoint {
        // The reference point and normal in world coordinates.
        Math::Vector<PREC, 3> point;
        Math::Vector<PREC, 3> normal;
        // No valid partner in the last evaluation.
        bool rejected;
    };

    ICPDepthMapPoseConstraint();
    ~ICPDepthMapPoseConstraint() override;
    ICPDepthMapPoseConstraint(const ICPDepthMapPoseConstraint&) = delete;
    ICPDepthMapPoseConstraint& operator=(const ICPDepthMapPoseConstraint&) = delete;

    // The sum of squared residuals of the points paired under pose (world to
    // target camera), by the vision library when useVisilib is set and a 16-bit
    // map is there, else by the reference path. The flag is not read.
    PREC evaluatePose(const Math::SE3<PREC>& pose, bool weighted) override;
    // The weighted normal equations of the last evaluation into H (upper
    // triangle only) and g; pose is not read.
    void addConstraints(const Math::SE3<PREC>& pose, Math::Matrix<PREC, 6, 6>& H, Math::Vector<PREC, 6>& g) override;
    virtual PREC evaluatePoseReference(const Math::SE3<PREC>& pose, bool weighted);
    virtual PREC evaluatePoseVisilib(const Math::SE3<PREC>& pose, bool weighted);

    // Points at the reference (not owned), sizes the per-point vectors and
    // zeroes the observed points; with transform, moves them into the world.
    void setPointsNormals(const ReferenceVector* referencePointsNormals, const Math::SE3<PREC>& pose, bool transform);
    void transformToWorld();

    // The target depth camera at the depth map's size.
    Camera<PREC> camera;
    // Target depth in metres (0 or less: none), or in millimetres (0: none).
    Image<PREC> depthmapFloat;
    Image<unsigned short> depthmapUShort;
    Common::Vector<ObservedICPPoint> observedPoints;
    // Largest accepted distance between a moved point and its partner.
    PREC maxDistance;
    const ReferenceVector* reference_points_normals;
    // Reference frame to world.
    Math::SE3<PREC> referencePose;
    Math::Matrix<PREC, 6, 6> lastNormalMatrix;
    Common::Vector<Math::Vector<PREC, 6>> jacobians;
    Common::Vector<PREC> residuals;
    // Squared distances from the vision library.
    Common::Vector<PREC> errors;
    // Not owned; null weighs every residual 1.
    Math::Optimization::RobustWeight<PREC>* weightFunction;
    uint32_t numUsedConstraints;
    bool useVisilib;

private:
    bool hasDepthMap() const;
    // Records the squared residuals of the accepted points with the weight.
    void recordAccepted(uint32_t accepted);
};

// The constraint with the id of the keyframe its reference points come from.
template <class PREC, class ID>
class ICPDepthMapPoseConstraintWithId : public ICPDepthMapPoseConstraint<PREC> {
public:
    ID keyframeId;
};

// One reference point at every grid node (x, y = 1, 1 + step, ... inside the
// border) where a local plane fits the node and its four neighbours, moved by
// pose (R p + t, R n). A step below 1 is taken as 1.
template <class PREC>
typename ICPDepthMapPoseConstraint<PREC>::ReferenceVector setICPReferenceFromDepthMap(
    const Image<PREC>& depthMap, Math::SE3<PREC> pose, const Camera<PREC>& camera, int step);

// Normal-space sampling: the planar grid nodes are sorted into direction bins
// by their normal and maxPoints of them drawn so that every populated usable
// direction is equally likely. Draws from one process-wide random sequence.
template <class PREC>
typename ICPDepthMapPoseConstraint<PREC>::ReferenceVector setICPReferenceFromDepthMapNormalSelection(
    const Image<PREC>& depthMap, Math::SE3<PREC> pose, const Camera<PREC>& camera, size_t maxPoints, size_t step);

}  // namespace CV
}  // namespace AR

#endif
