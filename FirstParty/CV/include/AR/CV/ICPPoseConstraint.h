// Point-to-plane ICP against a depth map: the oriented reference points taken
// from a depth map (a grid of local plane fits, or normal-space sampling over
// direction bins) and the record that holds them.
#ifndef AR_CV_ICPPOSECONSTRAINT_H
#define AR_CV_ICPPOSECONSTRAINT_H

#include "AR/CV/Camera.h"
#include "AR/CV/Image/Image.h"
#include "AR/Common/Vector.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"

#include <cstddef>

namespace AR {
namespace CV {

template <class PREC>
class ICPDepthMapPoseConstraint {
public:
    // Point (x, y, z) then its unit normal (nx, ny, nz), in the reference frame.
    typedef Common::Vector<Math::Vector<PREC, 6>, Common::VectorGrowDoubling<16>> ReferenceVector;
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
