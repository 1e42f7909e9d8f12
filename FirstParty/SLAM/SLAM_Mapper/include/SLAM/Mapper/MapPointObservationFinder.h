// Finds further observations of map points in keyframes that do not observe them yet: an
// asynchronous mapper task. Until its work is built the task stays disabled.
#ifndef SLAM_MAPPER_MAPPOINTOBSERVATIONFINDER_H
#define SLAM_MAPPER_MAPPOINTOBSERVATIONFINDER_H

#include "SLAM/Mapper/AsynchronousMapperTask.h"

#include "SLAM/Config_Vesko.h"
#include "SLAM/KPI.h"

namespace SLAM {
namespace Mapper {

class MapPointObservationFinder : public AsynchronousMapperTask {
public:
    MapPointObservationFinder(Config_Vesko& configuration, KPI* statistics) : config(configuration), kpi(statistics) {}

    SLAM_MAPPER_DECLARE_TYPE;

    const char* getTaskName() override { return "MapPointObservationFinder"; }
    float estimatePriority(const MapSummary&) override { return 0.0f; }
    bool isEnabled() override { return false; }

private:
    Config_Vesko& config;
    KPI* kpi;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
