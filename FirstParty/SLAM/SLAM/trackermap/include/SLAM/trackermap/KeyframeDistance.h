// How far a camera pose is from the nearest keyframe of a map copy, and how
// the keyframes to compare with are chosen.
#ifndef SLAM_KEYFRAMEDISTANCE_H
#define SLAM_KEYFRAMEDISTANCE_H

#include "SLAM/trackermap/Map.h"

namespace SLAM {

// {0, 0}: there was no keyframe to compare with.
struct KeyframeDistance {
    float distance = 0.0f;
    float angle = 0.0f;  // radians, between the viewing directions
};

// The codes of "Vesko.SLAM.Tracker.KeyframeSelector.keyframeDistanceMode".
enum KEYFRAME_DISTANCE_CHECK_MODE : int {
    KEYFRAME_DISTANCE_ALL = 0,
    KEYFRAME_DISTANCE_LAST_ONLY = 1,
    KEYFRAME_DISTANCE_ONLINE_ONLY = 2,
    KEYFRAME_DISTANCE_GROUP_ONLY = 3
};

typedef Map::KeyframePointerVector KeyframeConstPtrSmallVector;

}  // namespace SLAM

#endif
