/*
 * Turns the features of the visual-inertial filter into input for the mapper, taking new map
 * points straight from the filter's own 3-D features. A feature with an observation count of -1 is
 * a new point; the others are looked up by id in a map copy. To start a map, the new points are
 * counted and become map initialiser requests; for tracking results they become candidates, while
 * known points become observations with a mean depth. The check mode passed to the start and
 * tracking methods is ignored. The largest even map point id is gathered during a population and
 * then published.
 */
#include "VIOMap/SimplifiedVIOMapping.h"

#include "TrackingResultsSteps.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

namespace VIOMap {

using namespace TrackingResultsSteps;

namespace {

// The tracked-camera values of a slice feature: one camera or both (up to
// MAX_TRACKED_CAMERA).
constexpr int32_t MIN_TRACKED_CAMERA = 1;
// The map-point observation count of a slice feature that is no map point yet.
constexpr int32_t NEW_MAP_POINT = -1;

bool isNewMapPoint(const VIO::VIOSliceFeatureData& f) { return f.mapPointObservations == NEW_MAP_POINT; }

// A new point the map initialiser or the start test can take.
bool isTrackedNewPoint(const VIO::VIOSliceFeatureData& f) {
    // Without a 3-D position or a camera that tracks it, a feature cannot give a correspondence,
    // so it counts neither for the start test nor for the initialiser.
    return isNewMapPoint(f) && f.trackedInCamera > 0 && f.has3D;
}

bool isDebugLogged() { return AR::Common::Logger::getInstance().getLevel() >= AR::Common::Logger::LEVEL_DEBUG; }

}  // namespace

SimplifiedVIOMapping::SimplifiedVIOMapping()
    : VIOMapping("SimplifiedVIOMapping"), maxEvenMapPointId(0) {}

SimplifiedVIOMapping::~SimplifiedVIOMapping() = default;

// Overrides what the configuration says: init calls this after reading it and before the mapper is
// built from configVesko.
void SimplifiedVIOMapping::adjustConfiguration() {
    SLAM::Config_Vesko::MapperSettings& mapperSettings = configVesko.Mapper;
    mapperSettings.AsynchronousMapperTaskManager.LoopCloser.enabled = true;
    mapperSettings.SynchronousTasks.KeyframeRemoverSyncTask.maxKeyframes = MAX_KEYFRAMES;
    configVesko.keyframePointDecisionFlag = true;
    mapperSettings.MapManager.useCopyAroundPose = false;
}

// Refuses more than one camera while the loop closer or the densifier is on. adjustConfiguration
// turns the loop closer on, so with its settings a two-camera setup gets no map. The test comes
// before the base class creates anything.
bool SimplifiedVIOMapping::createMap() {
    if (!mapper) return false;
    const SLAM::Config_Vesko::MapperSettings::AsynchronousMapperTaskManagerSettings& tasks =
        configVesko.Mapper.AsynchronousMapperTaskManager;
    const bool loopCloser = tasks.LoopCloser.enabled;
    const bool densifier = tasks.MapPointsDensifier.enabled;
    if (fullCameras.size() > 1 && (loopCloser || densifier)) {
        AR::Common::logError("!loopCloser && !densifier", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        AR_LOG_ERROR(
            "One or more of the following tasks is not supported for stereo: LoopCloser (enabled = %d), "
            "MapPointsDensifier (enabled = %d)",
            loopCloser ? 1 : 0, densifier ? 1 : 0);
        return false;
    }
    return VIOMapping::createMap();
}

// The base class destroys the old map before it creates the next, so after a failure there is no
// current map. A missing mapper also gives false, but is not logged.
bool SimplifiedVIOMapping::startNewMap() {
    const bool created = VIOMapping::startNewMap();
    if (!created && mapper) AR_LOG_ERROR("Failed creating new map");
    return created;
}

bool SimplifiedVIOMapping::updatePointCloud(VIO::PointCloud&, const AR::Math::Matrix<float, 3, 3>&) { return false; }

// Sorts one camera's features into four cases. A tracked new point gives a sighting alone, a
// tracked point of the map copy gives a sighting and a statistics update, an untracked one from
// the copy gives an update as not seen, and an untracked new point gives nothing. When
// beginMapUpdate declines, there is no work to do, which still counts as success.
bool SimplifiedVIOMapping::makeMapUpdateData(const VIO::Results& results, const VIO::FeatureDataVIOtoSLAM& features,
                                             const SLAM::Map& map, int frameIndex, int cameraIndex) {
    uint32_t step = 0;
    if (!beginMapUpdate(map, cameraIndex, step)) return true;
    const AR::Math::Vec3F zero3(0.0f, 0.0f, 0.0f);
    const AR::Math::Vec2F zero2(0.0f, 0.0f);
    for (const VIO::VIOSliceFeatureData& f : features.sliceFeatures) {
        if (!f.has3D) AR::Common::logError("sliceFeature.has3DPos", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        const SLAM::MapPoint* point = isNewMapPoint(f) ? nullptr : mapPointOf(map, f.id);
        if (f.trackedInCamera > 0) {
            // The map manager takes sightings of points it may not have copied.
            appendSighting(uint32_t(f.id), f.pos3D, results);
            if (point) {
                updateStatisticsAndCheckRemoval(point, f.pos3D, f.measuredUndistorted, results, cameraIndex,
                                                frameIndex, true, true, step);
            }
        } else if (point) {
            // An untracked point has no measurement: zeros fill its place, and the flag that is
            // true for tracked points is false.
            updateStatisticsAndCheckRemoval(point, zero3, zero2, results, cameraIndex, frameIndex, false, true, step);
        }
    }
    return true;
}

// Builds one camera's tracking results for the selector. The temporaries are cleared first because
// the lists are appended to below, and entries of an earlier frame or camera would otherwise stay
// in them. A camera index without a camera is reported and gives false before the selector is
// filled.
bool SimplifiedVIOMapping::makeOnlyTrackingResults(bool mapFeaturesRebuilt, const VIO::Results& results,
                                                   const VIO::FeatureDataVIOtoSLAM& features, const SLAM::Map& map,
                                                   SLAM::KeyframeCreatorCommand_Selector& selector,
                                                   size_t cameraIndex) {
    stopwatch.beginSection(true);
    clearTrackingTemporaries();
    if (!hasEntry(fullCameras, cameraIndex, __FILE__, __PRETTY_FUNCTION__, __LINE__)) return false;
    VIOMappingTemporaries& t = temporaries;
    const VIO::FullCamera& fullCamera = fullCameras[uint32_t(cameraIndex)];
    // The results hold the pose of camera 0; for another camera it is carried over through the rig
    // calibration. The depths below are measured in this camera.
    const SLAM::Pose cameraPose =
        cameraIndex == 0 ? results.cameraPose : fullCamera.getWorldInCamLocal(results.cameraPose);
    float depthSum = 0.0f;
    uint32_t depthCount = 0;
    float candidateDepthSum = 0.0f;
    uint32_t candidateCount = 0;
    const AR::Math::Vec3F zero3(0.0f, 0.0f, 0.0f);

    for (const VIO::VIOSliceFeatureData& f : features.sliceFeatures) {
        if (f.trackedInCamera < MIN_TRACKED_CAMERA || f.trackedInCamera > MAX_TRACKED_CAMERA) {
            AR::Common::logError("sliceFeature.numTrackedCams > 0 && sliceFeature.numTrackedCams < 3", __FILE__,
                                 __PRETTY_FUNCTION__, __LINE__);
        }
        // The id goes in before the feature is sorted, so the set also holds features that become
        // neither a candidate nor an observation.
        t.IDsinVIO.insert(f.id);
        if (isNewMapPoint(f) && f.has3D) {
            t.mapPointCandidates.push_back(
                candidate(f.id, f.measuredPix, f.measuredUndistorted, f.pos3D, f.inverseDepth, false));
            ++candidateCount;
            // The test keeps a zero from being divided by and a negative value out of the sum.
            // Inverse depths 0.5 and 0.25 add 2 and 4, which over two candidates gives a mean of
            // 3.
            if (f.inverseDepth > 0.0f) candidateDepthSum += 1.0f / f.inverseDepth;
            continue;
        }
        const SLAM::MapPoint* point = mapPointOf(map, f.id);
        // The map copy may lack a point that the filter still tracks. Such a point is left out of
        // the observations and of the depth mean alike.
        if (!point) continue;
        t.observedMapPoints.push_back(observed(point->getUniqueId().get(), f.measuredPix, f.measuredUndistorted, zero3));
        depthSum += depthIn(cameraPose, point->getPosition());
        ++depthCount;
    }
    const VIO::IntrinsicCamera& camera = fullCamera.getIntrinsics();
    // Rebuilt map features were not looked for: the points they left out say nothing.
    if (!mapFeaturesRebuilt) collectUntestedVisibleMapPoints(map, cameraPose, camera, depthSum, depthCount);

    // With nothing to average, the means and counterC are 0 instead of a division by zero.
    // counterC is cut to a whole number: 45 observations over 10 points give 4.
    const float meanDepth = depthCount > 0 ? depthSum / float(depthCount) : 0.0f;
    const uint32_t numCandidates = t.mapPointCandidates.size();
    const float meanCandidateDepth = numCandidates > 0 ? candidateDepthSum / float(numCandidates) : 0.0f;
    kpi.counterC = depthCount > 0 ? int32_t(features.sumMapPointObservations / depthCount) : 0;
    const size_t numObserved = t.observedMapPoints.size();
    if (isDebugLogged()) {
        AR_LOG_DEBUG(
            "Number of map points tracked by VIO = %zu, map points tracked by IS = %d, map Points tracked by OOS = "
            "%d, new map point candidates from VIO = %zu",
            numObserved, int(kpi.numMapPointsTrackedByInState), int(kpi.numMapPointsTrackedByOutOfState),
            size_t(numCandidates));
    }
    finishTrackingResults(selector, camera, cameraPose, uint32_t(numObserved), meanDepth, candidateCount,
                          meanCandidateDepth);
    return true;
}

// Counts distinct ids over the cameras, so a point seen by both counts once: ids 1, 2, 3 and ids
// 2, 3, 4 log 3 per camera but give 4. The total must exceed MIN_NEW_MAP_POINTS; reaching it is
// not enough. IDsinVIO is scratch space here and loses its earlier content.
bool SimplifiedVIOMapping::hasEnoughNewMapPoints(const VIO::FeatureDataVIOtoSLAMVector& features,
                                                 size_t numCameras) {
    AR::Common::FlatSet<int>& ids = temporaries.IDsinVIO;
    ids.clear();
    for (size_t c = 0; c < numCameras; ++c) {
        // A camera without a feature entry ends the count, and the ids gathered up to then still
        // decide.
        if (!hasEntry(features, c, __FILE__, __PRETTY_FUNCTION__, __LINE__)) break;
        int count = 0;
        for (const VIO::VIOSliceFeatureData& f : features[uint32_t(c)].sliceFeatures) {
            if (!isTrackedNewPoint(f)) continue;
            ++count;
            ids.insert(f.id);
        }
        AR_LOG_DEBUG("SimplifiedVIOMapping::hasEnoughNewMapPoints() - camera %zu, Num new map pts %d", c, count);
    }
    AR_LOG_DEBUG("SimplifiedVIOMapping::hasEnoughNewMapPoints() - # new map points %zu", size_t(ids.size()));
    if (ids.size() > MIN_NEW_MAP_POINTS) return true;
    AR_LOG_DEBUG("SimplifiedVIOMapping::hasEnoughNewMapPoints() - Mapping not started because too few map points");
    return false;
}

// Camera c has its request and its correspondences at the same index. A correspondence pairs the
// filter's 3-D position with the undistorted measurement and carries the feature id, and a request
// is finished after its list is filled. The result is true even when the lists stay empty: whether
// there are enough points is tested in hasEnoughNewMapPoints.
bool SimplifiedVIOMapping::initializeUsingExternalPoseFromTarget(
    const VIO::Results& results, const VIO::FeatureDataVIOtoSLAMVector& vio2slams,
    CorrespondenceVectorVector& correspondenceVecs, KeyframeCreatorCommand_MapInitializerVector& requests,
    size_t numCamerasToUse) {
    const size_t n = beginMapInitializerRequests(vio2slams, correspondenceVecs, requests, numCamerasToUse);
    for (size_t c = 0; c < n; ++c) {
        const uint32_t i = uint32_t(c);
        SLAM::ModelCorrespondenceVector& correspondences = correspondenceVecs[i];
        setUpMapInitializerRequest(results, c, correspondences, requests[i]);
        for (const VIO::VIOSliceFeatureData& f : vio2slams[i].sliceFeatures) {
            if (!isTrackedNewPoint(f)) continue;
            correspondences.push_back(correspondence(f.pos3D, f.measuredUndistorted, f.id));
            temporaries.IDsinVIO.insert(f.id);
        }
        AR_LOG_INFO("SimplifiedVIOMapping::initializeUsingExternalPoseFromTarget - cam %zu, corr IS %d, corr OOS %d",
                    c, 0, 0);
        finishMapInitializerRequest(requests[i]);
    }
    return true;
}

// The camera index must have an entry in featureData, because it is used here before
// makeOnlyTrackingResults tests it against the cameras.
bool SimplifiedVIOMapping::makeSelectorTrackingResults(const Attr_PostTrack_In& in, const SLAM::Map& map,
                                                       const MapPointManager::NEW_MAP_POINT_CHECK_MODE&,
                                                       SLAM::KeyframeCreatorCommand_Selector& selector,
                                                       size_t cameraIndex) {
    return makeOnlyTrackingResults(in.mapFeaturesRebuilt, *in.results, (*in.featureData)[uint32_t(cameraIndex)], map,
                                   selector, cameraIndex);
}

bool SimplifiedVIOMapping::hasEnoughToStartMapping(const VIO::FeatureDataVIOtoSLAMVector& features,
                                                   const MapPointManager::NEW_MAP_POINT_CHECK_MODE&,
                                                   size_t numCameras) {
    return hasEnoughNewMapPoints(features, numCameras);
}

bool SimplifiedVIOMapping::makeMapInitializerRequests(const VIO::Results& results,
                                                      const VIO::FeatureDataVIOtoSLAMVector& features,
                                                      const MapPointManager::NEW_MAP_POINT_CHECK_MODE&,
                                                      CorrespondenceVectorVector& correspondenceVecs,
                                                      KeyframeCreatorCommand_MapInitializerVector& requests,
                                                      size_t numCamerasToUse) {
    return initializeUsingExternalPoseFromTarget(results, features, correspondenceVecs, requests, numCamerasToUse);
}

// The maximum belongs to one population: it is cleared here, raised by mapPointHandedOver and
// written out by publishMapPoints, in that order.
void SimplifiedVIOMapping::beginPopulation(const SLAM::Map&) {
    maxEvenMapPointId = 0;
}

// Ids 4, 7 and 10 leave 10, with the odd 7 passed over. A result of 0 means that no even id above
// 0 was handed over.
void SimplifiedVIOMapping::mapPointHandedOver(uint32_t id) {
    if ((id & 1u) == 0 && int32_t(id) > maxEvenMapPointId) maxEvenMapPointId = int32_t(id);
}

void SimplifiedVIOMapping::publishMapPoints(VIO::SLAMMapperData& record) {
    record.maxEvenMapPointId = maxEvenMapPointId;
}

int SimplifiedVIOMapping::populationLineLevel(uint32_t) const { return AR::Common::Logger::LEVEL_DEBUG; }

// The early return saves fetching the two counts when the line would not be logged.
void SimplifiedVIOMapping::logMapRevisions(const SLAM::Map& map) {
    if (!isDebugLogged()) return;
    AR_LOG_DEBUG("SLAM # keyframes %d, # map points %d", int(map.getNumSourceKeyframes()),
                 int(map.getNumSourceMapPoints()));
}

}  // namespace VIOMap
