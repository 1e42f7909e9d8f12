/*
 * Loads a map file into a source map, which is either created for the purpose or looked up by the
 * command's id. The map must already have a camera, because the load is given the first one. Once
 * a map is found, its id is written back to the command, whether or not the load succeeds.
 */
#include "SLAM/Mapper/MapCommands/MapCommandLoadMap.h"

#include "SLAM/Mapper/MapManager/MapManager.h"
#include "SLAM/Mapper/Mapper/Mapper.h"
#include "SLAM/Mapper/MapManager/MapperThreadObject.h"

#include "MapIdText.h"

#include "AR/Common/Logger.h"

#include <cstdio>

namespace SLAM {
namespace Mapper {

SLAM_MAPPER_DEFINE_TYPE(MapCommandLoadMap, MapCommand)

MapCommandLoadMap::MapCommandLoadMap(ISourceMapIO::Ptr io, const AR::Common::Path& mapPath,
                                     const AR::Common::String& name, bool createNewMap, bool appendToMap,
                                     Config_Vesko&)
    : MapCommand(MapId()),
      mapIO(io),
      path(mapPath),
      mapName(name),
      mCreateNewMap(createNewMap),
      mAppendToMap(appendToMap) {}

AR::Common::String MapCommandLoadMap::describeOutput(int result) {
    if (result == 1) return AR::Common::String("Map loaded successfully");
    if (result == -1) return AR::Common::String("Failed to retrieve Map");
    return AR::Common::String("Undefined value");
}

AR::Common::String MapCommandLoadMap::describe() {
    char text[255];
    std::snprintf(text, sizeof(text), "MapCommandLoadMap: '%s'", path.get().c_str());
    return AR::Common::String(text);
}

unsigned int MapCommandLoadMap::getProperties() const {
    return PROPERTY_ADOPTS_NEW_GENERATION | PROPERTY_CREATES_NEW_MAP;
}

int MapCommandLoadMap::execute(Mapper* mapper) {
    MapManager* manager = mapper->getMapManager();
    SourceMap* map = nullptr;
    // Creation takes precedence over the id: with mCreateNewMap set, the command's id is not
    // looked at. With neither a creation request nor a valid id, map stays null and the command
    // fails below.
    if (mCreateNewMap) {
        map = manager->createSourceMap(nullptr);
    } else if (getMapId().isValid()) {
        map = MapperThreadObject::getSourceMap(manager, getMapId());
    }
    if (!map) {
        AR_LOG_ERROR("MapCommandLoadMap::execute(): Failed to retrieve map");
        return -1;
    }
    // The map's first camera is what the file is read against: without one
    // there is nothing to load with.
    if (map->getCameras().size() == 0) {
        AR_LOG_ERROR("MapCommandLoadMap::execute(): Map has no camera");
        setMapId(map->getMapId());
        return -1;
    }
    // A copy and not a reference, so the argument does not depend on the map's camera list while
    // the load works on that same map.
    const Camera camera = map->getCameras()[0];
    const bool loaded = MapperThreadObject::loadMap(manager, mapIO, map, path, camera, mapName, mAppendToMap);
    // Read after the load, so the command ends up with the id the map has at that point.
    setMapId(map->getMapId());
    return loaded ? 1 : -1;
}

}  // namespace Mapper
}  // namespace SLAM
