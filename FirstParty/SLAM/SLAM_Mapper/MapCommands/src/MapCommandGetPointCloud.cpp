/*
 * Refreshes a caller's point record from the target map, but only when the two revisions differ,
 * so repeated reads of an unchanged map cost one comparison. A refresh replaces the whole list and
 * stamps the record with the map's revision.
 */
#include "SLAM/Mapper/MapCommands/MapCommandGetPointCloud.h"

#include "SLAM/Mapper/MapManager/MapManager.h"
#include "SLAM/Mapper/Mapper/Mapper.h"
#include "SLAM/Mapper/MapManager/MapperThreadObject.h"

#include "MapIdText.h"
#include "TargetMap.h"

#include "AR/Common/Logger.h"

#include <cstdio>

namespace SLAM {
namespace Mapper {

SLAM_MAPPER_DEFINE_TYPE(MapCommandGetPointCloud, MapCommand)

MapCommandGetPointCloud::MapCommandGetPointCloud(PointCloudData* record) : MapCommand(MapId()), data(record) {}

AR::Common::String MapCommandGetPointCloud::describe() { return AR::Common::String("MapCommandGetPointCloud"); }

int MapCommandGetPointCloud::execute(Mapper* mapper) {
    SourceMap* map = targetMap(mapper, getMapId());
    if (!map) {
        AR_LOG_ERROR("MapCommandGetPointCloud::execute(): Failed to retrieve map (targetMapId=%d|%s)",
                     mapIdGeneration(getMapId()), mapIdText(getMapId()));
        return -1;
    }
    // A null record counts as success with nothing to fill. A record at revision 7 keeps its
    // points while the map is at 7, and is rebuilt once the map reports 8.
    if (!data || data->revision == map->getMapRevision()) return 1;
    data->points.clear();
    data->revision = map->getMapRevision();
    const SourceMapPointVectorWithUniqueId& points = map->getMapPointSet().getMapPoints();
    // The full point count is an upper bound, since outliers are skipped below.
    data->points.reserve(points.size());
    for (const SourceMapPoint::Ptr& point : points) {
        if (!point->isInlier()) continue;
        const AR::Math::Vec3F& p = point->getPosition();
        PointCloudData::Point out;
        out.x = p.getItem(0);
        out.y = p.getItem(1);
        out.z = p.getItem(2);
        out.id = point->getId().uniqueId.get();
        data->points.push_back(out);
    }
    return 1;
}

}  // namespace Mapper
}  // namespace SLAM
