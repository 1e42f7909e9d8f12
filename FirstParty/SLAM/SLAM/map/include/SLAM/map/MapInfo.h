// Plain records that the map manager fills from a source map for readers on
// other threads: its size, its keyframe statistics and its summary.
#ifndef SLAM_MAPINFO_H
#define SLAM_MAPINFO_H

#include "SLAM/map/SourceKeyframeSet.h"

#include "AR/Common/String.h"
#include "AR/Common/TimeStamp.h"

#include <cstdint>

namespace SLAM {

struct MapSize {
    MapSize() : numKeyframes(0), numMapPoints(0) {}
    uint32_t numKeyframes;
    uint32_t numMapPoints;
};

// The keyframe set's own statistics record.
typedef SourceKeyframeSet::Stats KeyframeStats;

struct MapInfo {
    MapInfo() : generation(0), mapRevision(0), gbaRevision(0), loopClosureCount(0), scale(1.0f) {}
    AR::Common::String id;
    uint16_t generation;
    uint32_t mapRevision;
    uint32_t gbaRevision;
    uint32_t loopClosureCount;
    AR::Common::TimeStamp revisionTimeStamp;
    float scale;
};

}  // namespace SLAM

#endif
