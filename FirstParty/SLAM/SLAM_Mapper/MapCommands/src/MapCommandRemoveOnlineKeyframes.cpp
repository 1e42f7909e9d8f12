/*
 * Picks the keyframes that are not offline and leaves their removal to
 * MapCommandRemoveKeyframesBase::execute(), which calls findKeyframesToRemove() with a map that
 * has already been found.
 */
#include "SLAM/Mapper/MapCommands/MapCommandRemoveOnlineKeyframes.h"

#include "SLAM/map/SourceKeyframe.h"

namespace SLAM {
namespace Mapper {

SLAM_MAPPER_DEFINE_TYPE(MapCommandRemoveOnlineKeyframes, MapCommandRemoveKeyframesBase)

MapCommandRemoveOnlineKeyframes::MapCommandRemoveOnlineKeyframes() {}

AR::Common::String MapCommandRemoveOnlineKeyframes::describe() {
    return AR::Common::String("Removing all keyframes created at runtime");
}

void MapCommandRemoveOnlineKeyframes::findKeyframesToRemove(SourceMap* map) {
    // The list is a member, so without this a second run would list the ids of the first again.
    keyframesToRemove.clear();
    for (const SourceKeyframe::Ptr& keyframe : map->getKeyframeSet().getKeyframes()) {
        if (!keyframe->isOffline()) keyframesToRemove.push_back(keyframe->getId());
    }
}

}  // namespace Mapper
}  // namespace SLAM
