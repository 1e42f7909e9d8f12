// The trackers' record of the last good filter state and of the rotation
// integrated from the gyroscope while the filter is not running: the filter
// core restarts from it after a reset or a relocalisation, and its IMU store
// advances the integrated rotation. Owned by the tracker; worked on by the
// frame thread (the rotation under the IMU store's lock).
#ifndef VIO_RESETSTATE_H
#define VIO_RESETSTATE_H

#include <cstdint>

#include "VIO/SensorFusionTypes.h"
#include "VIO/State.h"

namespace VIO {

class ResetState {
public:
    ResetState();

    // The integrated rotation starts at the first call only: identity, the
    // given time and the gravity of that origin. Clears the range flag.
    void reset(const V3& gravity, int64_t time);
    // Overwrites the pose of the saved navigation state.
    void setPose(const V3& Tsb, const M3x3& Rsb);

    // Covariance diagonal of the navigation states at the last save.
    Vn navCovDiag;
    // Rotation integrated from gyroscope samples since the reset origin.
    M3x3 resetRsb;
    // The integration runs (the origin was set); never cleared.
    bool resetRsbValid;
    // Time stamp (ns) of the last gyroscope sample integrated into resetRsb.
    int64_t resetRsbTime;
    // The pose from which the filter was last (re)started.
    V3 initPosition;
    M3x3 initRotation;
    // Subtracted from the gyroscope when integrating resetRsb.
    V3 resetGyroBias;
    // A good navigation state was saved since the last reset.
    bool navStateSaved;
    State::NavigationStates savedNavState;
    // The state's gravity at the last bootstrap; taken at a relocated restart.
    V3 bootstrapGravity;
    // Gravity of the reset origin.
    V3 resetGravity;
    // An IMU sample exceeded its range.
    bool imuRangeExceeded;
    // Resets started.
    int32_t numResets;
};

}  // namespace VIO

#endif
