// The removal of redundant keyframes. Until its optimiser is built
// the task stays disabled and changes nothing.
#ifndef SLAM_MAPPER_KEYFRAMEREMOVERSYNCTASK_H
#define SLAM_MAPPER_KEYFRAMEREMOVERSYNCTASK_H

#include "SLAM/Mapper/SynchronousTask.h"

#include "SLAM/Config_Vesko.h"

namespace SLAM {
namespace Mapper {

class KeyframeRemoverSyncTask : public SynchronousTask {
public:
    explicit KeyframeRemoverSyncTask(Config_Vesko& configuration) : config(configuration) {}

    void execute(SourceMap*) override {}
    const char* getName() override { return "KeyframeRemoverSyncTask"; }
    bool isEnabled() override { return false; }

private:
    Config_Vesko& config;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
