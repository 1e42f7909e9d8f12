// The slice-map tracker's link to the mapping side. Per frame it takes over
// newly published map points as slice features, decides whether the frame
// becomes a SLAM keyframe, packs the tracked slice features for the mapping
// side and hands the frame over, directly or through its post-track thread
// (MapperBridgePostTrackHandler.h). It also computes the frame's IRLS pose, the
// delta pose after a loop closure, and buffers the IMU samples between
// hand-overs.
//
// addIMUMeasurements runs on the IMU path, everything else on the camera path;
// the bridge takes no lock of its own, so the caller serialises an IMU update
// against resetIMUPreintegrator and the IMU part of postTrackSimplified.
#ifndef VIO_MAPPERBRIDGE_H
#define VIO_MAPPERBRIDGE_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "AR/Common/ArrayView.h"
#include "AR/Common/FlatSet.h"
#include "AR/Common/Mutex.h"
#include "AR/Common/SensorMeasurement.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/Timing.h"
#include "AR/Common/Vector.h"
#include "VIO/features/FeatureDataVIOtoSLAM.h"
#include "VIO/common/FrameId.h"
#include "VIO/filter/IRLSPoseRefiner.h"
#include "VIO/features/IVIOMapping.h"
#include "VIO/common/KPI.h"
#include "VIO/features/SLAMMapperData.h"
#include "VIO/common/SensorFusionTypes.h"

namespace AR {
namespace Common {
class ConfigNode;
}
}  // namespace AR

namespace VIO {

class FeatureManager;
class FullStereoCameraCalibration;
class ImgPyramids;
class SensorFusionParameters;
struct Results;

class MapperBridge {
public:
    class PostTrackHandler;

    static const int GRID_WIDTH = 8;
    static const int GRID_HEIGHT = 6;

    struct KeyframeDecision {
        bool newKeyframe;
        bool handOver;
        float relativeDistance;
    };

    // The mapping side is borrowed and must outlive the bridge.
    explicit MapperBridge(IVIOMapping* mapping);
    ~MapperBridge();
    MapperBridge(const MapperBridge&) = delete;
    MapperBridge& operator=(const MapperBridge&) = delete;

    // The pointers are borrowed from the tracker core. False when the mapping
    // side does not initialise or cannot give its exchange blocks.
    bool init(const SensorFusionParameters* params, const FullStereoCameraCalibration* cameras,
              FeatureManager* featureManager, const AR::Common::ConfigNode* config);
    void reset();

    // True when the map's loop-closure revision changed since this bridge's
    // previous call: the core then re-aligns its state with getDeltaPose.
    // While a publication waits for the mapper to take up the tracker's own
    // new points, the features keep the old map's places and the change is
    // reported with the take-over that brings the corrected ones.
    bool populateSliceFeatures(const ImgPyramids& pyramids, KPI::Stats& stats);
    // The current anchor half of the published block; empty before the first
    // publication.
    AR::Common::ArrayView<const AnchorPoint> getAnchorData() const;

    void addIMUMeasurements(const AR::Common::SensorMeasurement<float>& gyro,
                            const AR::Common::SensorMeasurement<float>& accel);
    void resetIMUPreintegrator();

    // Fills one camera's slice-feature list; the number of distinct features reported.
    int makeTrackingResultsSimplified(int camera, const FrameId& frameId, FeatureDataVIOtoSLAM& record);
    void computeImageCoverage(const FrameId& frameId, size_t camera);
    KeyframeDecision selectKeyframe(const Results& results, const FrameId& frameId);
    void storeTrackedPoints(const FrameId& frameId);
    // cameraPose is the frame's camera pose, used when new slice features are spawned.
    // imuLock, when given, is the caller's lock of the IMU buffer: it is held
    // only while the hand-over reads and empties the buffer, so an IMU update
    // does not wait for the keyframe decision and the spawning of features.
    void postTrackSimplified(const ImgPyramids& pyramids, const Results& results, const SE3Pose& cameraPose,
                             KPI::Stats& stats, AR::Common::Mutex* imuLock = nullptr);

    bool computeIRLSPose(const PoseRefinerInput& input, const ImgPyramids& pyramids, PoseRefinerOutput& output);
    // From the old to the re-aligned map after a loop closure; identity when
    // it cannot be computed.
    SE3Pose getDeltaPose();

