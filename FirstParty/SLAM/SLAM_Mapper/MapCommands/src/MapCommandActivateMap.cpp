/*
 * Makes the source map named by the command's id the active one, by passing that id and the
 * mapper's map manager to MapperThreadObject. The outcome becomes 1 or -1, the two codes
 * describeOutput has words for.
 */
#include "SLAM/Mapper/MapCommands/MapCommandActivateMap.h"

#include "SLAM/Mapper/MapManager/MapManager.h"
#include "SLAM/Mapper/Mapper/Mapper.h"
#include "SLAM/Mapper/MapManager/MapperThreadObject.h"

#include "MapIdText.h"

#include "AR/Common/Logger.h"

#include <cstdio>

namespace SLAM {
namespace Mapper {

SLAM_MAPPER_DEFINE_TYPE(MapCommandActivateMap, MapCommand)

MapCommandActivateMap::MapCommandActivateMap() : MapCommand(MapId()) {}

AR::Common::String MapCommandActivateMap::describeOutput(int result) {
    if (result == 1) return AR::Common::String("Succeeded activating Source Map");
    if (result == -1) return AR::Common::String("Could not Activate Source Map");
    return AR::Common::String("Undefined value");
}

// snprintf stops at 254 characters plus the terminator, so a long id shortens the message and
// cannot overrun the buffer.
AR::Common::String MapCommandActivateMap::describe() {
    char text[255];
    std::snprintf(text, sizeof(text), "MapCommandActivateMap: id '%s' (generation %d)", mapIdText(getMapId()),
                  mapIdGeneration(getMapId()));
    return AR::Common::String(text);
}

int MapCommandActivateMap::execute(Mapper* mapper) {
    return MapperThreadObject::activateSourceMap(mapper->getMapManager(), getMapId()) ? 1 : -1;
}

}  // namespace Mapper
}  // namespace SLAM
