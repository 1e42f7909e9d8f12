// Removes the keyframe groups of the keyframes a derived command picks, and
// clears the map when no keyframe is left.
#ifndef SLAM_MAPPER_MAPCOMMANDREMOVEKEYFRAMESBASE_H
#define SLAM_MAPPER_MAPCOMMANDREMOVEKEYFRAMESBASE_H

#include "SLAM/Mapper/CommandBase/MapCommand.h"

#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/map/SourceMap.h"

#include "AR/Common/Vector.h"

namespace SLAM {
namespace Mapper {

class MapCommandRemoveKeyframesBase : public MapCommand {
public:
    MapCommandRemoveKeyframesBase();

    SLAM_MAPPER_DECLARE_TYPE;

    unsigned int getProperties() const override;
    int execute(Mapper* mapper) override;
    // Fills the list of keyframes to remove.
    virtual void findKeyframesToRemove(SourceMap* map) = 0;

    const AR::Common::Vector<KeyframeId>& getKeyframesToRemove() const { return keyframesToRemove; }

protected:
    AR::Common::Vector<KeyframeId> keyframesToRemove;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
