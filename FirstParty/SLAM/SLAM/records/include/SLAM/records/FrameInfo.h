// The frame a keyframe-creator request belongs to: its time stamp and indices.
#ifndef SLAM_FRAMEINFO_H
#define SLAM_FRAMEINFO_H

#include <cstdint>

namespace SLAM {

struct FrameInfo {
    FrameInfo() : timeStamp(0), frameIndex(-1), secondIndex(-1), cameraIndex(-1) {}

    uint64_t timeStamp;  // nanoseconds
    int32_t frameIndex;
    int32_t secondIndex;
    int32_t cameraIndex;
};

}  // namespace SLAM

#endif
