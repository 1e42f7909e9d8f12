// A task's records of the maps it works on, one per map name, kept sorted by
// the name's text (byte-wise) and found by bisection; the map's generation
// takes no part, so a record outlives a clear of its map.
#ifndef SLAM_MAPPER_MAPDATABYNAME_H
#define SLAM_MAPPER_MAPDATABYNAME_H

#include "SLAM/common/MapId.h"

#include "AR/Common/RuntimeUniqueStringId.h"
#include "AR/Common/Vector.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace SLAM {
namespace Mapper {

// Where the map's record is or belongs: the first record whose name is not
// below the map's; found tells whether its name is the map's.
template <class RECORDS>
uint32_t mapRecordPosition(const RECORDS& records, const MapId& mapId, bool& found) {
    const char* const name = mapId.id.getId().c_str();
    uint32_t lo = 0;
    uint32_t hi = records.size();
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (std::strcmp(records[mid].first.getId().c_str(), name) < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    found = lo < records.size() && std::strcmp(records[lo].first.getId().c_str(), name) == 0;
    return lo;
}

// The record of the map's name, inserted (default-made) at its place when absent.
template <class RECORD, class GROWTH, class ALLOCATION>
RECORD& findOrAddMapData(
    AR::Common::Vector<std::pair<AR::Common::RuntimeUniqueStringId, RECORD>, GROWTH, ALLOCATION>& records,
    const MapId& mapId) {
    bool found = false;
    const uint32_t at = mapRecordPosition(records, mapId, found);
    if (!found) records.insert(records.begin() + at, std::make_pair(mapId.id, RECORD()));
    return records[at].second;
}

}  // namespace Mapper
}  // namespace SLAM

#endif
