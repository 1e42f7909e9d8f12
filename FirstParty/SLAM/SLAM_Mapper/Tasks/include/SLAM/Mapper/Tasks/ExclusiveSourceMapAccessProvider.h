// Grants exclusive access to a source map: the mapper, whose thread is the only
// other one that changes maps.
#ifndef SLAM_MAPPER_EXCLUSIVESOURCEMAPACCESSPROVIDER_H
#define SLAM_MAPPER_EXCLUSIVESOURCEMAPACCESSPROVIDER_H

#include "SLAM/Mapper/Tasks/ExclusiveSourceMapAccessor.h"

#include "SLAM/common/MapId.h"

namespace SLAM {
namespace Mapper {

class ExclusiveSourceMapAccessProvider {
public:
    // False, without calling the accessor, when the map is unknown or the
    // provider shuts down.
    virtual bool requestExclusiveSourceMapAccess(const MapId& mapId, ExclusiveSourceMapAccessor* accessor) = 0;

protected:
    ~ExclusiveSourceMapAccessProvider() {}
};

}  // namespace Mapper
}  // namespace SLAM

#endif
