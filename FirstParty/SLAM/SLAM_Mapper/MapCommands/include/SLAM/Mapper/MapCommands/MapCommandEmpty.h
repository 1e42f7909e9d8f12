// The command that changes nothing and succeeds: queued to wake the mapper so
// that it raises the map's revision and refreshes the voter and the map copy.
// It keeps the base's type and properties, which the queue relies on.
#ifndef SLAM_MAPPER_MAPCOMMANDEMPTY_H
#define SLAM_MAPPER_MAPCOMMANDEMPTY_H

#include "SLAM/Mapper/CommandBase/MapCommand.h"

namespace SLAM {
namespace Mapper {

class MapCommandEmpty : public MapCommand {
public:
    explicit MapCommandEmpty(const MapId& mapId);

    // "Empty command".
    AR::Common::String describe() override;
    // 1.
    int execute(Mapper* mapper) override;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
