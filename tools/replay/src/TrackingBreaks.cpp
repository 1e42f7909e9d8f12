#include "TrackingBreaks.h"

namespace Replay {

int TrackingBreaks::frame(bool successful, float poseQuality, uint32_t errorBits) {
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
            ++restarts_;
            ++segment_;
        }
    }
    hadPose_ = true;
    lost_ = false;
    recovering_ = false;
    return segment_;
}

}  // namespace Replay
