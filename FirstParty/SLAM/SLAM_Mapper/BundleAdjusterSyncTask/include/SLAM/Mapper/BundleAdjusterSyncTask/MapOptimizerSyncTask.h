// One map-optimisation run per call on the mapper thread: build a slice around
// the newest keyframe and a problem over it, solve it, write the poses back,
// move the anchors with their keyframes, raise the map and global-BA revisions
// and record the run's counts. The problem builder is the subclass's (a BA or
// a DWO), handed over by the mapper right after construction.
#ifndef SLAM_MAPPER_MAPOPTIMIZERSYNCTASK_H
#define SLAM_MAPPER_MAPOPTIMIZERSYNCTASK_H

#include "SLAM/Mapper/Tasks/SynchronousTask.h"

#include "SLAM/Mapper/MapOptimizer/Base.h"

#include "SLAM/config/Config_Vesko.h"
#include "SLAM/map/SourceMapSlice.h"
#include "SLAM/map/SourceMapSliceMaker.h"

#include "AR/Common/Timing.h"

#include <cstdint>

namespace SLAM {
namespace Mapper {

class MapOptimizerSyncTask : public SynchronousTask {
public:
    typedef Config_Mapper::SynchronousTasksSettings::BundleAdjusterSyncTaskSettings Settings;

    enum TYPE : int32_t { TYPE_LOCAL = 0, TYPE_DWO = 1 };

    MapOptimizerSyncTask(Config_Vesko& configuration, TYPE type, bool automaticDifferentiation);
    ~MapOptimizerSyncTask() override;

    void execute(SourceMap* map) override;
    // Builds the slice and the problem; true when the problem is ready to solve.
    virtual bool prepareOptimization(SourceMap* map) = 0;

    // Takes ownership; the previous builder is destroyed.
    void setOptimizer(MapOptimizer::Base* newOptimizer);
    MapOptimizer::Base* getOptimizer() const { return optimizer; }
    const SourceMapSlice& getSlice() const { return slice; }
    TYPE getType() const { return type; }
    bool usesAutomaticDifferentiation() const { return automaticDifferentiation; }

protected:
    Config_Vesko& config;
    Settings* settings;
    TYPE type;
    MapOptimizer::Base* optimizer;
    SourceMapSlice slice;
    SourceMapSliceMaker* sliceMaker;
    bool automaticDifferentiation;
    bool withReport;
    AR::Common::Timing stopwatch;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
