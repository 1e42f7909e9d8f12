// replay: whether camera 0's view turns between frames as the gyroscope's
// turns, carried into the camera by the IMU's and camera 0's T_BS, would turn
// it. A camera's T_BS written the other way round (the body in the camera's
// frame, as a transform from the IMU to the camera reads) puts the camera on
// another axis of the body: the view then turns as the inverted transform
// would turn it, and the trackers follow a rig that is not there at full
// quality.
#ifndef REPLAY_VIEWTURNS_H
#define REPLAY_VIEWTURNS_H

#include "Patches.h"
#include "Sequence.h"

#include <cstdint>
#include <vector>

namespace Replay {

// Textured patches of a frame found again in a later one: as given, nearer
// where the turn through camera 0's T_BS as given puts them; mistaken, nearer
// where it puts them through the T_BS inverted.
using ViewTurns = PatchVotes;

// Two images of camera 0 (rows packed) and the IMU's turn between them (the
// later body's axes in the earlier's).
ViewTurns viewTurns(const CameraCalibration& camera, const RigidTransform& imu, const Matrix3& turn,
                    const std::vector<uint8_t>& first, const std::vector<uint8_t>& second);

// The eight pairs of frames a quarter of a second apart over which the
// gyroscope turns most (a degree at least), summed. An image that does not
// read is left to the feed, which reports it.
ViewTurns viewTurnsOf(const Sequence& sequence);

}  // namespace Replay

#endif
