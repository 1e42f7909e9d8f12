// The working structure of the ICP bundle adjustment of one map: a camera
// (pose in double precision) and the ICP data of each keyframe of a run, the
// relative-pose observations between them, and a cache of every pair's ICP
// outcome that lives from run to run until the map's generation changes.
// computeObservations aligns the pairs not measured before; optimizeBothKeyframes
// solves for all poses with one robust 6-D constraint per observation and
// leaves them in the cameras.
//
// Only the mapper thread uses it, except the exit flag, which any thread may
// raise or clear; it is read between pair measurements and before the solve.
#ifndef SLAM_MAPPER_SFMD_H
#define SLAM_MAPPER_SFMD_H

#include <atomic>
#include <cstdint>

#include "AR/Common/FlatMap.h"
#include "AR/Common/Image.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/Timing.h"
#include "AR/Common/Vector.h"
#include "AR/Math/SE3.h"
#include "SLAM/common/Camera.h"
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/map/ICPFeatures.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/Mapper/ICPBundleAdjuster/ICPBundlerStats.h"
#include "SLAM/Mapper/ICPBundleAdjuster/SFMDObservation.h"
#include "SLAM/SFMD_Helpers/ICPPoseEstimator.h"

namespace SLAM {
namespace Mapper {

template <class P>
struct SFMDResult {
    P error;
    uint32_t iterations;
    uint32_t updates;
};

class SFMD {
public:
    typedef double PREC;
    typedef AR::Common::SmartPtr<const AR::Common::Image> ImageConstPtr;

    struct CameraParams {
        // World to camera, the optimisation variable.
        AR::Math::SE3<PREC> pose;
        KeyframeId keyframeId;
    };

    struct ConstraintInfo {
        ICPFeatures::ConstPtr icpFeatures;
        ImageConstPtr depthImage;
        KeyframeId keyframeId;
    };

    // The measured transform from the first camera's frame into the second's,
    // with its cost of the two poses.
    typedef SFMDObservation Observation;

    enum PairState : uint8_t { PAIR_UNKNOWN = 0, PAIR_OVERLAP = 1, PAIR_NO_OVERLAP = 2 };

    struct PrecomputedOb {
        uint8_t state;
        AR::Math::SE3<float> relativePose;
    };

    // Spreads the key (first id << 16 | second id) over every bit: the table
    // takes its bucket from the low bits, and the pairs of one second keyframe
    // would otherwise all share one.
    struct PairHash {
        uint32_t operator()(uint32_t key) const {
            key ^= key >> 16;
            key *= 0x85ebca6bu;
            key ^= key >> 13;
            key *= 0xc2b2ae35u;
            key ^= key >> 16;
            return key;
        }
    };

    // The cache of pair outcomes: one entry per ordered pair (first keyframe,
    // second keyframe) of 16-bit unique ids that was looked at, so its size
    // follows the pairs, not the spread of the ids.
    typedef AR::Common::FlatMap<uint32_t, PrecomputedOb, PairHash> PairCache;

    static constexpr uint32_t DEFAULT_MAX_ITERATIONS = 10;

    SFMD(const Config_Vesko& config, uint32_t maxIterations);
    ~SFMD();
    SFMD(const SFMD&) = delete;
    SFMD& operator=(const SFMD&) = delete;

    // Empties the cameras, constraint information and observations for a run
    // of n keyframes; the cache stays.
    void clear(unsigned int n);
    unsigned int addCamera(const AR::Math::SE3<float>& pose, const KeyframeId& keyframeId);
    unsigned int addConstraintInfo(const ICPFeatures::ConstPtr& features, const ImageConstPtr& depthImage,
                                   const KeyframeId& keyframeId);
    unsigned int addObservation(unsigned int first, unsigned int second, const AR::Math::SE3<float>& transform);
    void setCamera(const Camera& mapCamera) { camera = mapCamera; }

    // Observations from the cache and from the pairs not measured yet.
    void computeObservations(bool unused);
    SFMDResult<PREC> optimizeBothKeyframes(ICPBundlerStats& stats);

    // Forgets every pair outcome (a new generation of the map).
    void clearPrecomputedObservations() { precomputedObs.clear(); }
    // The outcome cached for the ordered pair, or null.
    const PrecomputedOb* findPrecomputedOb(uint16_t first, uint16_t second) const;
    size_t getNumPrecomputedObs() const { return precomputedObs.size(); }
    size_t getPrecomputedObsBuckets() const { return precomputedObs.bucket_count(); }

    void raiseExitFlag() { exitFlag.store(true); }
    void clearExitFlag() { exitFlag.store(false); }
    bool isExitRequested() const { return exitFlag.load(); }

    const AR::Common::Vector<CameraParams>& getCameras() const { return cameras; }
    const AR::Common::Vector<Observation>& getObservations() const { return observations; }
    const AR::Common::Vector<ConstraintInfo>& getConstraintInfos() const { return constraintInfos; }
    uint32_t getMaxIterations() const { return maxIterations; }
    SFMD_Helpers::ICPPoseEstimator& getPoseEstimator() { return *poseEstimator; }

private:
    static uint32_t pairKey(uint16_t first, uint16_t second) { return (uint32_t(first) << 16) | second; }
    // Aligns pair (i, j) into entry, or marks it failed.
    void measurePair(unsigned int i, unsigned int j, PrecomputedOb& entry);

    AR::Common::Vector<CameraParams> cameras;
    AR::Common::Vector<Observation> observations;
    AR::Common::Vector<ConstraintInfo> constraintInfos;
    uint32_t maxIterations;
    double errorBound;
    double deltaErrorBound;
    double maxDeltaBound;
    std::atomic<bool> exitFlag;
    SFMD_Helpers::ICPPoseEstimator* poseEstimator;
    Camera camera;
    PairCache precomputedObs;
    AR::Common::Timing optimizeTiming;
    AR::Common::Timing observationTiming;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
