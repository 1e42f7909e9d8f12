// replay: frames stamped on a clock seconds apart from the IMU's (a phone's
// camera on the monotonic clock and its sensors on the boot clock, apart by
// the time it slept; GPS time against UTC), beyond the offsets whose turns the
// view's checks try. How much camera 0's view changes from frame to frame
// follows how fast the gyroscope turns: the shift at which the two agree best
// is the offset, which the view's turns then confirm or not.
#ifndef REPLAY_WIDECLOCK_H
#define REPLAY_WIDECLOCK_H

#include "Sequence.h"

#include <cstdint>

namespace Replay {

// Offsets below this are the view's turns' own to tell.
const int kLeastWideOffsetMs = 5500;

struct WideClock {
    bool found = false;
    int offsetMs = 0;        // beyond the one given: the image stamped t exposed at IMU time t + offset
    double agreement = 0.0;  // the correlation there, from -1 to 1
};

// The shift, in steps of 20 ms, at which the view's change between
// consecutive frames (up to 120 pairs spread over the recording, its frames
// seen at IMU time stamp + offsetNs) correlates best with the gyroscope's
// mean rate over them, where half the pairs at least lie within the
// readings; found where it lies kLeastWideOffsetMs or more from nought and
// agrees better than at nought.
WideClock wideClockOf(const Sequence& sequence, int64_t offsetNs);

}  // namespace Replay

#endif
