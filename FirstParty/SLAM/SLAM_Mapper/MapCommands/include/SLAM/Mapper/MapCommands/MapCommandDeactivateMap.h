// Marks the target map inactive in the map manager.
#ifndef SLAM_MAPPER_MAPCOMMANDDEACTIVATEMAP_H
#define SLAM_MAPPER_MAPCOMMANDDEACTIVATEMAP_H

#include "SLAM/Mapper/CommandBase/MapCommand.h"

namespace SLAM {
namespace Mapper {

class MapCommandDeactivateMap : public MapCommand {
public:
    MapCommandDeactivateMap();

    SLAM_MAPPER_DECLARE_TYPE;
    AR::Common::String describeOutput(int result) override;

    AR::Common::String describe() override;
    int execute(Mapper* mapper) override;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
