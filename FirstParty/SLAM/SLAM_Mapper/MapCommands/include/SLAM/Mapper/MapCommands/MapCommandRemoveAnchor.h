// Removes an anchor from the target map.
#ifndef SLAM_MAPPER_MAPCOMMANDREMOVEANCHOR_H
#define SLAM_MAPPER_MAPCOMMANDREMOVEANCHOR_H

#include "SLAM/Mapper/CommandBase/MapCommand.h"

#include "SLAM/common/MapIdentifiers.h"

namespace SLAM {
namespace Mapper {

class MapCommandRemoveAnchor : public MapCommand {
public:
    explicit MapCommandRemoveAnchor(AnchorId anchorId);

    SLAM_MAPPER_DECLARE_TYPE;

    AR::Common::String describe() override;
    int execute(Mapper* mapper) override;

private:
    AnchorId anchorId;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
