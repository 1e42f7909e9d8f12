// Starts a new keyframe group in the target map when it holds keyframes.
#ifndef SLAM_MAPPER_MAPCOMMANDADDKEYFRAMEGROUP_H
#define SLAM_MAPPER_MAPCOMMANDADDKEYFRAMEGROUP_H

#include "SLAM/Mapper/CommandBase/MapCommand.h"

namespace SLAM {
namespace Mapper {

class MapCommandAddKeyframeGroup : public MapCommand {
public:
    MapCommandAddKeyframeGroup();

    SLAM_MAPPER_DECLARE_TYPE;
    AR::Common::String describeOutput(int result) override;

    AR::Common::String describe() override;
    int execute(Mapper* mapper) override;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
