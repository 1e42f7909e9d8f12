// The frame clock of a tracker core: the index of the current camera frame, its
// time stamp, the time since the previous frame and the time of the first one.
// The tracker advances it once per frame before prediction and reads it
// wherever a frame number or frame interval is needed; its resets leave it alone.
#ifndef VIO_FRAMETIME_H
#define VIO_FRAMETIME_H

#include <cstdint>

namespace VIO {

class FrameTime {
public:
    FrameTime() { reset(); }

    // Index -1 (no frame), every time 0.
    void reset();
    // Starts the count: index 0 and, the first time since a reset, the first
    // frame's time.
    void setFirstFrameTime(int64_t timestamp);
    // Advances to the next frame. A time that does not increase is reported and
    // accepted (the interval becomes zero or negative); at index 0 an equal time
    // is expected and passes silently.
    void newFrameUpdate(int64_t timestamp);

    int mFrameIdx;
    int64_t mFrameTime;       // ns
    int64_t mFrameDeltaTime;  // ns
    int64_t mFirstFrameTime;  // ns
    bool mFirstFrameTimeSet;
};

}  // namespace VIO

#endif
