#include "SLAM/Mapper/BundleAdjusterSyncTask/LocalBASyncTask.h"

#include "SLAM/Mapper/MapOptimizer/BA.h"

namespace SLAM {
namespace Mapper {

bool LocalBASyncTask::prepareOptimization(SourceMap* map) {
    MapOptimizer::BA& ba = static_cast<MapOptimizer::BA&>(*optimizer);
    const Settings& s = *settings;

    MapOptimizer::Base::SolverType& solver = ba.solver;
    solver.initialRegularization = s.initRegularization;
    solver.innerLoop = s.innerLoops;
    solver.maxIterations = s.maxNumIterations;
    solver.minDeltaInf = s.maxDeltaThreshold;
    solver.minRelError = s.relErrorThreshold;
    solver.timeOut = s.timeOut;
    solver.minDeltaError = s.deltaErrorThreshold;
    solver.reestimateOnTrial = false;
    solver.verbose = false;
    // The Tukey cut-off is taken from the residuals the solve starts with.
    // Re-estimated at every iteration it follows the free keyframes and points
    // as they fit one another and cuts the observations of the constant
    // keyframes, which lag, until the slice has lost its anchor. The
    // error-change stop is relative to the starting cost: the cost is a sum of
    // squared normalised residuals, whose size follows the focal length and
    // the number of terms.
    solver.reestimateEveryIteration = false;
    solver.relativeDeltaError = true;

    sliceMaker->makeFromLastKeyframeNeighbours(map, 0, s.Local.maxKeyframes, s.Local.minSharedObservations,
                                               s.Local.minObservationsRatio, true, slice);

    ba.discardSemiConstantMapPoints = s.discardSemiConstantMapPoints;
    ba.semiConstantNumObs = s.semiConstantNumObs;
    ba.semiConstantRatio = s.semiConstantRatio;
    ba.maxKeyframes = s.Local.maxKeyframes;
    ba.translationWeight = s.Inertial.translationWeight;
    ba.rotationWeight = s.Inertial.rotationWeight;
    ba.addedScaleDrift = s.Inertial.addedScaleDrift;
    // The inertial group keeps its trimming limits and the longest
    // integration time in its extra values.
    ba.trimMaxRotationResidual = s.Inertial.extraWeights.getItem(0);
    ba.trimMaxTranslationResidual = s.Inertial.extraWeights.getItem(1);
    ba.trimMaxTranslation = s.Inertial.extraWeights.getItem(2);
    ba.trimMaxRotationAngle = s.Inertial.extraWeights.getItem(3);
    ba.maxIntegratedTime = s.Inertial.extraLimit;
    ba.automaticDifferentiation = automaticDifferentiation;
    ba.inertialEnabled = s.Inertial.enabled;
    ba.useTukeyLoss = s.Inertial.useTukeyLoss;
    ba.trimInertialConstraints = s.Inertial.trimInertialConstraints;
    ba.useStereoObservations = s.Local.useStereoObservations;
    ba.multithreading = s.multithreading;

    MapOptimizer::BA::SolverSettings& recorded = ba.solverSettings;
    recorded.deltaErrorThreshold = solver.minDeltaError;
    recorded.relErrorThreshold = solver.minRelError;
    recorded.maxDeltaThreshold = solver.minDeltaInf;
    recorded.initRegularization = solver.initialRegularization;
    recorded.errorBound = solver.minError;
    recorded.timeOut = solver.timeOut;
    recorded.maxNumIterations = solver.maxIterations;
    recorded.innerLoops = solver.innerLoop;

    // Unique id 0 in no slot: the map's first keyframe is held fixed when it
    // takes part.
    const KeyframeId reference{KeyframeId::UniqueId(0)};
    const bool prepared = ba.prepare(slice, reference, withReport, "BundleAdjusterSyncTask: ", nullptr);
    // Two views alone leave the scale and their relative pose to the noise:
    // the tracker's poses of a map's first two keyframes are the better ones.
    if (prepared) ba.holdTwoViews(*map);

    event.countingKPIs.BA_numInertialConstraintsUsed = int32_t(ba.numInertialCosts);
    event.countingKPIs.BA_numInertialConstraintsTotal = int32_t(ba.numInertialCandidates);
    return prepared;
}

}  // namespace Mapper
}  // namespace SLAM
