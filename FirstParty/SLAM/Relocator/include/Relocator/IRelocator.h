// The relocaliser's relocalisation face, used by the tracker-side relocator
// thread: relocalise one camera image against the maps of the feature
// database, then read the poses and the pose estimation's inliers. The
// results stay valid until the next relocate.
#ifndef RELOCATOR_IRELOCATOR_H
#define RELOCATOR_IRELOCATOR_H

#include "Relocator/TargetIdentifier.h"

#include "AR/CV/Image/ImagePyramid.h"
#include "AR/Common/Vector.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"

#include <cstdint>
#include <utility>

namespace Relocator {

// The map-point ids of a relocation's pose-estimation inliers and their
// positions in the map, in the same order: what the trackers take.
typedef AR::Common::Vector<uint32_t> SourcePointIdVector;
typedef AR::Common::Vector<AR::Math::Vec3F> SourcePointPos3DVector;

class IRelocator {
public:
    // The pose maps map coordinates into the current camera's frame.
    typedef std::pair<TargetIdentifier, AR::Math::SE3<float> > RelocatedPose;
    typedef AR::Common::Vector<RelocatedPose> RelocatedPoseVector;
    typedef SourcePointIdVector InlierIdVector;
    typedef SourcePointPos3DVector InlierPosVector;

    virtual ~IRelocator() {}

    virtual bool relocate(const AR::CV::ImagePyramid<unsigned char, 8>& pyramid) = 0;
    virtual const RelocatedPoseVector& getRelocatedPoses() const = 0;
    // Map point ids of the pose estimation's inliers.
    virtual const InlierIdVector& getPoseEstimationInliers() const = 0;
    // Their positions, in the same order.
    virtual const InlierPosVector& getPoseEstimationInlierPos3Ds() const = 0;
    virtual float getInlierRatio() const = 0;
};

}  // namespace Relocator

#endif
