// Where the map-maintenance tasks keep their per-map records: vectors of (map
// name, record) pairs sorted by the text of the name (strcmp). The generation
// takes no part, so a record outlives a clear of its map unless its owner
// checks the generation.
#ifndef SLAM_MAPPER_MAPRECORDPOSITION_H
#define SLAM_MAPPER_MAPRECORDPOSITION_H

#include "SLAM/MapId.h"

#include <cstdint>
#include <cstring>

namespace SLAM {
namespace Mapper {

// The first record whose name is not below the map's; found tells whether its
// name is the map's.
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

}  // namespace Mapper
}  // namespace SLAM

#endif
