// The local bundle adjustment of the keyframes around the newest keyframe and
// the map points they observe, optionally with inertial terms; its builder is
// a MapOptimizer::BA.
#ifndef SLAM_MAPPER_LOCALBASYNCTASK_H
#define SLAM_MAPPER_LOCALBASYNCTASK_H

#include "SLAM/Mapper/BundleAdjusterSyncTask/MapOptimizerSyncTask.h"

namespace SLAM {
namespace Mapper {

class LocalBASyncTask : public MapOptimizerSyncTask {
public:
    LocalBASyncTask(Config_Vesko& configuration, TYPE type, bool automaticDifferentiation)
        : MapOptimizerSyncTask(configuration, type, automaticDifferentiation) {}

    bool prepareOptimization(SourceMap* map) override;
    const char* getName() override { return "BundleAdjusterSyncTask_Local"; }
    bool isEnabled() override { return settings->Local.enabled; }
};

}  // namespace Mapper
}  // namespace SLAM

#endif
