// The narrow gate through which map commands, running on the mapper thread,
// reach the map manager's mapper-only operations. The manager must not be null.
#ifndef SLAM_MAPPER_MAPPERTHREADOBJECT_H
#define SLAM_MAPPER_MAPPERTHREADOBJECT_H

#include "SLAM/common/Camera.h"
#include "SLAM/mapfiles/ISourceMapIO.h"
#include "SLAM/common/MapId.h"
#include "SLAM/map/SourceMap.h"

#include "AR/Common/Path.h"
#include "AR/Common/String.h"

namespace SLAM {
namespace Mapper {

class MapManager;

class MapperThreadObject {
public:
    // The manager's map of that id (matched by name), or null.
    static const SourceMap* getSourceMap(const MapManager* manager, const MapId& id);
    static SourceMap* getSourceMap(MapManager* manager, const MapId& id);
    static bool saveMap(MapManager* manager, ISourceMapIO::Ptr io, const MapId& id, const AR::Common::Path& path,
                        bool writeReferenceMap);
    static bool loadMap(MapManager* manager, ISourceMapIO::Ptr io, SourceMap* map, const AR::Common::Path& path,
                        const Camera& camera, const AR::Common::String& name, bool keepContent);
    static bool clearSourceMap(MapManager* manager, const MapId& id);
    static bool activateSourceMap(MapManager* manager, const MapId& id);
    static bool deactivateSourceMap(MapManager* manager, const MapId& id);
    static bool destroySourceMap(MapManager* manager, const MapId& id);
};

}  // namespace Mapper
}  // namespace SLAM

#endif
