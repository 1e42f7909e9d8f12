// Drops the colour images of every keyframe but the most recent one.
#ifndef SLAM_MAPPER_MAPCOMMANDREMOVEKEYFRAMECOLORIMAGES_H
#define SLAM_MAPPER_MAPCOMMANDREMOVEKEYFRAMECOLORIMAGES_H

#include "SLAM/Mapper/CommandBase/MapCommand.h"

#include "SLAM/common/MapIdentifiers.h"

namespace SLAM {
namespace Mapper {

class MapCommandRemoveKeyframeColorImages : public MapCommand {
public:
    MapCommandRemoveKeyframeColorImages();

    SLAM_MAPPER_DECLARE_TYPE;

    AR::Common::String describe() override;
    unsigned int getProperties() const override;
    int execute(Mapper* mapper) override;

    // The keyframe that kept its image; invalid until the command ran.
    const KeyframeId& getKeptKeyframe() const { return keptKeyframe; }

private:
    KeyframeId keptKeyframe;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
