// One entry of a source map's trajectory record: the last pose of a keyframe
// the map ever held, or of a keyframe candidate.
#ifndef SLAM_TRAJECTORYKEYFRAME_H
#define SLAM_TRAJECTORYKEYFRAME_H

#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/common/Pose.h"

#include <cstdint>

namespace SLAM {

struct TrajectoryKeyframe {
    static constexpr unsigned int MAX_NUM_CAMERAS = 2;

    TrajectoryKeyframe();
    // Active from the start; a camera id of 2 or more is reported and kept.
    TrajectoryKeyframe(uint16_t keyframeId, const Pose& pose, unsigned int cameraId, bool isKeyframe);

    uint16_t keyframeId;
    Pose pose;  // camera to world
    uint16_t cameraId;
    bool isActive;    // the keyframe is still in the map
    bool isKeyframe;  // false for a candidate
};

}  // namespace SLAM

#endif
