// Names one image: the frame's time stamp and the camera that took it.
#ifndef VIO_FRAMEID_H
#define VIO_FRAMEID_H

#include <cstdint>

#include "AR/Common/String.h"
#include "AR/Common/TimeStamp.h"

namespace VIO {

class FrameId {
public:
    // No time, no camera.
    FrameId() : mTimestamp(AR::Common::UNINIT_TIMESTAMP), mCamIdx(-1) {}
    FrameId(const AR::Common::TimeStamp& timestamp, int32_t camIdx) : mTimestamp(timestamp), mCamIdx(camIdx) {}

    const AR::Common::TimeStamp& getTimestamp() const { return mTimestamp; }
    int32_t getCamIdx() const { return mCamIdx; }

    bool operator==(const FrameId& other) const { return mTimestamp == other.mTimestamp && mCamIdx == other.mCamIdx; }
    bool operator!=(const FrameId& other) const { return !(*this == other); }

    // The time-stamp text, then " Cam ? " or " Cam <index> ".
    AR::Common::String toARString() const;

private:
    AR::Common::TimeStamp mTimestamp;
    int32_t mCamIdx;
};

}  // namespace VIO

#endif
