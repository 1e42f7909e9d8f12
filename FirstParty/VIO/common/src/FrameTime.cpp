/*
 * Keeps the index, time and time step of the current frame; setFirstFrameTime starts the count at
 * 0 and newFrameUpdate then measures each step from the stamp before it.
 */
#include "VIO/common/FrameTime.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

namespace VIO {

void FrameTime::reset() {
    mFrameIdx = -1;
    mFrameTime = 0;
    mFrameDeltaTime = 0;
    mFirstFrameTime = 0;
    mFirstFrameTimeSet = false;
}

void FrameTime::setFirstFrameTime(int64_t timestamp) {
    // A repeated call keeps the first stamp and puts just the index back to 0.
    if (mFirstFrameTimeSet) {
        AR_ASSERT(!mFirstFrameTimeSet);
        mFrameIdx = 0;
        return;
    }
    mFirstFrameTime = timestamp;
    mFrameTime = timestamp;
    mFirstFrameTimeSet = true;
    mFrameIdx = 0;
}

void FrameTime::newFrameUpdate(int64_t timestamp) {
    // Index 0 is exempt, so the first update may repeat the stamp given to setFirstFrameTime and
    // gets a step of 0.
    if (mFrameIdx != 0 && mFrameTime >= timestamp) {
        AR_LOG_ERROR("FrameTime::newFrameUpdate: Time is not increasing. This can happen if timestamps are broken, or "
                     "if we call predict 2x, or if stereo='true' is missing from the end of Camera/MetaInfo.xml. "
                     "mFrameIdx=%d newFrameTime=%lld mFrameTime=%lld",
                     mFrameIdx, static_cast<long long>(timestamp), static_cast<long long>(mFrameTime));
        AR_ASSERT(0);
    }
    ++mFrameIdx;
    mFrameDeltaTime = timestamp - mFrameTime;
    mFrameTime = timestamp;
}

}  // namespace VIO
