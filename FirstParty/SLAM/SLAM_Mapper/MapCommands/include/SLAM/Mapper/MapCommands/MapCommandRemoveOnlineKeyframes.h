// Removes every keyframe made at run time; keyframes loaded from a file stay.
#ifndef SLAM_MAPPER_MAPCOMMANDREMOVEONLINEKEYFRAMES_H
#define SLAM_MAPPER_MAPCOMMANDREMOVEONLINEKEYFRAMES_H

#include "SLAM/Mapper/MapCommands/MapCommandRemoveKeyframesBase.h"

namespace SLAM {
namespace Mapper {

class MapCommandRemoveOnlineKeyframes : public MapCommandRemoveKeyframesBase {
public:
    MapCommandRemoveOnlineKeyframes();

    SLAM_MAPPER_DECLARE_TYPE;

    AR::Common::String describe() override;
    void findKeyframesToRemove(SourceMap* map) override;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
