/*
 * Sets the scale factor of the target map, through one of two setters chosen by mUserDefined. The
 * constructor takes whatever value it is given; the range check is in execute(), so a bad value
 * shows up only as the result -1.
 */
#include "SLAM/Mapper/MapCommands/MapCommandSetMapScaleFactor.h"

#include "SLAM/Mapper/MapManager/MapManager.h"
#include "SLAM/Mapper/Mapper/Mapper.h"
#include "SLAM/Mapper/MapManager/MapperThreadObject.h"

#include "MapIdText.h"
#include "TargetMap.h"

#include "AR/Common/Logger.h"

#include <cstdio>

namespace SLAM {
namespace Mapper {

SLAM_MAPPER_DEFINE_TYPE(MapCommandSetMapScaleFactor, MapCommand)

MapCommandSetMapScaleFactor::MapCommandSetMapScaleFactor(float s, bool userDefined)
    : MapCommand(MapId()), scale(s), mUserDefined(userDefined) {}

AR::Common::String MapCommandSetMapScaleFactor::describeOutput(int result) {
    if (result == 1) return AR::Common::String("Map scale factor successfully set");
    if (result == -1) return AR::Common::String("Setting map scale factor failed");
    return AR::Common::String("Undefined value");
}

AR::Common::String MapCommandSetMapScaleFactor::describe() {
    return AR::Common::String("MapCommandSetMapScaleFactor: setting scale factor for map");
}

int MapCommandSetMapScaleFactor::execute(Mapper* mapper) {
    SourceMap* map = targetMap(mapper, getMapId());
    if (!map) return -1;
    // Written as a negation so that NaN is refused along with 0 and negative values: a comparison
    // with NaN is false, and scale <= 0.0f would let it through.
    if (!(scale > 0.0f)) return -1;
    if (mUserDefined) {
        map->setUserDefinedScaleFactor(scale);
    } else {
        map->setMapScaleFactor(scale);
    }
    return 1;
}

}  // namespace Mapper
}  // namespace SLAM
