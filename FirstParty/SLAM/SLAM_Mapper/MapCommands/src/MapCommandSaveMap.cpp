/*
 * Writes the target map to a path through the ISourceMapIO given at construction. execute() only
 * checks that the map exists and leaves the writing to MapperThreadObject::saveMap().
 */
#include "SLAM/Mapper/MapCommands/MapCommandSaveMap.h"

#include "SLAM/Mapper/MapManager/MapManager.h"
#include "SLAM/Mapper/Mapper/Mapper.h"
#include "SLAM/Mapper/MapManager/MapperThreadObject.h"

#include "MapIdText.h"

#include "AR/Common/Logger.h"

#include <cstdio>

namespace SLAM {
namespace Mapper {

SLAM_MAPPER_DEFINE_TYPE(MapCommandSaveMap, MapCommand)

MapCommandSaveMap::MapCommandSaveMap(ISourceMapIO::Ptr io, const AR::Common::Path& mapPath, bool referenceMap)
    : MapCommand(MapId()), mapIO(io), path(mapPath), writeReferenceMap(referenceMap) {}

AR::Common::String MapCommandSaveMap::describeOutput(int result) {
    if (result == 1) return AR::Common::String("Map saved successfully");
    if (result == -1) return AR::Common::String("Failed to retrieve Map");
    return AR::Common::String("Undefined value");
}

AR::Common::String MapCommandSaveMap::describe() {
    char text[255];
    // snprintf cuts the text to 254 characters plus the terminator. The prefix takes 20, so a path
    // longer than 233 characters is shortened here, though not in the path used for saving.
    std::snprintf(text, sizeof(text), "MapCommandSaveMap: '%s'", path.get().c_str());
    return AR::Common::String(text);
}

int MapCommandSaveMap::execute(Mapper* mapper) {
    MapManager* manager = mapper->getMapManager();
    // The validity test comes first, so no lookup is made for an invalid id.
    if (!getMapId().isValid() || !MapperThreadObject::getSourceMap(manager, getMapId())) {
        AR_LOG_ERROR("MapCommandSaveMap::execute(): Failed to retrieve map");
        return -1;
    }
    // A failed write returns the same -1 as a missing map.
    return MapperThreadObject::saveMap(manager, mapIO, getMapId(), path, writeReferenceMap) ? 1 : -1;
}

}  // namespace Mapper
}  // namespace SLAM
