// replay: whether a camera's view turns between frames as the gyroscope's
// turns, carried into the camera by the IMU's and the camera's T_BS, would turn
// it. A camera's T_BS written the other way round (the body in the camera's
// frame, as a transform from the IMU to the camera reads) puts the camera on
// another axis of the body: the view then turns as the inverted transform
// would turn it. Images stored mirrored left to right (a webcam's mirror
// mode) or turned half round (a camera mounted upside down whose T_BS says
// upright) turn as the flipped image would. The trackers follow either at
// full quality.
#ifndef REPLAY_VIEWTURNS_H
#define REPLAY_VIEWTURNS_H

#include "Patches.h"
#include "Sequence.h"

#include <cstdint>
#include <vector>

namespace Replay {

// Textured patches of a frame found again in a later one, for each mistake:
// as given, nearer where the turn through the camera's T_BS as given puts
// them; mistaken, nearer where the mistake puts them.
struct ViewTurns {
    PatchVotes inverted;    // the camera's T_BS written the other way round
    PatchVotes mirrored;    // its images mirrored left to right
    PatchVotes upsideDown;  // its images turned half round

    void add(const ViewTurns& other) {
        inverted.add(other.inverted);
        mirrored.add(other.mirrored);
        upsideDown.add(other.upsideDown);
    }
};

// Two images of the camera (rows packed) and the IMU's turn between them (the
// later body's axes in the earlier's).
ViewTurns viewTurns(const CameraCalibration& camera, const RigidTransform& imu, const Matrix3& turn,
                    const std::vector<uint8_t>& first, const std::vector<uint8_t>& second);

// Camera c's view over the eight pairs of frames a quarter of a second apart
// over which the gyroscope turns most (a degree at least), summed. An image
// that does not read is left to the feed, which reports it.
ViewTurns viewTurnsOf(const Sequence& sequence, int c);

}  // namespace Replay

#endif
