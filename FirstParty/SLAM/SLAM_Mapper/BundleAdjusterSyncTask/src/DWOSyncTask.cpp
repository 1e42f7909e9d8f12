/*
 * Copies the current settings into the DWO builder and its solver, cuts the slice from the map,
 * and has the builder set up the problem over it. The result tells execute whether there is
 * anything to solve.
 */
#include "SLAM/Mapper/BundleAdjusterSyncTask/DWOSyncTask.h"

#include "SLAM/Mapper/MapOptimizer/DWO.h"

namespace SLAM {
namespace Mapper {

bool DWOSyncTask::prepareOptimization(SourceMap* map) {
    // The cast is unchecked: setOptimizer must have been given a DWO. execute has already ruled
    // out null.
    MapOptimizer::DWO& dwo = static_cast<MapOptimizer::DWO&>(*optimizer);
    const Settings& s = *settings;

    // Fixed settings but the iteration limit; no time limit.
    MapOptimizer::Base::SolverType& solver = dwo.solver;
    solver.minDeltaError = 1e-5f;
    solver.minRelError = 1e-5f;
    solver.minDeltaInf = 1e-5f;
    solver.maxIterations = s.maxNumIterations;
    solver.reestimateOnTrial = true;
    solver.verbose = false;
    solver.innerLoop = true;
    solver.initialRegularization = 1.0f;

    // Fills the member slice, which prepare works on below and execute empties after the run.
    sliceMaker->makeFromLastKeyframeNeighbours(map, s.DWO.maxNumInnerKeyframes, s.DWO.maxNumKeyframes,
                                               s.DWO.minSharedObservations, s.DWO.minObservationsRatio, true, slice);

    dwo.automaticDifferentiation = automaticDifferentiation;
    dwo.minSharedObservations = s.DWO.minSharedObservations;
    dwo.minObservationsRatio = s.DWO.minObservationsRatio;
    dwo.maxNumInnerKeyframes = s.DWO.maxNumInnerKeyframes;
    dwo.maxNumOuterKeyframes = s.DWO.maxNumOuterKeyframes;
    dwo.maxNumSliceKeyframes = s.DWO.maxNumKeyframes;
    return dwo.prepare(slice);
}

}  // namespace Mapper
}  // namespace SLAM
