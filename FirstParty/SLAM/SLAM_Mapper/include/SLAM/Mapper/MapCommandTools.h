// The mapper's public face for changes to a map outside the keyframe path: each
// builder makes the matching map command, sets its map and subscriber and
// hands it to the mapper's scheduler. Builders run on the caller's thread and
// do not wait for the command.
#ifndef SLAM_MAPPER_MAPCOMMANDTOOLS_H
#define SLAM_MAPPER_MAPCOMMANDTOOLS_H

#include "SLAM/Mapper/MapCommandSubscriber.h"

#include "SLAM/Camera.h"
#include "SLAM/Config_Vesko.h"
#include "SLAM/MapId.h"

#include "AR/Common/ArrayView.h"

namespace SLAM {
namespace Mapper {

class Mapper;

class MapCommandTools {
public:
    MapCommandTools(Mapper* mapper, Config_Vesko& config);
    virtual ~MapCommandTools();
    MapCommandTools(const MapCommandTools&) = delete;
    MapCommandTools& operator=(const MapCommandTools&) = delete;

    // Schedules a MapCommandSetMapCamera for mapId; subscriber may be null.
    virtual void setMapCamera(const AR::Common::ArrayView<Camera>& cameras, const MapId& mapId,
                              MapCommandSubscriber* subscriber) const;

private:
    Mapper* mapper;
    Config_Vesko& config;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
