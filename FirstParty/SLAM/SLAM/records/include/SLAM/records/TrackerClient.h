// A client of the mapper that wants every camera frame the tracker hands over,
// with the map it tracks against, the pose and the tracking state.
#ifndef SLAM_TRACKERCLIENT_H
#define SLAM_TRACKERCLIENT_H

#include "SLAM/common/MapId.h"
#include "SLAM/records/TrackingState.h"

#include "AR/Math/SE3.h"

namespace SLAM {

// The tracker's frame record; clients only pass it on.
class InputFrame;

class TrackerClient {
public:
    virtual void onCameraFrame(const MapId& mapId, const InputFrame& frame, const AR::Math::SE3<float>& pose,
                               TRACKING_STATE state) = 0;

protected:
    // The mapper never deletes its clients.
    ~TrackerClient() {}
};

}  // namespace SLAM

#endif
