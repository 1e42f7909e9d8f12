// Destroys the target map; its revision is not raised afterwards.
#ifndef SLAM_MAPPER_MAPCOMMANDDESTROYMAP_H
#define SLAM_MAPPER_MAPCOMMANDDESTROYMAP_H

#include "SLAM/Mapper/CommandBase/MapCommand.h"

namespace SLAM {
namespace Mapper {

class MapCommandDestroyMap : public MapCommand {
public:
    MapCommandDestroyMap();

    SLAM_MAPPER_DECLARE_TYPE;
    AR::Common::String describeOutput(int result) override;

    AR::Common::String describe() override;
    unsigned int getProperties() const override;
    int execute(Mapper* mapper) override;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
