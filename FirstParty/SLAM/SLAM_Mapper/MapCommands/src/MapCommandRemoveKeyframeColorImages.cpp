/*
 * Strips the color image from the keyframes of the target map, sparing the one with the latest
 * image time stamp. execute() walks the same keyframe vector twice: the first pass settles which
 * id to spare and stores it in keptKeyframe, the second clears the image of the others. The
 * keyframes themselves stay in the map.
 */
#include "SLAM/Mapper/MapCommands/MapCommandRemoveKeyframeColorImages.h"

#include "SLAM/Mapper/MapManager/MapManager.h"
#include "SLAM/Mapper/Mapper/Mapper.h"
#include "SLAM/Mapper/MapManager/MapperThreadObject.h"

#include "MapIdText.h"
#include "TargetMap.h"

#include "AR/Common/Logger.h"

#include <cstdio>

namespace SLAM {
namespace Mapper {

SLAM_MAPPER_DEFINE_TYPE(MapCommandRemoveKeyframeColorImages, MapCommand)

MapCommandRemoveKeyframeColorImages::MapCommandRemoveKeyframeColorImages() : MapCommand(MapId()) {}

AR::Common::String MapCommandRemoveKeyframeColorImages::describe() {
    return AR::Common::String("Removing color images from all but the most recent keyframe");
}

unsigned int MapCommandRemoveKeyframeColorImages::getProperties() const { return 0; }

int MapCommandRemoveKeyframeColorImages::execute(Mapper* mapper) {
    SourceMap* map = targetMap(mapper, getMapId());
    if (!map) return -1;
    const SourceKeyframeVectorWithUniqueId& keyframes = map->getKeyframeSet().getKeyframes();
    bool found = false;
    AR::Common::TimeStamp latest;
    for (const SourceKeyframe::Ptr& keyframe : keyframes) {
        // Signed comparison; the first keyframe met wins a tie.
        const AR::Common::TimeStamp t = keyframe->getImageTimeStamp();
        // found lets the first keyframe in whatever its stamp, so the default value of latest is
        // never compared. Stamps 5, 9, 7 end with latest at 9.
        if (!found || latest < t) {
            found = true;
            latest = t;
            keptKeyframe = keyframe->getId();
        }
    }
    // This needs its own pass, because the keyframe to spare is known only once all stamps have
    // been read. A map without keyframes skips both loops and still returns 1.
    for (const SourceKeyframe::Ptr& keyframe : keyframes) {
        if (keyframe->getId().uniqueId == keptKeyframe.uniqueId) continue;
        keyframe->setColorImage(nullptr);
    }
    AR_LOG_INFO("%s::execute(): Removed color images from all but latest keyframe", getTypeName());
    return 1;
}

}  // namespace Mapper
}  // namespace SLAM
