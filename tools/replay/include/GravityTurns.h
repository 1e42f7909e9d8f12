// replay: whether the gyroscope's readings turn gravity in the accelerometer's
// readings as the two sensors of one rigid body must. A head's tilt turns the
// gravity the accelerometer reads against the tilt the gyroscope reads; a
// gyroscope that reads the other way round, or a frame of axes that is not
// right-handed (one axis negated in both sensors), turns it the other way,
// which the trackers follow at full quality with every pose wrong.
#ifndef REPLAY_GRAVITYTURNS_H
#define REPLAY_GRAVITYTURNS_H

#include "Sequence.h"

#include <vector>

namespace Replay {

struct GravityTurns {
    // From -1 to 1: how much closer the accelerometer's readings at the end of
    // each second come to its readings at the start turned by the gyroscope's
    // turns than turned by their opposite (0 where the two are alike, as at
    // rest or in turns about gravity alone).
    double agreement = 0.0;
    // The seconds compared (each begins half a second after the one before;
    // a second with a gap of 50 ms in the readings is left out).
    size_t spans = 0;
    // The root mean square of the tilt the gyroscope reads in a second, degrees.
    double tiltDegrees = 0.0;

    // Ten seconds compared (5.5 s of readings) and enough tilt for the
    // agreement to tell, and the opposite turns fit far better: no walk of a
    // head with a right-handed IMU comes near (over a walk it was 0 where a
    // vehicle's accelerations, a step's bob or a large bias drowned the tilt,
    // and over six seconds of a vehicle's at the lowest -0.14).
    bool backwards() const { return spans >= 10 && tiltDegrees >= 1.0 && agreement <= -0.5; }
};

GravityTurns gravityTurns(const std::vector<ImuRow>& rows);

}  // namespace Replay

#endif
