// The slice-map tracker's feature book-keeping: the map points copied in from
// the mapping side plus the features the tracker spawns for the map. Per frame
// it predicts them from the filter's camera pose, picks a bounded subset spread
// over each image, tracks it and drops map features whose left and right
// observations disagree.
#ifndef VIO_FEATUREMANAGER_H
#define VIO_FEATUREMANAGER_H

#include <memory>

#include "AR/Common/FlatSet.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/Timing.h"
#include "AR/Common/Vector.h"
#include "VIO/features/FeatureBase.h"
#include "VIO/frontend/FeatureTracker.h"
#include "VIO/common/FrameId.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/common/KPI.h"
#include "VIO/frontend/KeypointSelector.h"
#include "VIO/common/SensorFusionTypes.h"
#include "VIO/features/SliceFeature.h"
#include "VIO/stereo/Stereo.h"

namespace VIO {

class FullStereoCameraCalibration;
class KeypointDetector;
class SensorFusionParameters;
class StateManager;
struct TaskPerCamera;

class FeatureManager {
public:
    typedef KeypointSelector<FeatureBase*, 8, 8, 20> Selector;
    typedef AR::Common::SmallVector<FeatureBasePtrVector, 2> CandidateLists;

    // Bins in each direction, the image margin no candidate may enter, and
    // the longest list one tracking call takes.
    static const int GRID_SIZE = 8;
    static const int CANDIDATE_MARGIN = 32;
    static const uint32_t MAX_TRACKED = 400;

    FeatureManager();
    ~FeatureManager();
    FeatureManager(const FeatureManager&) = delete;
    FeatureManager& operator=(const FeatureManager&) = delete;

    void init(const SensorFusionParameters* params, const FullStereoCameraCalibration* cameras,
              StateManager* stateManager, KeypointDetector* detector);
    void reset();
    void setupIds();

    void predictFeatureLocations(const SE3Pose& cameraPose, const FrameId& frameId, KPI::Stats& stats);
    void selectMapFeaturesToTrack(int maxFeatures, const ImgPyramids& pyramids,
                                  const AR::Common::Vector<TaskPerCamera>& tasks);
    static void selectFeaturesFromCandidates(const CandidateLists& lists, int maxFeatures, FeatureBasePtrVector& out);
    void trackWithMapFeatures(const SE3Pose& cameraPose, const ImgPyramids& pyramids, float dt, KPI::Stats& stats);
    // True when enough of the tracker's own features are tracked for a keyframe.
    bool addNewSliceFeatures(const SE3Pose& cameraPose, const ImgPyramids& pyramids, KPI::Stats& stats);
    static void checkSelectedForTracking(const FeatureBasePtrVector& features);
    // The left/right consistency step of trackWithMapFeatures: selected map
    // features tracked in both images whose stereo error reaches the limit
    // become untracked outliers in both.
    void rejectStereoOutliers();

    AR::Common::Vector<SliceFeature>& getSliceFeatures() { return mSliceFeatures; }
    const AR::Common::Vector<SliceFeature>& getSliceFeatures() const { return mSliceFeatures; }
    const AR::Common::FlatSet<int>& getSliceFeatureIds() const { return mSliceFeatureIds; }
    const FeatureBasePtrVector& getSelected() const { return mSelected; }
    const CandidateLists& getCandidates() const { return mCandidates; }
    const Selector& getSelector(uint32_t camera) const { return mSelectors[camera]; }
    int getNextFeatureId() const { return mNextFeatureId; }
    int getFirstMFUniqueID() const { return mFirstMFUniqueID; }
    // The mapper bridge resets it to -1 when it takes over a new map-point set.
    void setFirstMFUniqueID(int id) { mFirstMFUniqueID = id; }

private:
    static void countTried(const FeatureBasePtrVector& features);
    bool dumpWindowOpen(const FrameId& frameId) const;

    AR::Common::Timing mTiming;
    AR::Common::Timing mPredictTiming;
    const SensorFusionParameters* mParams;
    StateManager* mStateManager;
    const FullStereoCameraCalibration* mCameras;
    KeypointDetector* mKeypointDetector;
    int mNextFeatureId;
    AR::Common::Vector<SliceFeature> mSliceFeatures;
    AR::Common::FlatSet<int> mSliceFeatureIds;
    FeatureBasePtrVector mSelected;
    CandidateLists mCandidates;
    AR::Common::FlatSet<int> mSelectedIds;
    AR::Common::SmallVector<Selector, 2> mSelectors;
    Stereo mStereo;
    std::unique_ptr<FeatureTracker> mTracker;
    int mFirstMFUniqueID;
    // Predicted camera-0 pixels of the tracked list, kept for the dump rows.
    AR::Common::Vector<V2> mDumpPredicted;
};

}  // namespace VIO

#endif
