// The DWO pose-graph optimisation of a slice of the map. Until its optimiser is built
// the task stays disabled and changes nothing.
#ifndef SLAM_MAPPER_DWOSYNCTASK_H
#define SLAM_MAPPER_DWOSYNCTASK_H

#include "SLAM/Mapper/SynchronousTask.h"

#include "SLAM/Config_Vesko.h"

namespace SLAM {
namespace Mapper {

class DWOSyncTask : public SynchronousTask {
public:
    explicit DWOSyncTask(Config_Vesko& configuration) : config(configuration) {}

    void execute(SourceMap*) override {}
    const char* getName() override { return "BundleAdjusterSyncTask_DWO"; }
    bool isEnabled() override { return false; }

private:
    Config_Vesko& config;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
