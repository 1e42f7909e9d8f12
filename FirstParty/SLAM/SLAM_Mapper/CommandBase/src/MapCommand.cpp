#include "SLAM/Mapper/CommandBase/MapCommand.h"

namespace SLAM {
namespace Mapper {

SLAM_MAPPER_DEFINE_TYPE(MapCommand, AR::Common::BaseType)

MapCommand::MapCommand(const MapId& id) : mapId(id), creationTime(AR::Common::TimeStamp::current()) {}

// The members go in reverse order: the map id, then the subscriber.
MapCommand::~MapCommand() {}

AR::Common::String MapCommand::describeOutput(int) { return AR::Common::String("No Description"); }

void MapCommand::log(MapperKPILogger*) {}

unsigned int MapCommand::getProperties() const { return PROPERTY_ADOPTS_NEW_GENERATION; }

}  // namespace Mapper
}  // namespace SLAM
