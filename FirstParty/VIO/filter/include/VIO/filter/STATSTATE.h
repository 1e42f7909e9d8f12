// The stationary state that the IMU and image tests agree on; it selects the
// EKF manager's pseudo measurements and steers the high-rate propagation.
#ifndef VIO_STATSTATE_H
#define VIO_STATSTATE_H

#include <cstdint>

namespace VIO {

enum class STATSTATE : int32_t {
    // No verdict: too few features, or a contradicted near-stationary verdict.
    UNKNOWN = 0,
    MOVING = 1,
    // Little image motion, not long or not exact enough for a full stop.
    NEAR_STATIONARY = 2,
    EXACTLY_STATIONARY = 3
};

// "STATSTATE::<name>"; "STATSTATE_ERROR" with an assertion report for other values.
const char* stationaryStateToString(STATSTATE s);

}  // namespace VIO

#endif
