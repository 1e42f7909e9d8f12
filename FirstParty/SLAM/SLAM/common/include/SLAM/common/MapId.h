// The id of a map: its generated name and a generation that starts at 1 and
// rises each time the map is cleared. Maps are found by name alone.
#ifndef SLAM_MAPID_H
#define SLAM_MAPID_H

#include "AR/Common/RuntimeUniqueStringId.h"

#include <cstdint>
#include <ostream>

namespace SLAM {

class MapId {
public:
    MapId() : generation(0) {}
    MapId(const AR::Common::RuntimeUniqueStringId& name, uint16_t mapGeneration) : id(name), generation(mapGeneration) {}

    // A name and a generation other than 0.
    bool isValid() const { return id.getId().length() > 0 && generation != 0; }
    bool hasSameName(const MapId& other) const { return id.getId() == other.id.getId(); }

    AR::Common::RuntimeUniqueStringId id;
    uint16_t generation;
};

// Same name and generation.
bool operator==(const MapId& a, const MapId& b);
inline bool operator!=(const MapId& a, const MapId& b) { return !(a == b); }
// By name (byte-wise), then generation: sorted containers keep one entry per id.
bool operator<(const MapId& a, const MapId& b);

// "<name> <generation>", or "_INVALID_" for an invalid id.
std::ostream& operator<<(std::ostream& out, const MapId& mapId);

}  // namespace SLAM

#endif
