/*
 * Holds the data of a filter reset: the gravity and time of the first request, and the last body
 * pose handed in.
 */
#include "VIO/ResetState.h"

namespace VIO {

ResetState::ResetState()
    : resetRsb(AR::Math::IdentityMatrix(3)),
      resetRsbValid(false),
      resetRsbTime(0),
      initPosition(AR::Math::ZeroVector()),
      initRotation(AR::Math::IdentityMatrix(3)),
      resetGyroBias(AR::Math::ZeroVector()),
      navStateSaved(false),
      bootstrapGravity(AR::Math::ZeroVector()),
      resetGravity(AR::Math::ZeroVector()),
      imuRangeExceeded(false),
      numResets(0) {}

void ResetState::reset(const V3& gravity, int64_t time) {
    imuRangeExceeded = false;
    // While resetRsbValid is set, a second call keeps the first call's gravity and time and only
    // clears imuRangeExceeded.
    if (resetRsbValid) return;
    resetRsb = AR::Math::IdentityMatrix(3);
    resetRsbTime = time;
    resetGravity = gravity;
    resetRsbValid = true;
}

void ResetState::setPose(const V3& Tsb, const M3x3& Rsb) {
    savedNavState.Tsb = Tsb;
    savedNavState.Rsb = Rsb;
}

}  // namespace VIO
