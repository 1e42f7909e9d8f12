// The local map of the map-feature mapper: retired in-state features kept at
// their world positions. Each frame it predicts where they fall in each camera,
// drops poor, far and back-facing ones, picks a well-spread subset to track and
// turns the tracked ones into one filter measurement per camera.
#ifndef VIO_MAPFEATUREMANAGER_H
#define VIO_MAPFEATUREMANAGER_H

#include <cstdint>
#include <utility>

#include "AR/Common/Timing.h"
#include "AR/Common/Vector.h"
#include "VIO/filter/FeatureMeasurement.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/features/InStateFeature.h"
#include "VIO/common/KPI.h"
#include "VIO/features/MapFeature.h"
#include "VIO/features/OutStateFeature.h"

namespace VIO {

class ImgPyramids;
class SensorFusionParameters;
class StateManager;

typedef AR::Common::Vector<MapFeature> MapFeatureVector;

class MapFeatureManager {
public:
    MapFeatureManager();
    ~MapFeatureManager();
    MapFeatureManager(const MapFeatureManager&) = delete;
    MapFeatureManager& operator=(const MapFeatureManager&) = delete;

    void init(const SensorFusionParameters* params, const FullStereoCameraCalibration* cameras,
              const StateManager* stateManager);
    void reset();

    // Retired in-state features join the map, after room is made for them.
    void addFeatures(const InStateFeatureVector& inStateFeatures, KPI::Stats& stats);
    void removeBadFeatures(size_t numToAdd, KPI::Stats& stats);
    // pose: device to world; its translation is the device position.
    void manageMap(const SE3Pose& pose, KPI::Stats& stats);
    void updateMapFeatureScores();
    void removeDistantFeatures(const SE3Pose& pose, KPI::Stats& stats);
    void removeBackfacingFeatures(const SE3Pose& pose, KPI::Stats& stats);

    // pose: world to reference camera.
    void predictFeatureLocations(const SE3Pose& pose, const FrameId& frameId, KPI::Stats& stats);
    FeatureBasePtrVector& selectFeaturesToTrack(const InStateFeatureVector& inStateFeatures,
                                                const OutStateFeaturePtrVector& outStateFeatures, int maxToSelect,
                                                const ImgPyramids& frames);
    // Selection already counts the tries; nothing else to do.
    void checkSelectedForTracking(const FeatureBasePtrVector& selected, const FrameId& frameId);

    void noMeasReset(int camera);
    int countTracked(const FrameId& frameId) const;
    int countTracked(const ImgPyramids& frames) const;
    FeatureMeasurement* setupMeasurementForCamera(int camera, const V3& gyro);

    MapFeatureVector& getMapFeatures() { return mMapFeatures; }
    const MapFeatureVector& getMapFeatures() const { return mMapFeatures; }
    const FeatureBasePtrVector& getSelectedFeatures() const { return mSelected; }

    // The prediction runs on this many workers (4 in the tracker).
    void setNumWorkers(uint32_t workers) { mNumWorkers = workers; }

private:
    size_t maxMapFeatures() const;

    AR::Common::Timing mTiming;
    const SensorFusionParameters* mParams;
    const StateManager* mStateManager;
    const FullStereoCameraCalibration* mCameras;
    MapFeatureVector mMapFeatures;
    FeatureBasePtrVector mUnused;
    FeatureBasePtrVector mSelected;
    AR::Common::Vector<std::pair<float, MapFeature*>> mScores;
    AR::Common::Vector<float> mScratch;
    AR::Common::Vector<FeatureMeasurement> mMeasurements;
    uint32_t mNumWorkers;
};

}  // namespace VIO

#endif
