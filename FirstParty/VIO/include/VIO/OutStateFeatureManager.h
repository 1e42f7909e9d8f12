// Owns the out-of-state features of the default tracker: a pool of feature
// objects and the list of live ones (at most 400, in spawning order). Per frame
// it predicts where each live feature will appear and how far away it is (on
// four compute-worker jobs once there are more than three), tracks them with its
// own feature tracker ("OS"), counts them, and removes those that are lost,
// moved into the filter state, used up or too old.
//
// Everything runs on the tracker's frame thread except the prediction jobs,
// which each write only their own range of features.
#ifndef VIO_OUTSTATEFEATUREMANAGER_H
#define VIO_OUTSTATEFEATUREMANAGER_H

#include <cstdint>

#include "AR/Common/RandEngine32.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/Timing.h"
#include "AR/Common/TypePool.h"
#include "AR/Common/Vector.h"
#include "AR/Common/WaitFreeLockFreeQ.h"
#include "VIO/DebugHelper.h"
#include "VIO/FeatureTracker.h"
#include "VIO/FrameId.h"
#include "VIO/FullCamera.h"
#include "VIO/ImgPyramids.h"
#include "VIO/KPI.h"
#include "VIO/OutStateFeature.h"
#include "VIO/SensorFusionTypes.h"

namespace KVE {
class KveProcessor;
}

namespace VIO {

class FullStereoCameraCalibration;
class Logger;
class SensorFusionParameters;
class StateManager;

// Feature objects that are not live; used from the tracker's thread only.
typedef AR::Common::TypePool<OutStateFeature, AR::Common::NoMutexLockable> OutStateFeaturePool;

// Gives a feature back to its pool, cleared for the next spawn.
void releaseToPool(OutStateFeaturePool& pool, OutStateFeature* feature);

class OutStateFeatureManager {
public:
    static constexpr int NUM_PREDICTION_JOBS = 4;

    explicit OutStateFeatureManager(StateManager& stateManager);
    ~OutStateFeatureManager();
    OutStateFeatureManager(const OutStateFeatureManager&) = delete;
    OutStateFeatureManager& operator=(const OutStateFeatureManager&) = delete;

    void init(const SensorFusionParameters* params, const FullStereoCameraCalibration& calibration);
    void kveSetProcessor(KVE::KveProcessor* processor);
    // Every live feature goes back to the pool.
    void reset();
    // Every live feature: no prediction and not in view in the frame's camera.
    void noMeasReset(const FrameId& frameId);

    // Predicts and tracks the live features in every camera whose task asks for
    // it. pose: the frame's predicted world-to-reference-camera transform.
    void trackFeatures(const SE3Pose& pose, const ImgPyramids& pyramids, const FullStereoCameraCalibration& cameras,
                       const TaskPerCameraVector& tasks, KPI::Stats& stats);
    // Predicted pixel, in-view flag and depth of every live feature in the
    // camera of frameId; four jobs once there are more than three features.
    void predictFeatures(const SE3Pose& pose, const FullCamera& camera, const FrameId& frameId);
    void predictFeaturesLambda(const SE3Pose& pose, const FullCamera& camera, const FrameId& frameId, int start,
                               int count);
    // The compute-worker entry of one prediction job.
    static void callBackForMT(void* job);
    // The prediction of manager's live features as four jobs, whatever their
    // number; returns when all four are done.
    void captureAndCall(const SE3Pose& pose, const FullCamera& camera, const FrameId& frameId,
                        OutStateFeatureManager* manager) const;
    // The (start, count) of the four jobs for n features: together they cover 0 .. n - 1 once.
    static void splitIntoJobs(int n, int starts[NUM_PREDICTION_JOBS], int counts[NUM_PREDICTION_JOBS]);

    int countInView(const FrameId& frameId) const;
    int countTracked(const FrameId& frameId) const;
    // Tracked in at least one camera that has a pyramid.
    int countTracked(const ImgPyramids& frames) const;

    // Removes the live features whose id is listed.
    void deleteFeatures(Logger* logger, AR::Common::Vector<int>& ids);
    // Removes the features that are too old, in the state, lost or used.
    void pruneFeatures(Logger* logger, long long timestamp);

    // Pool first: it owns every object and is destroyed last.
    OutStateFeaturePool mFeaturePool;
    // Not owning: a live object belongs to the manager and returns to the pool.
    OutStateFeatureVector mOutStateFeatures;
    AR::Common::SmartPtr<FeatureTracker> mFeatureTracker;
    int32_t mNumGNRefinements;
    int32_t mNumCompComplex;
    int32_t mNumPossible1DEKF;
    AR::Common::Timing mTrackingTimer;
    const SensorFusionParameters* mParameters;
    DebugHelper mSlidingWindowLog;
    StateManager& mStateManager;
    // Per trajectory row, the sliding-window clone of that frame.
    AR::Common::SmallVector<int, 32> mAugStateIndex;
    AR::Common::RandEngine32 mRandEngine;

private:
    // Keeps the flagged features in their order; the others are counted in the
    // track-length log and go back to the pool.
    template <class KEEP>
    void removeFeatures(Logger* logger, const KEEP& keep);
};

}  // namespace VIO

#endif
