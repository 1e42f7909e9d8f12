// Estimates the surface normals of map-point patches: an
// asynchronous mapper task. Until its work is built the task stays disabled.
#ifndef SLAM_MAPPER_PATCHNORMALESTIMATOR_H
#define SLAM_MAPPER_PATCHNORMALESTIMATOR_H

#include "SLAM/Mapper/AsynchronousMapperTask.h"

#include "SLAM/Config_Vesko.h"
#include "SLAM/KPI.h"

namespace SLAM {
namespace Mapper {

class PatchNormalEstimator : public AsynchronousMapperTask {
public:
    explicit PatchNormalEstimator(Config_Vesko& configuration) : config(configuration) {}

    SLAM_MAPPER_DECLARE_TYPE;

    const char* getTaskName() override { return "PatchNormalEstimator"; }
    float estimatePriority(const MapSummary&) override { return 0.0f; }
    bool isEnabled() override { return false; }

private:
    Config_Vesko& config;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
