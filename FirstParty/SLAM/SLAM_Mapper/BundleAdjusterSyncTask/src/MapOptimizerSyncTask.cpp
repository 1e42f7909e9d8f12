/*
 * Runs one optimisation from start to finish: execute calls the subclass's prepareOptimization,
 * solves, writes the poses back and fills the event's counts. The slice is shared state, filled
 * during preparation, read by the write-back and the listener, and emptied before execute returns.
 */
#include "SLAM/Mapper/BundleAdjusterSyncTask/MapOptimizerSyncTask.h"

#include "SLAM/Mapper/MapOptimizer/Utils.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Time.h"

namespace SLAM {
namespace Mapper {

// settings points into the configuration, so the configuration must outlive the task and later
// edits to it are seen by the next run. The builder stays null until setOptimizer.
MapOptimizerSyncTask::MapOptimizerSyncTask(Config_Vesko& configuration, TYPE taskType, bool useAD)
    : config(configuration),
      settings(&configuration.Mapper.SynchronousTasks.BundleAdjusterSyncTask),
      type(taskType),
      optimizer(nullptr),
      sliceMaker(new SourceMapSliceMaker()),
      automaticDifferentiation(useAD),
      withReport(true) {}

MapOptimizerSyncTask::~MapOptimizerSyncTask() {
    AR_ASSERT(sliceMaker);
    AR_ASSERT(optimizer);
    delete sliceMaker;
    delete optimizer;
}

void MapOptimizerSyncTask::setOptimizer(MapOptimizer::Base* newOptimizer) {
    // Without this check, passing the current builder again would delete it and then keep the
    // dangling pointer.
    if (newOptimizer == optimizer) return;
    delete optimizer;
    optimizer = newOptimizer;
}

void MapOptimizerSyncTask::execute(SourceMap* map) {
    if (!map) return;
    const size_t numKeyframes = map->getKeyframeSet().size();
    // Returns before the event is touched, so its counts keep their earlier values.
    if (numKeyframes <= 1) {
        AR_LOG_INFO("Two few keyframes %zu to run BA", numKeyframes);
        return;
    }
    // Without a builder there is no problem to prepare: the run counts as a
    // failed preparation.
    stopwatch.beginSection(true);
    // The short circuit matters: the overrides dereference the builder without checking it.
    const bool prepared = optimizer && prepareOptimization(map);
    const float prepareMilliseconds = stopwatch.getDurationMilliseconds(true);

    // Stays at its defaults when preparation fails, and is still recorded in the event below.
    MapOptimizer::Base::Result result;
    stopwatch.beginSection(true);
    if (prepared) {
        // Ties the anchors to keyframes while the poses are still the old ones; updateAnchors
        // later carries them along to the new poses.
        map->reanchorAnchors();
        result = optimizer->solve();
        // The anchors move by the keyframes' camera-to-world poses, which
        // only the write-back recomputes: they follow it, not precede it.
        MapOptimizer::Utils::updateKeyframes(slice);
        MapOptimizer::Utils::updateSecondaryKeyframes(slice);
        map->updateAnchors();
        map->incMapRev("BundleAdjusterSyncTask", true);
        // The level is checked first so that the builder's report is not put together when it
        // would not be printed.
        if (withReport && AR::Common::Logger::getInstance().getLevel() >= AR::Common::Logger::LEVEL_INFO) {
            AR_LOG_INFO("%s", optimizer->log("BundleAdjusterSyncTask: "));
        }
        if (sliceListener) sliceListener->listen(slice);
    } else {
        AR_LOG_INFO("BundleAdjusterSyncTask: Setting up failed");
        if (sliceListener) sliceListener->listen(slice);
    }
    // Comes after the listener calls, which need the slice's contents.
    slice.reset(nullptr);
    // Runs after a failed preparation too, so the trajectory also takes in keyframes added since
    // the last run.
    map->updateTrajectoryRecord();
    const float optimizeMilliseconds = stopwatch.getDurationMilliseconds(true);
    AR_LOG_INFO("BundleAdjusterSyncTask:: PrepareTime:%.2f ms, OptimizeTime:%.2f ms", double(prepareMilliseconds),
                double(optimizeMilliseconds));
    AR_LOG_INFO("BundleAdjusterSyncTask [%.3f] DONE time overall: %.2fms (%.2f + %.2f)",
                AR::Common::Time::getTime() - AR::Common::Time::getStartupTime(),
                double(prepareMilliseconds + optimizeMilliseconds), double(prepareMilliseconds),
                double(optimizeMilliseconds));

    SyncEvent::CountingKPIs& kpis = event.countingKPIs;
    kpis.BA_numVariables = optimizer ? int32_t(optimizer->numVariables()) : 0;
    kpis.BA_numConstraints = optimizer ? int32_t(optimizer->numConstraints()) : 0;
    kpis.BA_numIterations = int32_t(result.inversions);
    kpis.BA_convergence = result.describe();
}

}  // namespace Mapper
}  // namespace SLAM
