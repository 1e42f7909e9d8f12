// The ICP features of a keyframe with a depth map: reference points with their
// unit normals in the keyframe's camera frame, the mean point of each cell of a
// 16 x 12 image grid, and a subsampled copy of the depth map. Made once by the
// ICP feature extractor and not changed after it is attached to the keyframe.
#ifndef SLAM_ICPFEATURES_H
#define SLAM_ICPFEATURES_H

#include "AR/CV/ICPPoseConstraint.h"
#include "AR/CV/Image/Image.h"
#include "AR/Common/RefCounterT.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

namespace SLAM {

class ICPFeatures : public AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_ThreadSafe> {
public:
    typedef AR::Common::SmartPtr<ICPFeatures> Ptr;
    typedef AR::Common::SmartPtr<const ICPFeatures> ConstPtr;
    // Point (x, y, z) then normal (nx, ny, nz): what the ICP pose constraint reads.
    typedef AR::CV::ICPDepthMapPoseConstraint<float>::ReferenceVector ReferenceVector;

    ICPFeatures() {}
    ICPFeatures(const ICPFeatures&) = delete;
    ICPFeatures& operator=(const ICPFeatures&) = delete;

    ReferenceVector pointsNormals;
    AR::Common::Vector<AR::Math::Vec3F> featureCenters;
    AR::CV::Image<float> subsampledDepth;
};

}  // namespace SLAM

#endif
