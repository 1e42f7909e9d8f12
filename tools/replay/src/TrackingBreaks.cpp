#include "TrackingBreaks.h"

#include <cmath>

namespace Replay {

namespace {

// How far a head can have moved over a loss: walking, turning, a quick step
// (m/s), and the slack of a pose at either end of it (m).
const double kTopSpeed = 3.0;
const double kSlack = 0.05;

}  // namespace

int TrackingBreaks::frame(bool successful, float poseQuality, uint32_t errorBits, int64_t timeNs,
                          const float position[3]) {
    if (!successful) return segment_;
    if (!(poseQuality > 0.0f)) {
        if (hadPose_) lost_ = true;
        if (lost_ && (errorBits & kInRecovery)) recovering_ = true;
        return segment_;
    }
    if (lost_) {
        if (recovering_) {
            ++relocalisations_;
        } else {
            // Within reach of both the last pose and the origin, the pose
            // could be either's: counted a restart, as it may be one.
            const double reach = kSlack + kTopSpeed * double(timeNs - lastPoseNs_) * 1e-9;
            double fromLast = 0.0, fromOrigin = 0.0;
            for (int k = 0; k < 3; ++k) {
                const double d = double(position[k]) - lastPosition_[k];
                fromLast += d * d;
                fromOrigin += double(position[k]) * double(position[k]);
            }
            if (std::sqrt(fromLast) <= reach && std::sqrt(fromOrigin) > reach) {
                ++carriedOn_;
            } else {
                ++restarts_;
                ++segment_;
            }
        }
    }
    hadPose_ = true;
    lost_ = false;
    recovering_ = false;
    lastPoseNs_ = timeNs;
    for (int k = 0; k < 3; ++k) lastPosition_[k] = double(position[k]);
    return segment_;
}

}  // namespace Replay
