// A task's records of the maps it works on, one per map name, kept sorted by
// the name's text (byte-wise) and found by bisection; the map's generation
// takes no part, so a record outlives a clear of its map.
#ifndef SLAM_MAPPER_MAPDATABYNAME_H
#define SLAM_MAPPER_MAPDATABYNAME_H

#include "SLAM/MapId.h"

#include "AR/Common/RuntimeUniqueStringId.h"
#include "AR/Common/Vector.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace SLAM {
namespace Mapper {

// Where the map's name is or belongs: the first record whose name is not below it.
template <class RECORD, class GROWTH, class ALLOCATION>
uint32_t mapDataPlace(
    const AR::Common::Vector<std::pair<AR::Common::RuntimeUniqueStringId, RECORD>, GROWTH, ALLOCATION>& records,
    const char* name) {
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
    return lo;
}

// The record of the map's name, inserted (default-made) at its place when absent.
template <class RECORD, class GROWTH, class ALLOCATION>
RECORD& findOrAddMapData(
    AR::Common::Vector<std::pair<AR::Common::RuntimeUniqueStringId, RECORD>, GROWTH, ALLOCATION>& records,
    const MapId& mapId) {
    const char* const name = mapId.id.getId().c_str();
    const uint32_t at = mapDataPlace(records, name);
    if (at == records.size() || std::strcmp(records[at].first.getId().c_str(), name) != 0) {
        records.insert(records.begin() + at, std::make_pair(mapId.id, RECORD()));
    }
    return records[at].second;
}

}  // namespace Mapper
}  // namespace SLAM

#endif
