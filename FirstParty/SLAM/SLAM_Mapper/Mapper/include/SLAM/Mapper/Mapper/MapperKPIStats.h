// The records of the back-end KPI lines that their producers fill: task runs,
// keyframe insertions, keyframe removal and densification.
#ifndef SLAM_MAPPER_MAPPERKPISTATS_H
#define SLAM_MAPPER_MAPPERKPISTATS_H

#include <cstdint>

namespace SLAM {
namespace Mapper {

struct TaskStats {
    const char* taskName;
    double startTime;
    double executionTime;
    bool wasInterrupted;
    unsigned int numKeyframes;
    unsigned int numMappoints;
    unsigned int numApproxObservations;
};

// Thirteen words; the log reads w0 and w9 to w12, durations in seconds.
struct KeyframeCreationBGStats {
    float w0, w1, w2, w3, w4, w5, w6, w7, w8, w9, w10, w11, w12;
};

// w0: a duration in seconds.
struct KeyframeRemoverStats {
    float w0;
};

// w0: a duration in seconds; w1, w2 counts; then the flag.
struct MapDensifierStats {
    float w0;
    int32_t w1;
    int32_t w2;
    uint8_t flag;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
