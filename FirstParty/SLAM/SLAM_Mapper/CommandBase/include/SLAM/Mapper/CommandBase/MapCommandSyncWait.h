// A subscriber that a caller blocks on until its command has finished (or was
// dropped by a mapper that stopped).
#ifndef SLAM_MAPPER_MAPCOMMANDSYNCWAIT_H
#define SLAM_MAPPER_MAPCOMMANDSYNCWAIT_H

#include "SLAM/Mapper/CommandBase/MapCommandSubscriber.h"

#include "AR/Common/SynchronizerWithState.h"

namespace SLAM {
namespace Mapper {

class MapCommandSyncWait : public MapCommandSubscriber {
public:
    MapCommandSyncWait() : synchronizer(false) {}

    void onMapCommandStart(MapCommand*) override {}
    void onMapCommandFinish(MapCommand*, int) override { synchronizer.signal(); }

    // Blocks until the finish notice, clearing it.
    void wait() { synchronizer.wait(true); }

private:
    AR::Common::SynchronizerWithState synchronizer;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
