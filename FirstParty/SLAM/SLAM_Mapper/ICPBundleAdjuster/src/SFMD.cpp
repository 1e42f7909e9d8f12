/*
 * Collects the relative poses of all keyframe pairs and solves for the keyframe poses that agree
 * with them best. A run starts with clear, then adds a camera and a constraint information per
 * keyframe in the same order, because one index addresses both lists. optimizeBothKeyframes itself
 * calls computeObservations, which appends to the observations and fills the cache, and then moves
 * the camera poses in place. The cache is keyed by unique ids instead of indices, so it stays
 * usable when the next run numbers its keyframes differently.
 */
#include "SLAM/Mapper/ICPBundleAdjuster/SFMD.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/Optimization/LMSolver.h"
#include "AR/Math/Optimization/SparseLinearSolver.h"
#include "AR/Math/Optimization/System.h"
#include "AR/Math/Optimization/TableKernel.h"
#include "AR/Math/Optimization/TukeyWeight.h"
#include "AR/Math/SO3.h"
#include "SLAM/common/Pose.h"

namespace SLAM {
namespace Mapper {

namespace {

// The state is logged before the measurement, so "unknown" marks a pair that is about to be
// aligned.
const char* stateName(uint8_t state) {
    switch (state) {
        case SFMD::PAIR_UNKNOWN:
            return "unknown";
        case SFMD::PAIR_OVERLAP:
            return "overlap";
        default:
            return "not overlap";
    }
}

}  // namespace

// The estimator is owned through a plain pointer and deleted in the destructor, which the deleted
// copy operations keep from happening twice.
SFMD::SFMD(const Config_Vesko& config, uint32_t nMaxIterations)
    : maxIterations(nMaxIterations),
      errorBound(1e-10),
      deltaErrorBound(1e-10),
      maxDeltaBound(1e-8),
      exitFlag(false),
      poseEstimator(new SFMD_Helpers::ICPPoseEstimator(config)) {}

SFMD::~SFMD() { delete poseEstimator; }

void SFMD::clear(unsigned int n) {
    cameras.clear();
    cameras.reserve(n);
    observations.clear();
    // The solver keeps references into the list: it must not move.
    observations.reserve(n * (n + 1) / 2);
    constraintInfos.clear();
}

unsigned int SFMD::addCamera(const AR::Math::SE3<float>& pose, const KeyframeId& keyframeId) {
    CameraParams params;
    params.pose = AR::Math::SE3<double>(pose);
    // The rotation is enforced after widening, because a float matrix is orthonormal to only about
    // seven digits, coarser than the 1e-8 step bound of the solve.
    params.pose.rotation().enforce();
    params.keyframeId = keyframeId;
    cameras.push_back(params);
    return cameras.size() - 1;
}

// The returned index must equal that of the keyframe's camera, since measurePair uses one index
// for both.
unsigned int SFMD::addConstraintInfo(const ICPFeatures::ConstPtr& features, const ImageConstPtr& depthImage,
                                     const KeyframeId& keyframeId) {
    ConstraintInfo info;
    info.icpFeatures = features;
    info.depthImage = depthImage;
    info.keyframeId = keyframeId;
    constraintInfos.push_back(info);
    return constraintInfos.size() - 1;
}

unsigned int SFMD::addObservation(unsigned int first, unsigned int second, const AR::Math::SE3<float>& transform) {
    observations.push_back(Observation(first, second, transform));
    return observations.size() - 1;
}

// The order of the ids matters: (3, 5) and (5, 3) are different keys. The pointer leads into the
// cache and must not be used after the outcomes are cleared.
const SFMD::PrecomputedOb* SFMD::findPrecomputedOb(uint16_t first, uint16_t second) const {
    const PairCache::const_iterator found = precomputedObs.find(pairKey(first, second));
    return found == precomputedObs.end() ? nullptr : &found->second;
}

void SFMD::measurePair(unsigned int i, unsigned int j, PrecomputedOb& entry) {
    // Failure is entered first, so that every early return leaves a final outcome and the pair is
    // not aligned again in later runs.
    entry.state = PAIR_NO_OVERLAP;
    // A keyframe without a depth image takes part in no pair: as the second
    // there is nothing to align with, and as the first it would be the only
    // one measured. Its pairs count as failed, and stay so.
    if (!constraintInfos[i].depthImage || !constraintInfos[j].depthImage) return;
    const AR::Math::SE3<double> firstInverse = cameras[i].pose.inverse();
    if (!poseEstimator->estimateTransformation(camera, constraintInfos[i].icpFeatures, Pose(firstInverse),
                                               constraintInfos[i].keyframeId, *constraintInfos[j].depthImage,
                                               Pose(cameras[j].pose))) {
        return;
    }
    // The refined second pose times the inverse of the first pose maps the first camera's frame
    // into the second's. The same inverse placed the reference points in the world, so the product
    // stays meaningful after a solve has moved both cameras, and can be cached.
    entry.relativePose = Pose(AR::Math::SE3<double>(poseEstimator->getPose()) * firstInverse);
    entry.state = PAIR_OVERLAP;
}

// Visits each pair once with the earlier camera first: three cameras give (0,1), (0,2) and (1,2).
// When the exit flag ends it early, the observations so far remain and the measured outcomes stay
// cached, so a later run measures only the rest.
void SFMD::computeObservations(bool) {
    AR_LOG_VERBOSE("SFMD::computeObservations() - start");
    const unsigned int n = cameras.size();
    for (unsigned int i = 0; i < n; ++i) {
        if (exitFlag.load()) return;
        for (unsigned int j = i + 1; j < n; ++j) {
            // For the first j the flag was read just above, so it is read again only from the
            // second pair of a row on.
            if (j > i + 1 && exitFlag.load()) return;
            const uint16_t a = cameras[i].keyframeId.uniqueId.get();
            const uint16_t b = cameras[j].keyframeId.uniqueId.get();
            PrecomputedOb fresh;
            fresh.state = PAIR_UNKNOWN;
            // The insertion leaves an existing entry untouched and returns it, so a single lookup
            // serves known and new pairs alike.
            const std::pair<PairCache::iterator, bool> cached =
                precomputedObs.insert(PairCache::value_type(pairKey(a, b), fresh));
            // Without room in the cache the pair is measured all the same.
            PrecomputedOb& entry = cached.first != precomputedObs.end() ? cached.first->second : fresh;
            AR_LOG_VERBOSE("SFMD::computeObservations %.2zu--%.2zu : %s", size_t(i), size_t(j), stateName(entry.state));
            if (entry.state == PAIR_UNKNOWN) measurePair(i, j, entry);
            if (entry.state != PAIR_OVERLAP) continue;
            addObservation(i, j, entry.relativePose);
            AR_LOG_VERBOSE("SFMD::computeObservations() - adding observation keyframe %d and %d", int(a), int(b));
        }
    }
    AR_LOG_INFO("SFMD::computeObservations() - end");
}

// When there are no observations or an exit is requested before the solve, the result is all
// zeros, the poses are unchanged and only the observation time has been written to stats.
SFMDResult<SFMD::PREC> SFMD::optimizeBothKeyframes(ICPBundlerStats& stats) {
    SFMDResult<PREC> result = {0.0, 0, 0};
    AR_LOG_INFO("SFMD::optimizeBothKeyframes() - start");
    optimizeTiming.beginSection(true);
    observationTiming.beginSection(true);
    computeObservations(false);
    stats.observationTime = observationTiming.getDuration(true);
    if (observations.size() == 0) {
        AR_LOG_INFO("SFMD::optimizeBothKeyframes() - there is no valid observations");
        return result;
    }
    if (exitFlag.load()) return result;

    typedef AR::Math::Optimization::TukeyWeight<double> Weight;
    AR::Math::Optimization::System<double> system(0, 0);
    Weight weight;
    for (const Observation& o : observations) {
        // The system works on the observations and poses in place, so neither list may grow or be
        // cleared until the solve is over. The cost sees only relative poses: multiplying all
        // poses on the right by one transform leaves it unchanged.
        system.addAD<6>(o, cameras[o.firstCameraIndex].pose, cameras[o.secondCameraIndex].pose, &weight);
    }
    // The starting error has to be summed before the solve moves the poses. It is needed for the
    // error reduction.
    double initial = 0.0;
    for (auto& set : system.constraintSets) initial += set.second->evaluate(system, true);

    AR::Math::Optimization::LMSolver<double, AR::Math::Optimization::SparseLinearSolver,
                                     AR::Math::Optimization::TableKernel>
        solver;
    solver.maxIterations = maxIterations;
    solver.minDeltaInf = maxDeltaBound;
    solver.minError = errorBound;
    solver.minDeltaError = deltaErrorBound;
    const AR::Math::Optimization::Solver<double>::Result solved = solver.solve(system);
    // The result counts linearisations as iterations and evaluations as updates.
    const uint32_t iterations = uint32_t(solved.derivatives);
    const uint32_t updates = uint32_t(solved.evaluations);
    AR_LOG_INFO("SFMD::optimizeBothKeyframes() - end of iterations: %zu iterations, %zu updates", size_t(iterations),
                size_t(updates));

    // This time was started before the pairs were measured, so it includes the observation time.
    stats.optimizeTime = optimizeTiming.getDuration(true);
    stats.finalError = float(solved.error);
    stats.errorReduction = float(initial - solved.error);
    stats.iterations = iterations;
    stats.numCameras = cameras.size();
    stats.numObservations = observations.size();
    // The solver is not given the flag, so a request raised during the solve does not shorten it
    // and is only reported here.
    stats.exitRequested = exitFlag.load() ? 1 : 0;
    exitFlag.store(false);
    result.error = solved.error;
    result.iterations = iterations;
    result.updates = updates;
    return result;
}

}  // namespace Mapper
}  // namespace SLAM
