// The mapping bridge of the slice-map tracker (VIO::Tracker3_5Core). It runs
// the default tracker's bridge step for step, except where the slice-map
// tracker differs: it reads only the slice features the tracker followed (a
// new map point is one without a map-point observation count), runs the
// mapper's loop closer with the relocator's loop detector, maps with one
// camera, starts a map from fewer points, keeps no point cloud, and publishes
// with every map-point hand-over the copy's loop-closure revision and the
// largest even map-point id, from which the tracker tells its own feature ids
// from the map's and notices loop closures.
//
// Threads as for the default tracker's bridge: set-up and teardown on the
// tracker's thread, the post-track on the client's post-track thread, the
// condition on the camera thread. The loop-closure revision and the largest
// even id belong to the map-point half: written by a population while no half
// is pending, read when the tracker takes the pending half.
#ifndef VIOMAP_SIMPLIFIEDVIOMAPPING_H
#define VIOMAP_SIMPLIFIEDVIOMAPPING_H

#include "VIOMap/VIOMapping.h"

#include "Relocator/ILoopDetector.h"

namespace VIOMap {

class SimplifiedVIOMapping : public VIOMapping {
public:
    // Mapping starts once a keyframe offers more distinct new points than this.
    static constexpr uint32_t MIN_NEW_MAP_POINTS = 34;
    // The keyframes the mapper keeps at most, whatever the configuration says.
    static constexpr int32_t MAX_KEYFRAMES = 400;

    SimplifiedVIOMapping();
    ~SimplifiedVIOMapping() override;

    // A map for more than one camera is refused (ERROR line, false) while the
    // loop closer or the densifier is on, before any map exists: the tracker
    // then has nothing to feed.
    bool createMap() override;
    // With the ERROR line "Failed creating new map" when no map was made.
    bool startNewMap() override;
    // No point cloud: false, the cloud unchanged.
    bool updatePointCloud(VIO::PointCloud& cloud, const AR::Math::Matrix<float, 3, 3>& rotation) override;

    // One camera's slice features: sightings of the tracked ones, statistics
    // of the map points among them.
    bool makeMapUpdateData(const VIO::Results& results, const VIO::FeatureDataVIOtoSLAM& features,
                           const SLAM::Map& map, int frameIndex, int cameraIndex) override;
    // One camera's slice features as the selector's tracking results: the map
    // points of the copy observed, the new points as candidates, and (unless
    // the tracker rebuilt its map features) the visible map points not named.
    bool makeOnlyTrackingResults(bool mapFeaturesRebuilt, const VIO::Results& results,
                                 const VIO::FeatureDataVIOtoSLAM& features, const SLAM::Map& map,
                                 SLAM::KeyframeCreatorCommand_Selector& selector, size_t cameraIndex);
    // More than MIN_NEW_MAP_POINTS distinct new, tracked points with 3-D
    // positions over the cameras.
    bool hasEnoughNewMapPoints(const VIO::FeatureDataVIOtoSLAMVector& features, size_t numCameras);
    // The map initialiser's request of each camera from its new points.
    bool initializeUsingExternalPoseFromTarget(const VIO::Results& results,
                                               const VIO::FeatureDataVIOtoSLAMVector& vio2slams,
                                               CorrespondenceVectorVector& correspondenceVecs,
                                               KeyframeCreatorCommand_MapInitializerVector& requests,
                                               size_t numCamerasToUse);

    // Of the last population.
    int32_t getLoopClosureRevision() const { return populatedLoopClosureRevision; }
    int32_t getMaxEvenMapPointId() const { return maxEvenMapPointId; }

protected:
    void adjustConfiguration() override;
    bool needsMapToStart() const override { return true; }
    bool makeSelectorTrackingResults(const Attr_PostTrack_In& in, const SLAM::Map& map,
                                     const MapPointManager::NEW_MAP_POINT_CHECK_MODE& mode,
                                     SLAM::KeyframeCreatorCommand_Selector& selector, size_t cameraIndex) override;
    bool hasEnoughToStartMapping(const VIO::FeatureDataVIOtoSLAMVector& features,
                                 const MapPointManager::NEW_MAP_POINT_CHECK_MODE& mode, size_t numCameras) override;
    bool makeMapInitializerRequests(const VIO::Results& results, const VIO::FeatureDataVIOtoSLAMVector& features,
                                    const MapPointManager::NEW_MAP_POINT_CHECK_MODE& mode,
                                    CorrespondenceVectorVector& correspondenceVecs,
                                    KeyframeCreatorCommand_MapInitializerVector& requests,
                                    size_t numCamerasToUse) override;
    void beginPopulation(const SLAM::Map& map) override;
    void mapPointHandedOver(uint32_t id) override;
    void publishMapPoints(VIO::SLAMMapperData& record) override;
    int populationLineLevel(uint32_t count) const override;
    void logMapRevisions(const SLAM::Map& map) override;

private:
    int32_t maxEvenMapPointId;
};

}  // namespace VIOMap

#endif
