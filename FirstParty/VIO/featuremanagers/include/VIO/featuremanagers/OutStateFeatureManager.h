// Owns the out-of-state features of the default tracker: a pool of feature
// objects and the list of live ones (at most 400, in spawning order). Per frame
// it predicts where each live feature will appear and how far away it is (on
// four compute-worker jobs once there are more than three), tracks them with its
// own feature tracker ("OS"), counts them, and removes those that are lost,
// moved into the filter state, used up or too old.
//
// Each frame it also ranks the features over the sliding window within a
// compute budget, refines the best by Gauss-Newton depth with a chi-square
// gate, and applies each selected feature to the filter as one stacked
// measurement over the clones that observed it.
//
// Everything runs on the tracker's frame thread except the prediction jobs,
// which each write only their own range of features, and the per-observation
// jobs of the stacked measurement. The Gauss-Newton scratch makes the depth
// estimate non-reentrant: one call at a time per manager.
#ifndef VIO_OUTSTATEFEATUREMANAGER_H
#define VIO_OUTSTATEFEATUREMANAGER_H

#include <cstdint>

#include "AR/Common/ArrayView.h"
#include "AR/Common/RandEngine32.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/Timing.h"
#include "AR/Common/TypePool.h"
#include "AR/Common/Vector.h"
#include "AR/Common/WaitFreeLockFreeQ.h"
#include "AR/Math/LDL.h"
#include "VIO/filter/DebugHelper.h"
#include "VIO/features/FeatWeightsOS.h"
#include "VIO/frontend/FeatureTracker.h"
#include "VIO/common/FrameId.h"
#include "VIO/rig/FullCamera.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/common/KPI.h"
#include "VIO/common/PerSize.h"
#include "VIO/features/OutStateFeature.h"
#include "VIO/filter/OutStateFeatureMeasurement.h"
#include "VIO/common/SensorFusionTypes.h"

namespace KVE {
class KveProcessor;
}

namespace VIO {

class EkfManager;
class FullStereoCameraCalibration;
class Logger;
class SensorFusionParameters;
class StateManager;

// Feature objects that are not live; used from the tracker's thread only.
typedef AR::Common::TypePool<OutStateFeature, AR::Common::NoMutexLockable> OutStateFeaturePool;

// Gives a feature back to its pool, cleared for the next spawn.
void releaseToPool(OutStateFeaturePool& pool, OutStateFeature* feature);

// The 97 % chi-square quantile of dof degrees of freedom (1 to 50; 0 reads 1,
// above 50 reads 50).
SFType lookupFromChiSquaredCutoff(size_t dof);

typedef AR::Common::ArrayView<FullCamera> CameraView;

class OutStateFeatureManager {
public:
    static constexpr int NUM_PREDICTION_JOBS = 4;
    static constexpr int MAX_GN_ITERATIONS = 10;

    // Per camera, the normalised measurements of a batch.
    typedef FullSWObservationsVec CameraMeasurementsVector;
    // Per camera, the positions of a batch's rows in its cameras.
    typedef AR::Common::SmallVector<TOutstateFeature3DLocations, MAX_NUM_CAMERAS> Tcif;

    explicit OutStateFeatureManager(StateManager& stateManager);
    ~OutStateFeatureManager();
    OutStateFeatureManager(const OutStateFeatureManager&) = delete;
    OutStateFeatureManager& operator=(const OutStateFeatureManager&) = delete;

    void init(const SensorFusionParameters* params, const FullStereoCameraCalibration& calibration);
    void kveSetProcessor(KVE::KveProcessor* processor);
    const KVE::KveProcessor* kveGetProcessor() const {
        return mFeatureTracker.get() ? mFeatureTracker->mpKveProcessor : nullptr;
    }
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

