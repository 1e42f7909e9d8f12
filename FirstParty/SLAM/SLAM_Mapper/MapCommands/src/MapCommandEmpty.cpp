/*
 * Does nothing to the mapper and reports success, while still carrying the map id it was given.
 */
#include "SLAM/Mapper/MapCommands/MapCommandEmpty.h"

namespace SLAM {
namespace Mapper {

MapCommandEmpty::MapCommandEmpty(const MapId& mapId) : MapCommand(mapId) {}

AR::Common::String MapCommandEmpty::describe() { return AR::Common::String("Empty command"); }

int MapCommandEmpty::execute(Mapper*) { return 1; }

}  // namespace Mapper
}  // namespace SLAM
