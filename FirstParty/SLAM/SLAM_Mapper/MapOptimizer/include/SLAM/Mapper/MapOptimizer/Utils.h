// Keeping the derived keyframe poses in step after a solve: the inverse pose of
// every optimised keyframe, and the poses of secondary-camera keyframes, which
// follow the primary keyframe of their stereo group.
#ifndef SLAM_MAPPER_MAPOPTIMIZER_UTILS_H
#define SLAM_MAPPER_MAPOPTIMIZER_UTILS_H

#include "SLAM/map/SourceMapPoint.h"
#include "SLAM/map/SourceMapSlice.h"

#include "AR/Common/FlatSet.h"

namespace SLAM {
namespace Mapper {
namespace MapOptimizer {
namespace Utils {

// cameraInWorld = inverse of worldInCamera for every slice keyframe that exists.
void updateKeyframes(const SourceMapSlice& slice);
// worldInCamera = E * (primary's worldInCamera) for every secondary keyframe of
// the slice whose primary exists.
void updateSecondaryKeyframes(const SourceMapSlice& slice);
// Inserts the slice's points that are mostly observed outside the slice: more
// than numObs observations, of which fewer than floor(n * ratio) are inlier
// observations by slice keyframes. The set is not cleared.
void selectSemiConstantMapPoints(const SourceMapSlice* slice, unsigned numObs, float ratio,
                                 AR::Common::FlatSet<SourceMapPoint*>& set);

}  // namespace Utils
}  // namespace MapOptimizer
}  // namespace Mapper
}  // namespace SLAM

#endif
