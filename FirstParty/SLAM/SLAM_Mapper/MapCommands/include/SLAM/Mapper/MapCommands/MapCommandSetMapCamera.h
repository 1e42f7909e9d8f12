// Replaces the cameras of a map (at most two, the first the primary camera)
// and raises its revision.
#ifndef SLAM_MAPPER_MAPCOMMANDSETMAPCAMERA_H
#define SLAM_MAPPER_MAPCOMMANDSETMAPCAMERA_H

#include "SLAM/Mapper/CommandBase/MapCommand.h"

#include "SLAM/common/Camera.h"
#include "SLAM/map/SourceMap.h"

#include "AR/Common/ArrayView.h"

namespace SLAM {
namespace Mapper {

class MapCommandSetMapCamera : public MapCommand {
public:
    // Copies the cameras; an empty view is reported.
    explicit MapCommandSetMapCamera(const AR::Common::ArrayView<Camera>& cameras);

    SLAM_MAPPER_DECLARE_TYPE;

    AR::Common::String describeOutput(int result) override;
    // "MapCommandSetMapCamera: setting camera for map".
    AR::Common::String describe() override;
    int execute(Mapper* mapper) override;

    const SourceMap::CameraVector& getCameras() const { return cameras; }

private:
    SourceMap::CameraVector cameras;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
