/*
 * Turns a camera change into a queued map command, filled in completely while the calling thread
 * still owns it, because scheduling moves it away.
 */
#include "SLAM/Mapper/MapCommandTools.h"

#include "SLAM/Mapper/MapCommandSetMapCamera.h"
#include "SLAM/Mapper/Mapper.h"

#include <memory>

namespace SLAM {
namespace Mapper {

MapCommandTools::MapCommandTools(Mapper* owner, Config_Vesko& configuration) : mapper(owner), config(configuration) {}

// The mapper is not owned here, so only the pointer is cleared.
MapCommandTools::~MapCommandTools() { mapper = nullptr; }

void MapCommandTools::setMapCamera(const AR::Common::ArrayView<Camera>& cameras, const MapId& mapId,
                                   MapCommandSubscriber* subscriber) const {
    std::unique_ptr<MapCommand> command(new MapCommandSetMapCamera(cameras));
    command->setMapId(mapId);
    // A null subscriber leaves the command's own setting alone, and one already in place is not
    // set again.
    if (subscriber && command->getSubscriber().get() != subscriber) command->setSubscriber(subscriber);
    mapper->getMapCommandScheduler()->scheduleMapCommand("setMapCamera", std::move(command));
}

}  // namespace Mapper
}  // namespace SLAM
