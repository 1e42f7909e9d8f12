/*
 * Starts a new keyframe group in the keyframe set of the map that the command's id resolves to.
 * execute answers with 1 or -1, and describeOutput turns these codes into text.
 */
#include "SLAM/Mapper/MapCommands/MapCommandAddKeyframeGroup.h"

#include "SLAM/Mapper/MapManager/MapManager.h"
#include "SLAM/Mapper/Mapper/Mapper.h"
#include "SLAM/Mapper/MapManager/MapperThreadObject.h"

#include "MapIdText.h"
#include "TargetMap.h"

#include "AR/Common/Logger.h"

#include <cstdio>

namespace SLAM {
namespace Mapper {

SLAM_MAPPER_DEFINE_TYPE(MapCommandAddKeyframeGroup, MapCommand)

MapCommandAddKeyframeGroup::MapCommandAddKeyframeGroup() : MapCommand(MapId()) {}

AR::Common::String MapCommandAddKeyframeGroup::describeOutput(int result) {
    if (result == 1) return AR::Common::String("Added a new keyframe group successfully");
    if (result == -1) return AR::Common::String("Failed to add a new keyframe group");
    return AR::Common::String("Undefined value");
}

AR::Common::String MapCommandAddKeyframeGroup::describe() {
    return AR::Common::String("MapCommandAddKeyframeGroup: adding a new keyframe group");
}

// A map that cannot be resolved is the one case that gives -1. That path logs nothing here, so the
// return value is what tells a caller about it.
int MapCommandAddKeyframeGroup::execute(Mapper* mapper) {
    SourceMap* map = targetMap(mapper, getMapId());
    if (!map) return -1;
    map->getKeyframeSet().addNewKeyframeGroup();
    return 1;
}

}  // namespace Mapper
}  // namespace SLAM
