/*
 * Resolves the command's map id to a map and removes the anchor with the stored id from it.
 */
#include "SLAM/Mapper/MapCommands/MapCommandRemoveAnchor.h"

#include "SLAM/Mapper/MapManager/MapManager.h"
#include "SLAM/Mapper/Mapper/Mapper.h"
#include "SLAM/Mapper/MapManager/MapperThreadObject.h"

#include "MapIdText.h"
#include "TargetMap.h"

#include "AR/Common/Logger.h"

#include <cstdio>

namespace SLAM {
namespace Mapper {

SLAM_MAPPER_DEFINE_TYPE(MapCommandRemoveAnchor, MapCommand)

MapCommandRemoveAnchor::MapCommandRemoveAnchor(AnchorId id) : MapCommand(MapId()), anchorId(id) {}

AR::Common::String MapCommandRemoveAnchor::describe() { return AR::Common::String("MapCommandRemoveAnchor"); }

// A result of -1 covers two cases: the map could not be resolved, which is logged here, or
// removeAnchor returned false, which is not logged here.
int MapCommandRemoveAnchor::execute(Mapper* mapper) {
    SourceMap* map = targetMap(mapper, getMapId());
    if (!map) {
        AR_LOG_ERROR("MapCommandRemoveAnchor::execute(): Failed to retrieve map (targetMapId=%d|%s)",
                     mapIdGeneration(getMapId()), mapIdText(getMapId()));
        return -1;
    }
    return map->removeAnchor(anchorId) ? 1 : -1;
}

}  // namespace Mapper
}  // namespace SLAM
