// Owner of the tracker's in-state features, always in the order of the feature
// blocks of the filter state: their per-camera measurements, their tracking,
// the decision which features leave the state, the promotion of out-of-state
// features into it, re-anchoring to the newest clone and the switch between
// inverse and logarithmic depth. Everything runs on the tracker's frame thread.
#ifndef VIO_INSTATEFEATUREMANAGER_H
#define VIO_INSTATEFEATUREMANAGER_H

#include <cstdint>
#include <memory>

#include "AR/Common/SmartPtr.h"
#include "AR/Common/Timing.h"
#include "AR/Common/Vector.h"
#include "VIO/filter/DetectZeroVelocity.h"
#include "VIO/features/FeatWeightsOS.h"
#include "VIO/frontend/FeatureTracker.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/features/InStateFeature.h"
#include "VIO/filter/InStateFeatureMeasurement.h"
#include "VIO/common/KPI.h"
#include "VIO/common/SensorFusionTypes.h"
#include "VIO/filter/StateManager.h"

namespace KVE {
class KveProcessor;
}

namespace VIO {

class ImgPyramid8UWithIdx;
class ImgPyramids;
class OutStateFeature;
class ResetState;
class SensorFusionParameters;

// out = A * B with B given by its transpose Bt (B[k][j] = Bt[j][k]): column j
// of out is zeroed, then B[k][j] * column k of A is added for every k with
// B[k][j] != 0 (NaN counts as non-zero). Rows of A must equal rows of out.
void rightSparseMultiplication_static(const MxnxSlice& A, const MxnxSlice& Bt, MxnxSlice& out);

class InStateFeatureManager final {
public:
    // Counters over the manager's life, logged at destruction.
    struct DebugCountBadFeat {
        int32_t numBadDepth = 0;
        int32_t numTooClose = 0;
        int32_t numBadDepthSD = 0;
        int32_t numHighRobustWeight = 0;
        int32_t numWeightNotOne = 0;
        int32_t numWeightOne = 0;
        ~DebugCountBadFeat();
    };

    InStateFeatureManager(StateManager& stateManager, const FullStereoCameraCalibration& cameras);
    InStateFeatureManager(const InStateFeatureManager&) = delete;
    InStateFeatureManager& operator=(const InStateFeatureManager&) = delete;

    void init(const SensorFusionParameters* params);
    void kveSetProcessor(KVE::KveProcessor* processor);
    const KVE::KveProcessor* kveGetProcessor() const { return mTracker.get() ? mTracker->mpKveProcessor : nullptr; }
    void reset() { mInStateFeatures.clear(); }
    void noMeasReset(const FrameId& frameId);

    // gyro: the latest raw gyroscope sample.
    virtual void predictFeatureLocations(const ImgPyramids& frames, const ResetState& resetState, KPI::Stats& stats,
                                         const V3& gyro);
    int trackFeatures(const SE3Pose& pose, const ImgPyramids& frames, const TaskPerCameraVector& tasks, float dt,
                      KPI::Stats& stats);
    int trackWithMapFeatures(const FeatureBasePtrVector& mapFeatures, const SE3Pose& pose, const ImgPyramids& frames,
                             const TaskPerCameraVector& tasks, float dt, KPI::Stats& stats);
    int countTracked(const ImgPyramids& frames) const;
    int countTracked(const FrameId& frameId) const;
    int countInView(const FrameId& frameId) const;

    // pose: the current camera pose; removed features that the mapper may take go to featInfoDeleted.
    void removeOldFeatures(ResetState& resetState, const SE3Pose& pose, InStateFeatureVector& featInfoDeleted);
    // Returns the number of features with robust weight exactly 1.
    int classifyFeatureQuality(InstateFeatBoolVector& featQualityBad) const;
    void determinePoorlyDistributedFeat(InstateFeatBoolVector& featPoorlyDistributed) const;
    void selectOOVFeatsForRemoval(const SE3Pose& pose, InstateFeatBoolVector& removeBecauseOOV) const;
    void deleteFeatures(const AR::Common::Vector<int>& ids);
    void createNewAnchorFrame(const ImgPyramid8UWithIdx& pyr, const SE3Pose& pose, bool enable);
    // The new feature's index, or -1. referenceToMeasuringCamera: the reference
    // camera's frame into that of the camera whose measurement it starts from.
    int appendFeature(const OutStateFeature& osFeat, const ImgPyramids& frames, const FeatWeightsOS& weights,
                      float depthStd, const SE3Pose& pose, const SE3Pose& poseInverse,
                      const SE3Pose& referenceToMeasuringCamera);
    InStateFeatureMeasurement& setupMeasurementForCamera(const FrameId& frameId);
    void updateFromLastMesurement(int camera);
    void featureParametrizationSanityCheck() const {}

    // Moves the features anchored in the oldest clone to the newest one.
    void reanchorOldFeatures();
    // Switches features between inverse and log depth; the number switched.
    int robustFeatureParameterization();

    InStateFeatureVector& getFeatures() { return mInStateFeatures; }
    const InStateFeatureVector& getFeatures() const { return mInStateFeatures; }
    InStateFeatureMeasurement& getMeasurement(int camera) { return mMeasurements[uint32_t(camera)]; }
    const DebugCountBadFeat& getDebugCountBadFeat() const { return mDebugCountBadFeat; }

private:
    void reportFeatureCountIfBroken() const;
    // Keeps the features whose flag is true, in order.
    void compactFeatures(const InstateFeatBoolVector& keep);
    void reanchorFeature(int i, InstateFeatBoolVector& featureStatus);

    InStateFeatureVector mInStateFeatures;
    StateManager& mStateMgrRef;
    const FullStereoCameraCalibration& mCameras;
    AR::Common::Timing mTiming;
    const SensorFusionParameters* mParameters;
    AR::Common::SmartPtr<FeatureTracker> mTracker;
    AR::Common::Vector<InStateFeatureMeasurement> mMeasurements;
    mutable DebugCountBadFeat mDebugCountBadFeat;
    // The re-anchoring's Jacobian and its product with P, allocated once per
    // manager so that two trackers never share them.
    std::unique_ptr<Mnxn> mReanchorJ;
    std::unique_ptr<Mnxn> mReanchorJP;
};

}  // namespace VIO

#endif
