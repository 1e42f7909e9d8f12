// replay: whether a camera's view moves as the rig travels. A walk that
// turns about the vertical alone turns a camera's view alike however it is
// turned about the vertical, so a camera T_BS whose rotation is a quarter or
// half turn off about it is not told by the view's turns: on the sequence
// maker's loops, with both cameras' T_BS turned half round so, the default
// tracker was 0.2 to 0.35 m off with nearly every pose at full quality. The
// rig's travel tells it: a near patch moves beyond the turn away from the
// way the camera travels, and a camera looking back sees the travel the
// other way. Over the first seconds after a still start the IMU's readings
// give the travel (its mean readings while still give gravity and the
// gyroscope's bias; further on an accelerometer's bias grows into it), and
// the stereo pair the patches' depths, which the travel's are to match.
#ifndef REPLAY_VIEWTRAVEL_H
#define REPLAY_VIEWTRAVEL_H

#include "Patches.h"
#include "Sequence.h"

#include <cstdint>

namespace Replay {

// Camera 0's axes turned a quarter, a half or three quarters of a turn
// (counterclockwise seen from above) about the body's axis nearest the
// vertical of the still start against its T_BS, the turn that fits the view's travel best where one does
// clearly against the axes as given: with the depths its travel gives the
// patches those the stereo pair gives (a vehicle's accelerations, which the
// room riding with it does not show, make a travel far longer than the
// view's), or on one camera with nine in ten of the patches telling a travel
// heading along it.
struct TravelMistake {
    bool found = false;
    int degrees = 0;        // 90, 180 or 270
    Matrix3 axes;           // the camera's axes in the IMU's that fit: columns right, down, forward
    Matrix3 given;          // as the T_BS give them
    bool imuIsBody = true;  // else the IMU's T_BS turns the camera's axes too
    PatchVotes votes;
};

// Over pairs of frames a quarter of a second apart from half a second before
// the view of a recording that starts still (stillStartOf) last stands still
// to two seconds after, its frames seen at IMU time stamp + offsetNs;
// nothing found where it does not start still.
TravelMistake travelMistakeOf(const Sequence& sequence, int64_t offsetNs);

// Frames stamped a tenth of a second or more off the IMU's clock turn the
// view alike at any offset where the head turns steadily (the sequence
// maker's loops, a circuit's straights): the view's turns leave them
// untold, and 200 ms late the default tracker was 38 to 59 mm off on loops,
// on circuits nearly every pose at full quality more than 10 cm off. The
// travel from a still start tells them: the view sets off as the IMU's
// readings say the rig did.
struct TravelClock {
    bool found = false;
    int offsetMs = 0;  // beyond the one given: the image stamped t exposed at IMU time t + offset
    // As given, patches tracked nearer where the travel at the offset given
    // puts them; mistaken, nearer where it puts them offsetMs later.
    PatchVotes votes;
};

// Camera 0's textured patches of the frame the travel is read from, tracked
// over the frames from a quarter of a second before the view last stands
// still to a second and a half after, against where the travel puts them at
// each offset within a second tried (each patch at the depth that fits its
// track best there), its frames seen at IMU time stamp + offsetNs: the
// offset whose patches lie nearest in the median, found where it fits
// clearly better than the one given. Nothing found where the recording does
// not start still.
TravelClock travelClockOf(const Sequence& sequence, int64_t offsetNs);

}  // namespace Replay

#endif
