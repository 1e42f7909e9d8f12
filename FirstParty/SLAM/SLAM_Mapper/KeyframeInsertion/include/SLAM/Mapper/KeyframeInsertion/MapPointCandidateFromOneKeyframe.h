// A new point seen by the new keyframe only, as the stereo matcher and the
// depth-map point maker hand them to the keyframe insertion.
#ifndef SLAM_MAPPER_MAPPOINTCANDIDATEFROMONEKEYFRAME_H
#define SLAM_MAPPER_MAPPOINTCANDIDATEFROMONEKEYFRAME_H

#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <cstdint>

namespace SLAM {
namespace Mapper {

struct MapPointCandidateFromOneKeyframe {
    AR::Math::Vec2F posPix;  // full-resolution pixels
    AR::Math::Vec2F posCam;  // undistorted normalised image plane
    float invDepth;
    uint16_t keyframeUniqueId;  // written by the makers, not read by the insertion
    uint16_t keyframeSlot;
    AR::Math::Vec3F position;
    AR::Math::Vec3F normal;
};

typedef AR::Common::Vector<MapPointCandidateFromOneKeyframe, AR::Common::VectorGrowDoubling<16> >
    MapPointCandidateFromOneKeyframeVector;

}  // namespace Mapper
}  // namespace SLAM

#endif
