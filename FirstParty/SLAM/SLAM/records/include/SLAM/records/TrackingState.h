// The state a tracker reports with each frame; its values are the trackers'.
#ifndef SLAM_TRACKINGSTATE_H
#define SLAM_TRACKINGSTATE_H

#include <cstdint>

namespace SLAM {

enum TRACKING_STATE : int32_t {};

}  // namespace SLAM

#endif
