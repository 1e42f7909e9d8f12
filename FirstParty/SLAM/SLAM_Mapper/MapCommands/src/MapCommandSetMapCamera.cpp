/*
 * Replaces the camera list of a map with the one held by the command. The constructor limits the
 * list to what a map can take, and execute() puts it into the map and records the change in the
 * map revision.
 */
#include "SLAM/Mapper/MapCommands/MapCommandSetMapCamera.h"

#include "SLAM/Mapper/MapManager/MapperThreadObject.h"
#include "SLAM/Mapper/Mapper/Mapper.h"

#include "AR/Common/LogError.h"

namespace SLAM {
namespace Mapper {

SLAM_MAPPER_DEFINE_TYPE(MapCommandSetMapCamera, MapCommand)

MapCommandSetMapCamera::MapCommandSetMapCamera(const AR::Common::ArrayView<Camera>& view) : MapCommand(MapId()) {
    if (view.size() == 0) AR::Common::logError("cameras.size()>0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    // A map has at most two cameras; further ones are not taken.
    const uint32_t n = view.size() < SourceMap::MAX_NUM_CAMERAS ? static_cast<uint32_t>(view.size())
                                                                 : SourceMap::MAX_NUM_CAMERAS;
    cameras.assign(view.begin(), view.begin() + n);
}

AR::Common::String MapCommandSetMapCamera::describeOutput(int result) {
    if (result == 1) return AR::Common::String("Map camera successfully set");
    if (result == -1) return AR::Common::String("Setting map camera failed");
    return AR::Common::String("Undefined value");
}

AR::Common::String MapCommandSetMapCamera::describe() {
    return AR::Common::String("MapCommandSetMapCamera: setting camera for map");
}

int MapCommandSetMapCamera::execute(Mapper* mapper) {
    if (cameras.size() == 0) AR::Common::logError("mCameras.size()>0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    SourceMap* map = MapperThreadObject::getSourceMap(mapper->getMapManager(), getMapId());
    if (!map) return -1;
    // The list is replaced, not merged: a map with two cameras that is given one ends up with one.
    map->getCameras() = cameras;
    // The cameras were written straight through the reference from getCameras(), so the revision
    // is raised as a separate step, after the new list is in place.
    map->incMapRev("setCameras", false);
    return 1;
}

}  // namespace Mapper
}  // namespace SLAM
