// The local bundle adjustment of the newest keyframes and their map points. Until its optimiser is built
// the task stays disabled and changes nothing.
#ifndef SLAM_MAPPER_LOCALBASYNCTASK_H
#define SLAM_MAPPER_LOCALBASYNCTASK_H

#include "SLAM/Mapper/SynchronousTask.h"

#include "SLAM/Config_Vesko.h"

namespace SLAM {
namespace Mapper {

class LocalBASyncTask : public SynchronousTask {
public:
    explicit LocalBASyncTask(Config_Vesko& configuration) : config(configuration) {}

    void execute(SourceMap*) override {}
    const char* getName() override { return "BundleAdjusterSyncTask_Local"; }
    bool isEnabled() override { return false; }

private:
    Config_Vesko& config;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
