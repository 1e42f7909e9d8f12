// Marks the target map active in the map manager.
#ifndef SLAM_MAPPER_MAPCOMMANDACTIVATEMAP_H
#define SLAM_MAPPER_MAPCOMMANDACTIVATEMAP_H

#include "SLAM/Mapper/CommandBase/MapCommand.h"

namespace SLAM {
namespace Mapper {

class MapCommandActivateMap : public MapCommand {
public:
    MapCommandActivateMap();

    SLAM_MAPPER_DECLARE_TYPE;
    AR::Common::String describeOutput(int result) override;

    AR::Common::String describe() override;
    int execute(Mapper* mapper) override;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
