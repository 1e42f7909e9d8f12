// Sets the map's scale factor, or its user-defined scale factor.
#ifndef SLAM_MAPPER_MAPCOMMANDSETMAPSCALEFACTOR_H
#define SLAM_MAPPER_MAPCOMMANDSETMAPSCALEFACTOR_H

#include "SLAM/Mapper/CommandBase/MapCommand.h"

namespace SLAM {
namespace Mapper {

class MapCommandSetMapScaleFactor : public MapCommand {
public:
    MapCommandSetMapScaleFactor(float scale, bool userDefined);

    SLAM_MAPPER_DECLARE_TYPE;

    AR::Common::String describeOutput(int result) override;
    AR::Common::String describe() override;
    int execute(Mapper* mapper) override;

private:
    float scale;
    bool mUserDefined;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
