// Adds an anchor whose id the builder drew when it made the command.
#ifndef SLAM_MAPPER_MAPCOMMANDADDANCHOR_H
#define SLAM_MAPPER_MAPCOMMANDADDANCHOR_H

#include "SLAM/Mapper/CommandBase/MapCommand.h"

#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/common/Pose.h"

namespace SLAM {
namespace Mapper {

class MapCommandAddAnchor : public MapCommand {
public:
    MapCommandAddAnchor(AnchorId anchorId, const Pose& pose);

    SLAM_MAPPER_DECLARE_TYPE;

    AR::Common::String describe() override;
    int execute(Mapper* mapper) override;

    AnchorId getAnchorId() const { return anchorId; }

private:
    AnchorId anchorId;
    Pose pose;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
