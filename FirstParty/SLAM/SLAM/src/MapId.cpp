/*
 * Prints a map id as its id and generation, or a marker when invalid.
 */
#include "SLAM/MapId.h"

#include "AR/Common/IO.h"

namespace SLAM {

std::ostream& operator<<(std::ostream& out, const MapId& mapId) {
    if (!mapId.isValid()) return out << "_INVALID_";
    return out << mapId.id << ' ' << mapId.generation;
}

}  // namespace SLAM
