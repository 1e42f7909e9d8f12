// The subscriber a caller waits on until its command has finished: hold one
// reference, attach it, queue the command, then waitForResult().
#ifndef SLAM_MAPPER_MAPCOMMANDSUBSCRIBERADDKF_H
#define SLAM_MAPPER_MAPCOMMANDSUBSCRIBERADDKF_H

#include "SLAM/Mapper/CommandBase/MapCommandSubscriber.h"

#include "AR/Common/SynchronizerWithState.h"

namespace SLAM {
namespace Mapper {

class MapCommandSubscriberAddKF : public MapCommandSubscriber {
public:
    MapCommandSubscriberAddKF();
    ~MapCommandSubscriberAddKF() override;

    // Sets the result to 0; logs nothing.
    void onMapCommandStart(MapCommand* command) override;
    // Stores the result, then signals.
    void onMapCommandFinish(MapCommand* command, int r) override;

    // Blocks until the command finished (clearing the signal) and gives its result.
    int waitForResult();
    AR::Common::SynchronizerWithState& getSynchronizer() { return synchronizer; }
    // Valid on the waiter's side only after the wait returned.
    int getResult() const { return result; }

private:
    AR::Common::SynchronizerWithState synchronizer;
    int result;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
