// The DWO optimisation of a slice around the newest keyframe: reprojection
// terms for the inner keyframes' points and pose-to-pose terms for the outer
// keyframes; its builder is a MapOptimizer::DWO.
#ifndef SLAM_MAPPER_DWOSYNCTASK_H
#define SLAM_MAPPER_DWOSYNCTASK_H

#include "SLAM/Mapper/BundleAdjusterSyncTask/MapOptimizerSyncTask.h"

namespace SLAM {
namespace Mapper {

class DWOSyncTask : public MapOptimizerSyncTask {
public:
    DWOSyncTask(Config_Vesko& configuration, TYPE type, bool automaticDifferentiation)
        : MapOptimizerSyncTask(configuration, type, automaticDifferentiation) {}

    bool prepareOptimization(SourceMap* map) override;
    const char* getName() override { return "BundleAdjusterSyncTask_DWO"; }
    bool isEnabled() override { return settings->DWO.enabled; }
};

}  // namespace Mapper
}  // namespace SLAM

#endif
