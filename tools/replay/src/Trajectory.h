// replay: a trajectory line in the TUM format ("time x y z qx qy qz qw", the time in
// seconds with nine decimals, qw >= 0) of the body's pose. The tracker's pose is
// the IMU's; the body's, the frame of every T_BS, is T_WB = T_WI * T_BI^-1.
#ifndef REPLAY_TRAJECTORY_H
#define REPLAY_TRAJECTORY_H

#include "Sequence.h"

#include "VIO/TrackerLib/velkor.h"

#include <cstdint>
#include <cstdio>

namespace Replay {

void writeTumLine(FILE* f, int64_t timeNs, const velkor_pose& imuPose, const RigidTransform& imuInBody);

}  // namespace Replay

#endif
