// The slice features of the SLAM slice mapper: the map points of the map slice
// near the device, fixed in the world. Each frame they are predicted into the
// cameras, a limited number spread over the image (and away from the features
// the filter already tracks) is selected for tracking, and the tracked ones
// make one filter measurement per camera.
#ifndef VIO_SLICEFEATUREMANAGER_H
#define VIO_SLICEFEATUREMANAGER_H

#include <cstdint>

#include "AR/Common/FlatSet.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/Timing.h"
#include "AR/Common/Vector.h"
#include "VIO/filter/FeatureMeasurement.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/features/InStateFeature.h"
#include "VIO/common/KPI.h"
#include "VIO/frontend/KeypointSelector.h"
#include "VIO/features/OutStateFeature.h"
#include "VIO/features/SLAMMapperData.h"
#include "VIO/features/SliceFeature.h"

namespace VIO {

class SensorFusionParameters;
class StateManager;

typedef AR::Common::Vector<SliceFeature> SliceFeatureVector;

class SliceFeatureManager {
public:
    typedef KeypointSelector<FeatureBase*, 8, 8, 20> Selector;
    static constexpr uint32_t MAX_CAMERAS = 2;
    // No candidate closer than this to an image border: its patch would not fit.
    static constexpr int BORDER = 32;
    // A map point whose keyframe is younger than this is no candidate: the
    // filter has just measured its track itself, and the point's position is
    // the filter's own estimate of the moment, so tracking it again counts the
    // same images twice and pins the filter to its own error.
    static constexpr uint64_t MIN_KEYFRAME_AGE_NS = 1000000000u;

    SliceFeatureManager();
    ~SliceFeatureManager();
    SliceFeatureManager(const SliceFeatureManager&) = delete;
    SliceFeatureManager& operator=(const SliceFeatureManager&) = delete;

    void init(const SensorFusionParameters* params, const FullStereoCameraCalibration* cameras,
              const StateManager* stateManager);
    void reset();
    void setupIds();
    // Refills the slice features from the published half of the mapper data
    // (nothing when none is published), then rebuilds the id set; the number
    // taken over.
    uint32_t takeOverMapPoints(const SLAMMapperData& data);

    // pose: world to reference camera.
    void predictFeatureLocations(const SE3Pose& pose, const FrameId& frameId, KPI::Stats& stats);
    FeatureBasePtrVector& selectFeaturesToTrack(const InStateFeatureVector& inStateFeatures,
                                                const OutStateFeaturePtrVector& outStateFeatures, int limit,
                                                const ImgPyramids& frames, const TaskPerCameraVector& tasks,
                                                KPI::Stats& stats);
    FeatureBasePtrVector& selectFeaturesToTrackOld(const InStateFeatureVector& inStateFeatures,
                                                   const OutStateFeaturePtrVector& outStateFeatures, int limit,
                                                   const ImgPyramids& frames, const TaskPerCameraVector& tasks,
                                                   KPI::Stats& stats);
    // Takes the lists' entries in turn, list 0 first, until limit are taken.
    static void selectFeaturesFromCandidates(
        const AR::Common::SmallVector<FeatureBasePtrVector, MAX_CAMERAS>& candidates, int limit,
        FeatureBasePtrVector& out);
    void checkSelectedForTracking(const FeatureBasePtrVector& selected);

    void noMeasReset(int camera);
    int countTracked(const FrameId& frameId) const;
    int countTracked(const ImgPyramids& frames) const;
    FeatureMeasurement* setupMeasurementForCamera(int camera, const V3& gyro);

    SliceFeatureVector& getSliceFeatures() { return mSliceFeatures; }
    const SliceFeatureVector& getSliceFeatures() const { return mSliceFeatures; }
    const FeatureBasePtrVector& getSelectedFeatures() const { return mSelected; }
    // The frame is over: nothing stays selected.
    void clearSelectedFeatures() { mSelected.clear(); }
    const AR::Common::FlatSet<int>& getIds() const { return mIds; }
    Selector& getSelector(uint32_t camera) { return mSelectors[camera]; }

    // The prediction runs on this many workers (4 in the tracker).
    void setNumWorkers(uint32_t workers) { mNumWorkers = workers; }

private:
    int maxSliceFeatures() const;
    // The candidates of camera c in slice feature order.
    void collectCandidates(uint32_t camera, FeatureBasePtrVector& out) const;
    bool isFromNewKeyframe(const FeatureBase& f) const;
    void fillKnownIds(const InStateFeatureVector& inStateFeatures, const OutStateFeaturePtrVector& outStateFeatures);
    void countTries(KPI::Stats& stats);

    AR::Common::Timing mSelectTiming;
    AR::Common::Timing mStepTiming;
    const SensorFusionParameters* mParams;
    const StateManager* mStateManager;
    const FullStereoCameraCalibration* mCameras;
    // The time of the frame last predicted into.
    AR::Common::TimeStamp mFrameTime;
    SliceFeatureVector mSliceFeatures;
    AR::Common::FlatSet<int> mIds;
    FeatureBasePtrVector mSelected;
    AR::Common::SmallVector<FeatureBasePtrVector, MAX_CAMERAS> mCandidates;
    AR::Common::FlatSet<int> mWorkingIds;
    AR::Common::Vector<FeatureMeasurement> mMeasurements;
    AR::Common::SmallVector<Selector, MAX_CAMERAS> mSelectors;
    uint32_t mNumWorkers;
};

}  // namespace VIO

#endif
