// Clears the target map; after success the command names the map's new
// generation.
#ifndef SLAM_MAPPER_MAPCOMMANDRESETMAP_H
#define SLAM_MAPPER_MAPCOMMANDRESETMAP_H

#include "SLAM/Mapper/CommandBase/MapCommand.h"

namespace SLAM {
namespace Mapper {

class MapCommandResetMap : public MapCommand {
public:
    MapCommandResetMap();

    SLAM_MAPPER_DECLARE_TYPE;
    AR::Common::String describeOutput(int result) override;

    AR::Common::String describe() override;
    unsigned int getProperties() const override;
    int execute(Mapper* mapper) override;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
