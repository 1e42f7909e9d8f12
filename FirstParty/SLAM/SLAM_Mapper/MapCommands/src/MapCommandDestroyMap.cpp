/*
 * Resolves the command's map id to a map and has MapperThreadObject destroy it under the id the
 * map itself reports. A map that cannot be resolved is logged and gives -1, as does a refused
 * destruction.
 */
#include "SLAM/Mapper/MapCommands/MapCommandDestroyMap.h"

#include "SLAM/Mapper/MapManager/MapManager.h"
#include "SLAM/Mapper/Mapper/Mapper.h"
#include "SLAM/Mapper/MapManager/MapperThreadObject.h"

#include "MapIdText.h"
#include "TargetMap.h"

#include "AR/Common/Logger.h"

#include <cstdio>

namespace SLAM {
namespace Mapper {

SLAM_MAPPER_DEFINE_TYPE(MapCommandDestroyMap, MapCommand)

MapCommandDestroyMap::MapCommandDestroyMap() : MapCommand(MapId()) {}

AR::Common::String MapCommandDestroyMap::describeOutput(int result) {
    if (result == 1) return AR::Common::String("Map destroyed successfully");
    if (result == -1) return AR::Common::String("Failed to destroy Map");
    return AR::Common::String("Undefined value");
}

AR::Common::String MapCommandDestroyMap::describe() { return AR::Common::String("MapCommandDestroyMap"); }

// A destroyed map has no revision to raise.
unsigned int MapCommandDestroyMap::getProperties() const {
    return PROPERTY_ADOPTS_NEW_GENERATION | PROPERTY_KEEPS_MAP_REVISION;
}

int MapCommandDestroyMap::execute(Mapper* mapper) {
    SourceMap* map = targetMap(mapper, getMapId());
    if (!map) {
        AR_LOG_ERROR("MapCommandDestroyMap::execute(): Failed to retrieve map (targetMapId=%d|%s)",
                     mapIdGeneration(getMapId()), mapIdText(getMapId()));
        return -1;
    }
    // The id is copied into a local before the call, so that the argument does not refer into the
    // map being destroyed. It is read from the map and not from the command, so it names the map
    // that targetMap settled on.
    const MapId own = map->getMapId();
    return MapperThreadObject::destroySourceMap(mapper->getMapManager(), own) ? 1 : -1;
}

}  // namespace Mapper
}  // namespace SLAM
