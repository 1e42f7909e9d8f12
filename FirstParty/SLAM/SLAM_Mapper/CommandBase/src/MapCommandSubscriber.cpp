/*
 * Builds each log line from a fresh describe() call, so the command must still exist at both
 * notices; the result never reaches the log.
 */
#include "SLAM/Mapper/CommandBase/MapCommandSubscriber.h"

#include "SLAM/Mapper/CommandBase/MapCommand.h"

#include "AR/Common/Logger.h"

namespace SLAM {
namespace Mapper {

MapCommandSubscriber::~MapCommandSubscriber() {}

void MapCommandSubscriber::onMapCommandStart(MapCommand* command) {
    AR_LOG_INFO("%s::Start", command->describe().c_str());
}

void MapCommandSubscriber::onMapCommandFinish(MapCommand* command, int) {
    AR_LOG_INFO("%s::Finish", command->describe().c_str());
}

}  // namespace Mapper
}  // namespace SLAM
