// An anchor as a tracker-side map copy carries it: id, the source map revision
// of its last move, and its world pose.
#ifndef SLAM_ANCHORPOINT_H
#define SLAM_ANCHORPOINT_H

#include "SLAM/common/Pose.h"
#include "SLAM/map/SourceAnchor.h"

#include <cstdint>

namespace SLAM {

struct AnchorPoint {
    AnchorPoint() : uniqueId(SourceAnchor::InvalidId.get()), mapRevision(0) {}
    explicit AnchorPoint(const SourceAnchor& anchor)
        : uniqueId(anchor.getId().get()), mapRevision(anchor.getRevision()), pose(anchor.getPose()) {}

    uint32_t uniqueId;
    uint32_t mapRevision;
    Pose pose;  // world pose
};

}  // namespace SLAM

#endif
