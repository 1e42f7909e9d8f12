// The default tracker's client of the SLAM mapping bridge. It turns the map
// points the bridge publishes into slice features that the tracker tracks and
// measures, decides per frame whether the frame becomes a keyframe of the map,
// packs each camera's features for the bridge and hands the frame over,
// directly or through its post-track thread "MprPostTrkHdlr"
// (SLAMMapperPostTrackHandler.h), and collects the IMU samples between
// hand-overs.
//
// addIMUMeasurements runs on the IMU caller's thread, everything else on the
// camera thread; the IMU samples and their reset flag are guarded by a mutex
// of their own. The bridge must outlive the client.
#ifndef VIO_SLAMMAPPER_H
#define VIO_SLAMMAPPER_H

#include <cstdint>
#include <memory>

#include "AR/Common/FlatSet.h"
#include "AR/Common/Mutex.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/Timing.h"
#include "AR/Common/Vector.h"
#include "VIO/features/FeatureDataVIOtoSLAM.h"
#include "VIO/common/FrameId.h"
#include "VIO/trackers/IVIOMapper.h"
#include "VIO/features/IVIOMapping.h"
#include "VIO/features/SLAMMapperData.h"
#include "VIO/featuremanagers/SliceFeatureManager.h"

namespace VIO {

class SLAMMapper : public IVIOMapper {
public:
    class PostTrackHandler;

    struct KeyframeDecision {
        bool isKeyframe;
        bool processFrame;
        // The keyframe distance relative to the scene depth; 0 when not computed.
        float keyframeDistanceRatio;
    };

    // The map features of each camera's current image and of any camera.
    struct MapInfo {
        MapInfo();
        AR::Common::SmallVector<AR::Common::FlatSet<int>, 2> mapFeatsTrackedPerImage;
        AR::Common::FlatSet<int> mapFeatsTracked;
        AR::Common::SmallVector<FrameId, 2> lastTrackedFrameIds;
    };

    // The tracker state in which a relocated pose is being tested: no keyframe then.
    static constexpr int32_t TRACKING_STATE_TESTING_RELOCATED_POSE = 4;
    // The most relocated points one frame hands over.
    static constexpr uint32_t MAX_RELOCATED_POINTS = 4000;

    // Not owned; must not be null.
    explicit SLAMMapper(IVIOMapping* mapping);
    // Stops the post-track thread, then gives the exchange records back to the bridge.
    ~SLAMMapper() override;
    SLAMMapper(const SLAMMapper&) = delete;
    SLAMMapper& operator=(const SLAMMapper&) = delete;

    // Starts the bridge with the tracker's settings and takes its exchange
    // records; false when the bridge fails to start or a record cannot be had.
    bool init(const SensorFusionParameters& params, const FullStereoCameraCalibration& cameras,
              StateManager& stateManager, const AR::Common::ConfigNode& sfConfig) override;
    void reset() override;
    bool takeLoopClosed() override;
    // cameraPose: world to reference camera, predicted.
    void preTrack(const ImgPyramids& pyramids, const SE3Pose& cameraPose, KPI::Stats& stats) override;
    FeatureBasePtrVector& getFeaturesToTrack(const InStateFeatureVector& inState,
                                             const OutStateFeaturePtrVector& outState, int budget,
                                             const ImgPyramids& pyramids,
                                             const AR::Common::Vector<TaskPerCamera>& tasks,
                                             KPI::Stats& stats) override;
    FeatureBasePtrVector& getFeatures() override { return mFeatures; }
    const FeatureBasePtrVector& getSelectedFeatures() const override {
        return mSliceFeatureManager.getSelectedFeatures();
    }
    // The map takes nothing from the filter's retired features.
    void addFeatures(const InStateFeatureVector&, KPI::Stats&) override {}
    void addIMUMeasurements(const SensorMeasurement& gyro, const SensorMeasurement& accel) override;
    void postTrack(const ImgPyramids& pyramids, Results& results, const InStateFeatureVector& inState,
                   const OutStateFeaturePtrVector& outState, const MapPointIdVector& relocationIds,
                   const MapPointVector& relocationPoints) override;
    // Null while there are no slice features.
    IMeasurement* setupMeasurement(int camera, const V3& gyro) override;
    int countTracked(const FrameId& frameId) const override { return mSliceFeatureManager.countTracked(frameId); }
    int countTracked(const ImgPyramids& pyramids) const override { return mSliceFeatureManager.countTracked(pyramids); }
    // Not this client's: reported, 0.
    int relocate(const ImgPyramids& pyramids, SE3Pose& pose) override;
    bool isSourceMapInitialized() const override { return mSourceMapInitialized; }
    // The camera's set of the last frame; an empty set for a camera out of range.
    const AR::Common::FlatSet<int>& getTrackedMapPointIdsPerImage(const FrameId& frameId) const override;
    void resetIMUPreintegrator() override;
    // The published anchors; empty before the first publication.
    TrackerInterface::AnchorList getAnchorData() const override;
    bool getPointCloud(PointCloud& cloud, const M3x3& gravityAlign) const override;

