// An observer of one map command: told on the mapper thread when the command
// starts and how it finished. Reference counted, so that the builder waiting on
// it and the command holding it may let go in either order.
#ifndef SLAM_MAPPER_MAPCOMMANDSUBSCRIBER_H
#define SLAM_MAPPER_MAPCOMMANDSUBSCRIBER_H

#include "AR/Common/RefCounterT.h"

namespace SLAM {
namespace Mapper {

class MapCommand;

class MapCommandSubscriber : public AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_ThreadSafe> {
public:
    ~MapCommandSubscriber() override;

    // Both log the command's describe() at INFO.
    virtual void onMapCommandStart(MapCommand* command);
    // result is execute's value, 0 for a command that was skipped.
    virtual void onMapCommandFinish(MapCommand* command, int result);
};

}  // namespace Mapper
}  // namespace SLAM

#endif
