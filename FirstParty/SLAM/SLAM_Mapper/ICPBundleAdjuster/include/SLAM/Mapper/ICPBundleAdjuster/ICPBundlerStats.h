// The statistics of one ICP bundle-adjustment run, as the back-end KPI log
// prints them; the ICP bundle-adjustment task fills the record.
#ifndef SLAM_MAPPER_ICPBUNDLERSTATS_H
#define SLAM_MAPPER_ICPBUNDLERSTATS_H

#include <cstdint>

namespace SLAM {
namespace Mapper {

struct ICPBundlerStats {
    // Durations in seconds.
    float totalTime;
    float prepareTime;
    float optimizeTime;
    float observationTime;
    float reservedTime0;
    float reservedTime1;
    float reservedTime2;
    float copyBackTime;
    float finalError;
    float errorReduction;
    uint32_t iterations;
    uint32_t numCameras;
    uint32_t numObservations;
    uint8_t exitRequested;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
