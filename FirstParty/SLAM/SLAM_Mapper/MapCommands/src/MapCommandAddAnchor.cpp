/*
 * Resolves the command's map id to a map, builds an anchor from the stored pose and anchor id
 * against that map, and adds it there. The result is 1 if the map takes the anchor, and -1 if it
 * does not or no map is found.
 */
#include "SLAM/Mapper/MapCommands/MapCommandAddAnchor.h"

#include "SLAM/Mapper/MapManager/MapManager.h"
#include "SLAM/Mapper/Mapper/Mapper.h"
#include "SLAM/Mapper/MapManager/MapperThreadObject.h"

#include "MapIdText.h"
#include "TargetMap.h"

#include "AR/Common/Logger.h"

#include <cstdio>

#include "SLAM/map/SourceAnchor.h"

namespace SLAM {
namespace Mapper {

SLAM_MAPPER_DEFINE_TYPE(MapCommandAddAnchor, MapCommand)

MapCommandAddAnchor::MapCommandAddAnchor(AnchorId id, const Pose& anchorPose)
    : MapCommand(MapId()), anchorId(id), pose(anchorPose) {}

AR::Common::String MapCommandAddAnchor::describe() { return AR::Common::String("MapCommandAddAnchor"); }

int MapCommandAddAnchor::execute(Mapper* mapper) {
    SourceMap* map = targetMap(mapper, getMapId());
    if (!map) {
        AR_LOG_ERROR("MapCommandAddAnchor::execute(): Failed to retrieve map (targetMapId=%d|%s)",
                     mapIdGeneration(getMapId()), mapIdText(getMapId()));
        return -1;
    }
    // Creation dereferences the map, so this has to stay behind the null check above.
    return map->addAnchor(SourceAnchor::create(pose, anchorId, *map)) ? 1 : -1;
}

}  // namespace Mapper
}  // namespace SLAM