    // The selection of one frame: screens the ready features by their 1-D
    // filter point, refines the best by Gauss-Newton within the compute budget
    // and orders the accepted ones into mSelectedFeatures. Returns their count.
    // maxNumNewFeatures: the measurement slots the caller can still offer.
    int rankOutStateFeatures(int nTrackedFeatures, int64_t timestamp, KPI::Stats& stats, const CameraView& cameras,
                             int maxNumNewFeatures);
    void selectFeaturesUsing1DEKF(int64_t timestamp, const CameraView& cameras);
    void computeNumUpdatesAndRefinements(int nTrackedFeatures, int maxNumNewFeatures);
    // The feature's 1-D filter point re-projected over its batch; false when
    // the feature is to be skipped. Fills mAugStateIndex.
    bool evaluateFeatureLocation(const CameraView& cameras, const OutStateFeature& feature,
                                 const ValidMeasurementIndexVector& validMeasurementIndex, int numConstraints,
                                 int beginMeasIndex, int lastWindowIndex, V3& taucNf, SFTypeBufferedVector& residuals);
    // The point taucNf, given in camera anchorCamera at window slot
    // anchorSlot, in every camera and row of the batch.
    void computeTcif(const CameraView& cameras, int numConstraints, const AugStateIdxVec& AugStateIndex,
                     const ValidMeasurementIndexVector& validMeasurementIndex, const V3& taucNf, int anchorCamera,
                     int anchorSlot, Tcif& tcif) const;
    // The camera that supplies row offset k (the feature's own camera first),
    // or UNINIT_CAM_IDX.
    int getCameraIndexForMeasurement(const OutStateFeature& feature,
                                     const ValidMeasurementIndexVector& validMeasurementIndex, int k) const;

    // Gauss-Newton fit of (alpha, beta, rho) in the reference camera at the
    // anchor slot, with its chi-square test; true when accepted. Row offset k
    // was measured at window slot firstSlot + k.
    bool computeGNDepth2(const CameraMeasurementsVector& cameraMeasurements,
                         const ValidMeasurementIndexVector& validMeasurementIndex, V3& taucNf, M3x3& cov,
                         SFType& weight, SFType startInvDepth, SFType restartInvDepth,
                         const FeatMeasCovarPerCamera& undistortedFeatMeasCov, const CameraView& cameras,
                         int firstSlot) const;
    // The test of a converged fit: a finite weight within the cutoff, the
    // depth within "SFConfig.gn.maxDepth" and its deviation within
    // "SFConfig.gn.maxDepthStd".
    static bool acceptGNFit(SFType weight, SFType cutoff, SFType depthStd, SFType rho,
                            const SensorFusionParameters& params);
    unsigned computeDOFs(unsigned numCamerasForUpdate, const FeatMeasCovarPerCamera& covariances,
                         const NumConstraintsVector& numConstraints) const;
    // 1 / the depth of point in the reference camera at the slot, or the configured start.
    SFType computeInitialDepthForOutOfStateFeature(int slot, const V3& point) const;
    V3 computeOutOfStateFeatureTsf(const V3& p) const;
    M3x3 computeOutOfStateFeatureTsfCovar(const V3& p, const M3x3& cov) const;

    // Applies one selected feature to the filter as one stacked measurement.
    // featureStateIndex: the in-state feature just made of it, or -1; depth:
    // its anchor depth. True when the filter took the update.
    bool slidingWindowUpdate(EkfManager& ekf, const FeatWeightsOS& selectedWeight, int featureStateIndex, SFType depth,
                             const CameraView& cameras);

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
    AugStateIdxVec mAugStateIndex;
    AR::Common::RandEngine32 mRandEngine;
    AR::Common::Vector<FeatWeightsOS> mSelectedFeatures;
    AR::Common::Vector<FeatWeightsOS> mWeights1DEKF;
    OutStateFeatureMeasurement mMeasurement;
    SFTypeBufferedVector mResiduals;

    // The stacked system of N observations: its shapes follow N.
    struct GNSystem {
        SFTypeBufferedVector residual;
        AR::Math::Matrix<SFType, -1, -1> H;
        AR::Math::Matrix<SFType, -1, -1> S;
        AR::Math::LDL<SFType, -1> ldl;
    };
    // Scratch of the Gauss-Newton depth, reused from call to call.
    struct GNWorkspace {
        PerSize<GNSystem> systems;
        // Per measurement in stacked order: reference camera at the anchor -> its camera.
        AR::Common::Vector<SE3Pose> relativePoses;
        AR::Common::Vector<M2x2> information;
        AR::Common::Vector<M2x2> covariances;
        AR::Common::Vector<V2> measurements;
    };
    mutable GNWorkspace mGNWorkspace;

private:
    // Keeps the flagged features in their order; the others are counted in the
    // track-length log and go back to the pool.
    template <class KEEP>
    void removeFeatures(Logger* logger, const KEEP& keep);
};

}  // namespace VIO

#endif
