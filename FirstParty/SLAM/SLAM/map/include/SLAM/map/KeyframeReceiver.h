// Told by the mono keyframe insertion about a new keyframe's detected
// keypoints, on the mapper thread; what it does with them is its own affair.
#ifndef SLAM_KEYFRAMERECEIVER_H
#define SLAM_KEYFRAMERECEIVER_H

#include "SLAM/map/SourceKeyframe.h"

#include "AR/Common/RuntimeUniqueStringId.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

namespace SLAM {

class KeyframeReceiver {
public:
    virtual ~KeyframeReceiver() {}
    virtual void onNewKeyframe(const AR::Common::RuntimeUniqueStringId& mapId, const SourceKeyframe& keyframe,
                               const AR::Common::Vector<AR::Math::Vec2F>& keypoints, float averageSceneDepth) = 0;
};

}  // namespace SLAM

#endif
