/*
 * Compares and prints map ids, working on the text of the name and on the generation.
 */
#include "SLAM/common/MapId.h"

#include "AR/Common/IO.h"

namespace SLAM {

bool operator==(const MapId& a, const MapId& b) { return a.generation == b.generation && a.id.getId() == b.id.getId(); }

bool operator<(const MapId& a, const MapId& b) {
    if (a.id.getId() < b.id.getId()) return true;
    if (b.id.getId() < a.id.getId()) return false;
    // Neither name sorts before the other here, so they are equal and the generation decides: 1
    // before 2.
    return a.generation < b.generation;
}

std::ostream& operator<<(std::ostream& out, const MapId& mapId) {
    if (!mapId.isValid()) return out << "_INVALID_";
    return out << mapId.id << ' ' << mapId.generation;
}

}  // namespace SLAM
