// Copies the inlier map points of the target map into the caller's record,
// unless the record already holds the map's current revision. The caller keeps
// the record alive until the command has finished.
#ifndef SLAM_MAPPER_MAPCOMMANDGETPOINTCLOUD_H
#define SLAM_MAPPER_MAPCOMMANDGETPOINTCLOUD_H

#include "SLAM/Mapper/CommandBase/MapCommand.h"

#include "SLAM/Mapper/MapCommands/PointCloudData.h"

namespace SLAM {
namespace Mapper {

class MapCommandGetPointCloud : public MapCommand {
public:
    explicit MapCommandGetPointCloud(PointCloudData* data);

    SLAM_MAPPER_DECLARE_TYPE;

    AR::Common::String describe() override;
    int execute(Mapper* mapper) override;

private:
    PointCloudData* data;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
