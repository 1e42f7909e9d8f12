/*
 * Takes the source map named by the command's id out of active use, by passing that id and the
 * mapper's map manager to MapperThreadObject. The outcome becomes 1 or -1, the two codes
 * describeOutput has words for.
 */
#include "SLAM/Mapper/MapCommands/MapCommandDeactivateMap.h"

#include "SLAM/Mapper/MapManager/MapManager.h"
#include "SLAM/Mapper/Mapper/Mapper.h"
#include "SLAM/Mapper/MapManager/MapperThreadObject.h"

#include "MapIdText.h"

#include "AR/Common/Logger.h"

#include <cstdio>

namespace SLAM {
namespace Mapper {

SLAM_MAPPER_DEFINE_TYPE(MapCommandDeactivateMap, MapCommand)

MapCommandDeactivateMap::MapCommandDeactivateMap() : MapCommand(MapId()) {}

AR::Common::String MapCommandDeactivateMap::describeOutput(int result) {
    if (result == 1) return AR::Common::String("Succeeded deactivating Source Map");
    if (result == -1) return AR::Common::String("Could not deactivate Source Map");
    return AR::Common::String("Undefined value");
}

// snprintf stops at 254 characters plus the terminator, so a long id shortens the message and
// cannot overrun the buffer.
AR::Common::String MapCommandDeactivateMap::describe() {
    char text[255];
    std::snprintf(text, sizeof(text), "MapCommandDeactivateMap: id '%s' (generation %d)", mapIdText(getMapId()),
                  mapIdGeneration(getMapId()));
    return AR::Common::String(text);
}

int MapCommandDeactivateMap::execute(Mapper* mapper) {
    return MapperThreadObject::deactivateSourceMap(mapper->getMapManager(), getMapId()) ? 1 : -1;
}

}  // namespace Mapper
}  // namespace SLAM
