/*
 * Clears the target map through MapperThreadObject and then gives the command the id the map has
 * afterwards. execute() answers with a separate code for a missing map and for one that is not
 * initialized, and describeOutput() turns these codes into text.
 */
#include "SLAM/Mapper/MapCommands/MapCommandResetMap.h"

#include "SLAM/Mapper/MapManager/MapManager.h"
#include "SLAM/Mapper/Mapper/Mapper.h"
#include "SLAM/Mapper/MapManager/MapperThreadObject.h"

#include "MapIdText.h"
#include "TargetMap.h"

#include "AR/Common/Logger.h"

#include <cstdio>

namespace SLAM {
namespace Mapper {

SLAM_MAPPER_DEFINE_TYPE(MapCommandResetMap, MapCommand)

MapCommandResetMap::MapCommandResetMap() : MapCommand(MapId()) {}

AR::Common::String MapCommandResetMap::describeOutput(int result) {
    if (result == 1) return AR::Common::String("Map reset successfully");
    if (result == -1) return AR::Common::String("Map is not initialized yet");
    if (result == -2) return AR::Common::String("Failed to retrieve Map");
    return AR::Common::String("Undefined value");
}

AR::Common::String MapCommandResetMap::describe() { return AR::Common::String("MapCommandResetMap"); }

unsigned int MapCommandResetMap::getProperties() const {
    return PROPERTY_ADOPTS_NEW_GENERATION | PROPERTY_CREATES_NEW_MAP;
}

int MapCommandResetMap::execute(Mapper* mapper) {
    SourceMap* map = targetMap(mapper, getMapId());
    if (!map) {
        AR_LOG_ERROR("MapCommandResetMap::execute(): Failed to retrieve map (targetMapId=%d|%s)",
                     mapIdGeneration(getMapId()), mapIdText(getMapId()));
        return -2;
    }
    // An uninitialized map is left as it is and the command keeps its id. This is logged as
    // information, not as an error.
    if (!map->isInitialized(65535)) {
        AR_LOG_INFO("MapCommandResetMap::execute(): Attempted to reset uninitialized map (targetMapId=%d|%s)",
                    mapIdGeneration(getMapId()), mapIdText(getMapId()));
        return -1;
    }
    // The map pointer is used again after this call, so the code relies on clearing to empty the
    // SourceMap object without deleting it. The result is held back because the id is taken over
    // whether or not clearing succeeded.
    const bool cleared = MapperThreadObject::clearSourceMap(mapper->getMapManager(), map->getMapId());
    // Clearing raised the generation: the queue and the subscriber see the new one.
    setMapId(map->getMapId());
    // A failed clear shares -2 with a failed lookup, so describeOutput() gives the same text for
    // both.
    return cleared ? 1 : -2;
}

}  // namespace Mapper
}  // namespace SLAM
