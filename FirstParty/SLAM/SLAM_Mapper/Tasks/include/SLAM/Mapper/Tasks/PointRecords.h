// The tasks keep records by map-point id; this lets go of those whose points
// the map no longer holds.
#ifndef SLAM_MAPPER_POINTRECORDS_H
#define SLAM_MAPPER_POINTRECORDS_H

#include "SLAM/map/SourceMapPointSet.h"

namespace SLAM {
namespace Mapper {

// Records (a map from a point's unique id to its record) of points gone are
// erased, each handed to release first. Amortised: a sweep costs what the
// records hold, and comes only once they outnumber twice the map's points,
// that is after as many points again have gone (their ids do not come back).
template <typename Records, typename Release>
void dropRecordsOfRemovedPoints(Records& records, const SourceMapPointSet& points, Release release) {
    if (records.size() <= 2u * points.size() + 64u) return;
    for (typename Records::iterator it = records.begin(); it != records.end();) {
        if (points.getMapPoint(MapPointId(MapPointId::UniqueId(it->first)))) {
            ++it;
            continue;
        }
        release(it->second);
        it = records.erase(it);
    }
}

}  // namespace Mapper
}  // namespace SLAM

#endif