    // Read-outs of the state above, for the tracker core's statistics and tests.
    uint32_t getNumEmptyCells() const { return mNumEmptyCells; }
    uint32_t getNumCountedFeatures() const { return mNumCountedFeatures; }
    uint32_t getMapBackedCount(int column, int row) const { return mMapBackedGrid[column][row]; }
    uint32_t getOtherCount(int column, int row) const { return mOtherGrid[column][row]; }
    bool isCellEmpty(int column, int row) const { return mEmptyCells[column][row]; }
    float getCoverage() const { return 1.0f - float(mNumEmptyCells) / float(GRID_WIDTH * GRID_HEIGHT); }
    const IMUSampleVector& getIMUMeasurements() const { return mIMUMeasurements; }
    bool isIMUReset() const { return mIMUReset; }
    bool areSliceFeaturesCleared() const { return mSliceFeaturesCleared; }
    uint32_t getFramesSinceKeyframe() const { return mFramesSinceKeyframe; }
    int32_t getLastMapDataIndex() const { return mLastMapDataIndex; }
    const AR::Common::Vector<IDnPos>& getTrackedPoints() const { return mTrackedPoints; }
    const FrameIdVector& getFrameIds() const { return mFrameIds; }
    const SLAMMapperData* getMapperData() const { return mapperData; }
    const FeatureDataVIOtoSLAMVector* getFeatureData() const { return vio2slam; }
    bool hasPostTrackHandler() const { return mPostTrackHandler != nullptr; }

    // The process-wide values (frame number, CSV header logged) back to their
    // start; tests only.
    static void resetProcessStateForTesting();

private:
    uint32_t mMapBackedGrid[GRID_WIDTH][GRID_HEIGHT];
    uint32_t mOtherGrid[GRID_WIDTH][GRID_HEIGHT];
    bool mEmptyCells[GRID_WIDTH][GRID_HEIGHT];
    uint32_t mNumEmptyCells = 0;
    uint32_t mNumCountedFeatures = 0;
    IVIOMapping* mVIOMapping;
    const SensorFusionParameters* mParams = nullptr;
    const FullStereoCameraCalibration* mCameras = nullptr;
    FeatureManager* mFeatureManager = nullptr;
    AR::Common::Vector<IDnPos> mTrackedPoints;

public:
    // World-to-camera transform of the last frame; written by the tracker core
    // after each filter update.
    SE3Pose lastCameraPose;

private:
    IMUSampleVector mIMUMeasurements;
    uint32_t mFramesSinceKeyframe = 0;
    IRLSPoseRefiner mRefiner;
    FeatureDataVIOtoSLAMVector* vio2slam = nullptr;  // owned by the mapping side
    SLAMMapperData* mapperData = nullptr;            // owned by the mapping side
    // Null when post-track is synchronous.
    std::unique_ptr<PostTrackHandler> mPostTrackHandler;
    AR::Common::Timing mTiming;
    // Set when the IMU buffer was discarded; collection stops until the next
    // post-track clears it.
    bool mIMUReset = false;

public:
    // Result of the last keyframe decision after slice features were added.
    bool keyframeAdded = false;
    // The last post-track reached the mapping side (the post-track thread
    // drops a frame that finds it busy).
    bool handedOver = false;
    // Set by the tracker core before populateSliceFeatures when its map-feature
    // score is exactly 0: all slice features are dropped.
    bool mapFeatScoreZero = false;

private:
    bool mSliceFeaturesCleared = false;

public:
    // The mapping side's last answer from getMapperCondition.
    bool sourceMapInitialized = false;

private:
    int32_t mLastMapDataIndex = -1;
    // The loop-closure revision of the last publication this bridge read; a
    // map of another tracker does not realign this one.
    int32_t mPreviousLoopClosureRevision = 0;
    // A publication came that could not be taken over yet.
    bool mTakeOverWaiting = false;
    AR::Common::SmallVector<AR::Common::FlatSet<int>, 2> mCameraIds;
    AR::Common::FlatSet<int> mFrameIdsSeen;
    FrameIdVector mFrameIds;
    // Scratch of getDeltaPose, kept to avoid allocation.
    AR::Common::Vector<IDnPos> mOldLocations;
    AR::Common::Vector<IDnPos> mNewLocations;
};

}  // namespace VIO

#endif
