/*
 * Passes a command's result from the finishing thread to the waiter: it is stored before the
 * signal, so a woken waiter reads it and not the 0.
 */
#include "SLAM/Mapper/CommandBase/MapCommandSubscriberAddKF.h"

namespace SLAM {
namespace Mapper {

MapCommandSubscriberAddKF::MapCommandSubscriberAddKF() : synchronizer(false), result(0) {}

MapCommandSubscriberAddKF::~MapCommandSubscriberAddKF() {}

void MapCommandSubscriberAddKF::onMapCommandStart(MapCommand*) { result = 0; }

void MapCommandSubscriberAddKF::onMapCommandFinish(MapCommand*, int r) {
    result = r;
    synchronizer.signal();
}

int MapCommandSubscriberAddKF::waitForResult() {
    synchronizer.wait(true);
    return result;
}

}  // namespace Mapper
}  // namespace SLAM
