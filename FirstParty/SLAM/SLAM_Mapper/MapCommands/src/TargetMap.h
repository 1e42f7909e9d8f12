// The source map a command works on: none for an invalid target id.
#ifndef SLAM_MAPPER_MAPCOMMANDS_TARGETMAP_H
#define SLAM_MAPPER_MAPCOMMANDS_TARGETMAP_H

#include "SLAM/Mapper/Mapper/Mapper.h"
#include "SLAM/Mapper/MapManager/MapperThreadObject.h"

#include "SLAM/common/MapId.h"
#include "SLAM/map/SourceMap.h"

namespace SLAM {
namespace Mapper {

inline SourceMap* targetMap(Mapper* mapper, const MapId& id) {
    return id.isValid() ? MapperThreadObject::getSourceMap(mapper->getMapManager(), id) : nullptr;
}

}  // namespace Mapper
}  // namespace SLAM

#endif
