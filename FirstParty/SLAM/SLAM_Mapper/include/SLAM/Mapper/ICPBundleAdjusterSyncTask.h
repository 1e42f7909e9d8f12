// The bundle adjustment that aligns keyframes carrying depth images pairwise by ICP. Until its optimiser is built
// the task stays disabled and changes nothing.
#ifndef SLAM_MAPPER_ICPBUNDLEADJUSTERSYNCTASK_H
#define SLAM_MAPPER_ICPBUNDLEADJUSTERSYNCTASK_H

#include "SLAM/Mapper/SynchronousTask.h"

#include "SLAM/Config_Vesko.h"

namespace SLAM {
namespace Mapper {

class ICPBundleAdjusterSyncTask : public SynchronousTask {
public:
    explicit ICPBundleAdjusterSyncTask(Config_Vesko& configuration) : config(configuration) {}

    void execute(SourceMap*) override {}
    const char* getName() override { return "ICPBundleAdjusterSyncTask"; }
    bool isEnabled() override { return false; }

private:
    Config_Vesko& config;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