    // The slice features from a newly published map-point half, and the
    // predictions of this frame; the milliseconds taken.
    float populateSliceFeatures(const ImgPyramids& pyramids, const SE3Pose& predictedPose, KPI::Stats& stats);
    KeyframeDecision selectKeyframe(const Results& results, const InStateFeatureVector& inStateFeatures);
    // Fills each camera's record; the number of distinct map features tracked
    // in any camera.
    int makeTrackingResults(const InStateFeatureVector& inState, const OutStateFeaturePtrVector& outState,
                            const MapPointIdVector& relocationIds, const MapPointVector& relocationPoints,
                            const ImgPyramids& pyramids);

    // State, for the tracker's diagnostics and the tests.
    SliceFeatureManager& getSliceFeatureManager() { return mSliceFeatureManager; }
    const FeatureDataVIOtoSLAMVector* getFeatureData() const { return vio2slam; }
    const SLAMMapperData* getMapperData() const { return mapperData; }
    bool hasPostTrackHandler() const { return mPostTrackHandler != nullptr; }
    uint32_t getFramesSinceKeyframe() const { return mFramesSinceKeyframe; }
    int32_t getLastMapPointsOffset() const { return mLastMapPointsOffset; }
    const MapInfo& getMapInfo() const { return mapInfo; }
    bool isIMUReset() const;
    uint32_t getNumIMUMeasurements() const;

private:
    IVIOMapping* mVIOMapping;
    const SensorFusionParameters* mParams;
    const FullStereoCameraCalibration* mCalibration;
    SliceFeatureManager mSliceFeatureManager;
    FeatureBasePtrVector mFeatures;
    // Guarded by mIMUMutex with mIMUReset.
    IMUSampleVector mIMUMeasurements;
    uint32_t mFramesSinceKeyframe;
    FeatureDataVIOtoSLAMVector* vio2slam;  // the bridge's
    SLAMMapperData* mapperData;            // the bridge's
    std::unique_ptr<PostTrackHandler> mPostTrackHandler;
    AR::Common::Timing mTiming;
    bool mIMUReset;
    bool mSourceMapInitialized;
    int32_t mLastMapPointsOffset;
    // The loop-closure revision of the last half taken (-1 before the first),
    // and whether a half of a map that closed a loop since is not yet told.
    int32_t mLoopClosureRevision;
    bool mLoopClosed;
    MapInfo mapInfo;
    mutable AR::Common::Mutex mIMUMutex;
    // The samples of the hand-over, taken out of mIMUMeasurements under the lock.
    IMUSampleVector mIMUHandOver;
    FrameIdVector mFrameIds;
    bool mHeaderLogged;
};

}  // namespace VIO

#endif
