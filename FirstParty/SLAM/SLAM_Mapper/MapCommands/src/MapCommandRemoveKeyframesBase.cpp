/*
 * Holds the removal steps shared by commands that differ in which keyframes they pick. execute()
 * finds the map, has findKeyframesToRemove() fill keyframesToRemove, and then removes one keyframe
 * group per listed id.
 */
#include "SLAM/Mapper/MapCommands/MapCommandRemoveKeyframesBase.h"

#include "SLAM/Mapper/MapManager/MapManager.h"
#include "SLAM/Mapper/Mapper/Mapper.h"
#include "SLAM/Mapper/MapManager/MapperThreadObject.h"

#include "MapIdText.h"
#include "TargetMap.h"

#include "AR/Common/Logger.h"

#include <cstdio>

namespace SLAM {
namespace Mapper {

SLAM_MAPPER_DEFINE_TYPE(MapCommandRemoveKeyframesBase, MapCommand)

MapCommandRemoveKeyframesBase::MapCommandRemoveKeyframesBase() : MapCommand(MapId()) {}

unsigned int MapCommandRemoveKeyframesBase::getProperties() const { return PROPERTY_REMOVES_KEYFRAMES; }

int MapCommandRemoveKeyframesBase::execute(Mapper* mapper) {
    SourceMap* map = targetMap(mapper, getMapId());
    if (!map) return -1;
    findKeyframesToRemove(map);
    // Works from the list of ids, not from the keyframe set, so the set is not being iterated
    // while it shrinks.
    for (uint32_t i = 0; i < keyframesToRemove.size(); ++i) map->removeKeyframeGroup(keyframesToRemove[i]);
    AR_LOG_INFO("%s::execute(): Removed %zu keyframes", getTypeName(), static_cast<size_t>(keyframesToRemove.size()));
    // This also holds for a map that had no keyframes before the command ran.
    if (map->getKeyframeSet().size() == 0) {
        map->clear();
        AR_LOG_INFO("%s: No active keyframes in map, clearing map.", getTypeName());
    }
    return 1;
}

}  // namespace Mapper
}  // namespace SLAM
