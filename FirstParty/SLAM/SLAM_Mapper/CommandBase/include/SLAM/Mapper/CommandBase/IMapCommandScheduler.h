// Where map commands are handed to the mapper thread, from any thread.
#ifndef SLAM_MAPPER_IMAPCOMMANDSCHEDULER_H
#define SLAM_MAPPER_IMAPCOMMANDSCHEDULER_H

#include "SLAM/common/MapId.h"
#include "SLAM/Mapper/CommandBase/MapCommand.h"

#include <memory>

namespace SLAM {
namespace Mapper {

class IMapCommandScheduler {
public:
    virtual ~IMapCommandScheduler() {}
    // Takes the command; callerName names the caller in the log.
    virtual void scheduleMapCommand(const char* callerName, std::unique_ptr<MapCommand> command) = 0;
    // Queues an empty command for the map: the mapper then raises its revision
    // and refreshes its voter and its map copy.
    virtual void scheduleEmptyMapCommand(const char* callerName, const MapId& mapId) = 0;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
