// What the tracker saw, carried back to the mapper: per camera the map points'
// statistics, sightings and removals, the tracking results of a keyframe, the
// test whether mapping may start, and the map initialiser's requests.
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/VectorFunctions.h"
#include "SLAM/records/TrackingResults.h"
#include "TrackingResultsSteps.h"
#include "VIOMap/VIOMapping.h"

namespace VIOMap {

using namespace TrackingResultsSteps;

// Adds a unit direction from the map point to the body position, not to the single camera. With
// the device at (0, 0, 2) and the point at (0, 0, 5) the difference is (0, 0, -3) and the stored
// direction (0, 0, -1).
void VIOMapping::appendSighting(uint32_t mapPointId, const AR::Math::Vec3F& position, const VIO::Results& results) {
    // From the point towards the device.
    AR::Math::Vec3F direction = results.bodyPose.translation() - position;
    AR::Math::normalize(direction);
    SLAM::MapPoint::Sighting sighting;
    sighting.mapPointId = mapPointId;
    sighting.direction = direction;
    sightings.push_back(sighting);
}

// Passes one observation on to the point's statistics and then asks whether the point should go.
// Callers must give a non-null point; for one that was not tracked they pass zero vectors as
// position and measurement.
void VIOMapping::updateStatisticsAndCheckRemoval(const SLAM::MapPoint* mapPoint, const AR::Math::Vec3F& position,
                                                 const AR::Math::Vec2F& measurement, const VIO::Results& results,
                                                 int cameraIndex, int frameIndex, bool tracked, bool tested,
                                                 uint32_t step) {
    const SLAM::Camera& camera = fullCameras[uint32_t(cameraIndex)].getIntrinsics();
    // Comes before the removal checks so that they judge the point with this frame's result
    // included.
    mapPointManager.updateMappointStats(mapPoint, position, measurement, results, cameraIndex, camera, frameIndex,
                                        tracked, tested, step);
    if (!configVesko.Mapper.MapManager.useMapPointRemovalList) return;
    // Either check alone is enough. The call is made per camera, so the same id can enter the list
    // more than once in a frame.
    if (mapPointManager.shallMakeOutlier(mapPoint) || mapPointManager.newMapPointTrackability(mapPoint)) {
        mapPointRemovalList.push_back(mapPoint->getUniqueId().get());
    }
}

// Decides whether a camera's statistics are to be updated at all and sets step, which is left
// untouched on the early returns and so must be initialised by the caller.
bool VIOMapping::beginMapUpdate(const SLAM::Map& map, int cameraIndex, uint32_t& step) {
    if (!mapper) return false;
    // The mapper's threads change the source map under the mapper's lock, and a
    // synchronous pass holds it through its bundle adjustment: the map is asked
    // only when the lock is free at once, else the last answer stands.
    if (mapper->getSourceMapMutex().tryLock()) {
        updateMapInitialized = mapper->getMapManager()->isSourceMapInitialized(map.getMapId(), 1);
        mapper->getSourceMapMutex().unlock();
    }
    if (!updateMapInitialized) return false;
    // The sign is tested before the cast, since a negative index would turn into a huge unsigned
    // one.
    if (cameraIndex < 0 || !hasEntry(fullCameras, size_t(cameraIndex), __FILE__, __PRETTY_FUNCTION__, __LINE__)) {
        return false;
    }
    // The set is shared scratch space, and each camera starts with an empty one.
    temporaries.IDsinVIO.clear();
    const int32_t keyframeCounter = int32_t(map.getKeyframeSetStats().numAdded);
    step = 0;
    // Only the first camera to see a grown count gets step 1, because the count is stored at once.
    // With 7 stored and 9 in the map, camera 0 gets 1 and camera 1 gets 0; two added keyframes
    // still make one step.
    if (keyframeCounter > lastKeyframeCounter) {
        step = 1;
        lastKeyframeCounter = keyframeCounter;
    }
    return true;
}

// Sorts each map point into one of three cases for the statistics: tracked, looked for but not
// tracked, or not looked for. The id set remembers what the features have already covered, so that
// a rejected point is not counted a second time at the end. It returns true even when the update
// is skipped.
bool VIOMapping::makeMapUpdateData(const VIO::Results& results, const VIO::FeatureDataVIOtoSLAM& features,
                                   const SLAM::Map& map, int frameIndex, int cameraIndex) {
    uint32_t step = 0;
    if (!beginMapUpdate(map, cameraIndex, step)) return true;
    AR::Common::FlatSet<int>& ids = temporaries.IDsinVIO;
    const AR::Math::Vec3F zero3(0.0f, 0.0f, 0.0f);
    const AR::Math::Vec2F zero2(0.0f, 0.0f);

    // The filter's features: tested where they are in view, sighted where tracked.
    const auto filterFeature = [&](int32_t id, bool has3D, int32_t trackedInCamera, int32_t numCamerasInView,
                                   const AR::Math::Vec3F& pos3D, const AR::Math::Vec2F& undistorted) {
        // Recorded before the map lookup, so the set also holds features that are no map points.
        ids.insert(id);
        const SLAM::MapPoint* point = mapPointOf(map, id);
        if (!point) return;
        if (trackedInCamera >= 1 && has3D) {
            appendSighting(point->getUniqueId().get(), pos3D, results);
            updateStatisticsAndCheckRemoval(point, pos3D, undistorted, results, cameraIndex, frameIndex, true, true,
                                            step);
        } else if (trackedInCamera == 0 && numCamerasInView > 0) {
            updateStatisticsAndCheckRemoval(point, zero3, zero2, results, cameraIndex, frameIndex, false, true, step);
        } else if (numCamerasInView == 0) {
            updateStatisticsAndCheckRemoval(point, zero3, zero2, results, cameraIndex, frameIndex, false, false, step);
        }
    };
    for (const VIO::VIOInStateFeatureData& f : features.inFeatures) {
        filterFeature(f.id, f.has3D, f.trackedInCamera, f.numCamerasInView, f.pos3D, f.measuredUndistorted);
    }
    for (const VIO::VIOOutStateFeatureData& f : features.outFeatures) {
        filterFeature(f.id, f.has3D, f.trackedInCamera, f.numCamerasInView, f.pos3D, f.measuredUndistorted);
    }
    for (const VIO::VIORelocatedFeatureData& f : features.relocatedFeatures) {
        // The id is taken as it is, without a lookup in the map copy, and no statistics are
        // updated for it.
        appendSighting(uint32_t(f.id), f.pos3D, results);
    }
    for (const VIO::VIOTrackedFeatureData& f : features.trackedFeatures) {
        const SLAM::MapPoint* point = mapPointOf(map, f.id);
        if (!point) continue;
        // An index equal to the number of map points stands for not found, which would contradict
        // the lookup just above. It is logged, and the point is still processed.
        if (map.getMapPointIndex(SLAM::MapPointId::UniqueId(uint32_t(f.id))) == map.getMapPoints().size()) {
            AR::Common::logError(
                "map.getMapPointIndex(SLAM::MapPointId::UniqueId(featureID)) != map.getMapPoints().size()", __FILE__,
                __PRETTY_FUNCTION__, __LINE__);
        }
        // A point is expected either among the filter's features or here, not in both; a duplicate
        // is logged and counted again.
        if (contains(ids, f.id)) {
            AR::Common::logError("IDsinVIO.count(featureID) == 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        }
        ids.insert(f.id);
        appendSighting(point->getUniqueId().get(), f.pos3D, results);
        updateStatisticsAndCheckRemoval(point, f.pos3D, f.measuredUndistorted, results, cameraIndex, frameIndex, true,
                                        true, step);
    }
    for (const VIO::VIOFailedFeatureData& f : features.failedFeatures) {
        const SLAM::MapPoint* point = mapPointOf(map, f.id);
        if (!point) continue;
        ids.insert(f.id);
        // The tracker looked for these points without finding them, so they count as tested but
        // not tracked.
        updateStatisticsAndCheckRemoval(point, zero3, zero2, results, cameraIndex, frameIndex, false, true, step);
    }
    // A relocated filter was not offered the rejected points: nothing to count.
    if (results.vioState == TRACKING_STATE_RELOCATED) {
        rejectedMapPointIds.clear();
        return true;
    }
    for (const int id : rejectedMapPointIds) {
        // A point that a feature of this camera already accounted for must not get a second entry
        // as untested.
        if (contains(ids, id)) continue;
        const SLAM::MapPoint* point = mapPointOf(map, id);
        if (!point) continue;
        updateStatisticsAndCheckRemoval(point, zero3, zero2, results, cameraIndex, frameIndex, false, false, step);
    }
    return true;
}

// Builds what a keyframe says about one camera: observed map points, candidates for new ones,
// points in view that were not searched for, and mean depths. The lists are gathered in the shared
// temporaries and turned into the selector's results by finishTrackingResults. If the camera has
// no entry it returns false and leaves the selector as it was.
bool VIOMapping::makeOnlyTrackingResults(const VIO::Results& results, const VIO::FeatureDataVIOtoSLAM& features,
                                         const SLAM::Map& map, const MapPointManager::NEW_MAP_POINT_CHECK_MODE& mode,
                                         SLAM::KeyframeCreatorCommand_Selector& selector, size_t cameraIndex) {
    stopwatch.beginSection(true);
    VIOMappingTemporaries& t = temporaries;
    clearTrackingTemporaries();
    if (!hasEntry(fullCameras, cameraIndex, __FILE__, __PRETTY_FUNCTION__, __LINE__)) return false;
    const VIO::FullCamera& fullCamera = fullCameras[uint32_t(cameraIndex)];
    // The results hold the pose of camera 0 only; for another camera it is carried over through
    // that camera's own transform.
    const SLAM::Pose cameraPose =
        cameraIndex == 0 ? results.cameraPose : fullCamera.getWorldInCamLocal(results.cameraPose);
    // The camera index serves as the threshold for the number of cameras tracking a feature. A
    // feature with a count of 1 passes for camera 0, since 1 > 0, but not for camera 1, since 1 >
    // 1 fails; a count of 2 passes for both.
    const size_t trackedAbove = cameraIndex;
    float depthSum = 0.0f;
    uint32_t depthCount = 0;
    float candidateDepthSum = 0.0f;
    uint32_t candidateCount = 0;
    const AR::Math::Vec3F zero3(0.0f, 0.0f, 0.0f);

    // A filter feature that is a map point: observed where tracked here, else
    // its point's depth where in view. False when it is no map point.
    const auto mapPointOfFeature = [&](int32_t id, int32_t trackedInCamera, bool has3D, int32_t numCamerasInView,
                                       const AR::Math::Vec2F& pixel, const AR::Math::Vec2F& undistorted,
                                       const AR::Math::Vec3F& pos3D, const AR::Math::Vec3F& observedPosition,
                                       const char* tooManyCameras) {
        if (trackedInCamera > MAX_TRACKED_CAMERA) {
            AR::Common::logError(tooManyCameras, __FILE__, __PRETTY_FUNCTION__, __LINE__);
        }
        // Entered even if the id is no map point. collectUntestedVisibleMapPoints later skips
        // everything in this set.
        t.IDsinVIO.insert(id);
        const SLAM::MapPoint* point = mapPointOf(map, id);
        if (!point) return false;
        // A feature tracked here adds its own depth. One that is merely in view adds the depth of
        // the stored map point. One tracked here but without a 3D position adds nothing, yet still
        // returns true, so a known map point never becomes a candidate.
        const bool trackedHere = trackedInCamera > int32_t(trackedAbove);
        if (trackedHere && has3D) {
            t.observedMapPoints.push_back(observed(point->getUniqueId().get(), pixel, undistorted, observedPosition));
            depthSum += depthIn(cameraPose, pos3D);
            ++depthCount;
        } else if (!trackedHere && numCamerasInView > 0) {
            depthSum += depthIn(cameraPose, point->getPosition());
            ++depthCount;
        }
        return true;
    };
    for (const VIO::VIOInStateFeatureData& f : features.inFeatures) {
        // The feature's 3D position serves both the depth and the observation here; the
        // out-of-state call below passes gnPos3D for the observation instead.
        if (mapPointOfFeature(f.id, f.trackedInCamera, f.has3D, f.numCamerasInView, f.measuredPix,
                              f.measuredUndistorted, f.pos3D, f.pos3D, "inStateFeature.numTrackedCams < 3")) {
            continue;
        }
        if (f.trackedInCamera > int32_t(trackedAbove) && f.has3D && !f.stateFlag) {
            t.mapPointCandidates.push_back(
                candidate(f.id, f.measuredPix, f.measuredUndistorted, f.pos3D, f.inverseDepth, true));
            ++candidateCount;
            // The inverse depth is turned back into a depth, so 0.25 adds 4. Zero or negative
            // values are left out of the sum, which also avoids a division by zero.
            if (f.inverseDepth > 0.0f) candidateDepthSum += 1.0f / f.inverseDepth;
        }
    }
    // The size is noted between the two loops, so their order matters. With 12 observations after
    // this loop and 20 after the next, 12 are counted as in-state and 8 as out-of-state.
    const uint32_t byInState = t.observedMapPoints.size();
    kpi.numMapPointsTrackedByInState = int32_t(byInState);

    for (const VIO::VIOOutStateFeatureData& f : features.outFeatures) {
        if (mapPointOfFeature(f.id, f.trackedInCamera, f.has3D, f.numCamerasInView, f.measuredPix,
                              f.measuredUndistorted, f.pos3D, f.gnPos3D, "outStateFeature.numTrackedCams < 3")) {
            continue;
        }
        if (f.trackedInCamera > int32_t(trackedAbove) && f.has3D && !f.excludeFromMapping) {
            // Counted before the check, so this number covers the features examined, not those
            // accepted. With 5 in-state candidates and 10 out-of-state features of which 4 pass,
            // candidateCount is 15 while the list holds 9.
            ++candidateCount;
            AR::Math::Vec3F position;
            // The check also supplies the position, and that one goes into the candidate instead
            // of the feature's own.
            if (MapPointManager::checkIfNewMapPoint(f, mode, position)) {
                t.mapPointCandidates.push_back(
                    candidate(f.id, f.measuredPix, f.measuredUndistorted, position, f.inverseDepth, false));
                if (f.inverseDepth > 0.0f) candidateDepthSum += 1.0f / f.inverseDepth;
            }
        }
    }
    const uint32_t byOutOfState = t.observedMapPoints.size() - byInState;
    kpi.numMapPointsTrackedByOutOfState = int32_t(byOutOfState);

    for (const VIO::VIOTrackedFeatureData& f : features.trackedFeatures) {
        if (f.trackedInCamera > MAX_TRACKED_CAMERA) {
            AR::Common::logError("sliceFeature.numTrackedCams < 3", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        }
        // Skipped before its id is recorded, so a point not tracked in this camera can still be
        // found as visible but untested.
        if (!(f.trackedInCamera > int32_t(trackedAbove))) continue;
        const SLAM::MapPoint* point = mapPointOf(map, f.id);
        if (!point) continue;
        if (contains(t.IDsinVIO, f.id)) {
            AR::Common::logError("IDsinVIO.count(featureID) == 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        }
        t.IDsinVIO.insert(f.id);
        // The observation carries a zero position, while the depth below uses the feature's real
        // one.
        t.observedMapPoints.push_back(
            observed(point->getUniqueId().get(), f.measuredPix, f.measuredUndistorted, zero3));
        depthSum += depthIn(cameraPose, f.pos3D);
        ++depthCount;
    }
    // These points were searched for in vain, so they must not be listed as untested.
    for (const VIO::VIOFailedFeatureData& f : features.failedFeatures) t.IDsinVIO.insert(f.id);

    // The map points in view that nobody looked for.
    const VIO::IntrinsicCamera& camera = fullCamera.getIntrinsics();
    // Adds to the depth sum and count by reference, so the mean depth can be formed only after
    // this call. It also relies on every loop above having entered its ids.
    collectUntestedVisibleMapPoints(map, cameraPose, camera, depthSum, depthCount);

    const float meanDepth = depthCount > 0 ? depthSum / float(depthCount) : 0.0f;
    const uint32_t numCandidates = t.mapPointCandidates.size();
    const float meanCandidateDepth = numCandidates > 0 ? candidateDepthSum / float(numCandidates) : 0.0f;
    // The mean observation count of the tracked map points.
    const uint32_t trackedByFilter = byInState + byOutOfState;
    // Guards against a division by zero; points from trackedFeatures are not part of the divisor.
    if (trackedByFilter > 0) kpi.counterC = int32_t(features.sumMapPointObservations / trackedByFilter);

    const size_t numObserved = t.observedMapPoints.size();
    // The line goes out at info level only when there are both candidates and observations,
    // otherwise at debug level.
    const int lineLevel =
        numCandidates > 0 && numObserved > 0 ? AR::Common::Logger::LEVEL_INFO : AR::Common::Logger::LEVEL_DEBUG;
    if (AR::Common::Logger::getInstance().getLevel() >= lineLevel) {
        AR_LOG(lineLevel,
               "Num tracked map points - by VIO = %zu, by IS = %d, by OOS = %d, Num new map point candidates = %zu",
               numObserved, int(byInState), int(byOutOfState), size_t(numCandidates));
    }

    finishTrackingResults(selector, camera, cameraPose, uint32_t(numObserved), meanDepth, candidateCount,
                          meanCandidateDepth);
    return true;
}

// The containers are members reused for every camera, so without this the results of one camera
// would run into those of the next.
void VIOMapping::clearTrackingTemporaries() {
    VIOMappingTemporaries& t = temporaries;
    t.observedMapPoints.clear();
    t.mapPointCandidates.clear();
    t.untestedVisiblePoints.clear();
    t.untestedVisibleIds.clear();
    t.IDsinVIO.clear();
}

// Projects every map point not yet accounted for into the camera and keeps those that land inside
// the image. With focal length 500, principal point 320 and X = 0.4 at depth 2, the ideal
// coordinate is 0.2; if distortion leaves that unchanged, the pixel is 500 * 0.2 + 320 = 420,
// inside a width of 640.
void VIOMapping::collectUntestedVisibleMapPoints(const SLAM::Map& map, const SLAM::Pose& cameraPose,
                                                 const VIO::IntrinsicCamera& camera, float& depthSum,
                                                 uint32_t& depthCount) {
    VIOMappingTemporaries& t = temporaries;
    const float width = camera.imageSize.getItem(0);
    const float height = camera.imageSize.getItem(1);
    for (const SLAM::MapPoint& point : map.getMapPoints()) {
        const uint32_t id = point.getUniqueId().get();
        if (contains(t.IDsinVIO, int(id))) continue;
        const AR::Math::Vec3F X = cameraPose * point.getPosition();
        const float d = X.getItem(2);
        // Drops points behind or too close to the camera before the division by d. Written as a
        // negation, it also drops a depth that is not a number.
        if (!(d > MIN_VISIBLE_DEPTH)) continue;
        const AR::Math::Vec2F ideal(X.getItem(0) / d, X.getItem(1) / d);
        AR::Math::Vec2F distorted;
        // Where the lens model gives no result for a direction, the point has no pixel and is
        // passed over.
        if (!camera.tryDistort(ideal, distorted)) continue;
        const AR::Math::Vec2F pixel(
            camera.focalLength.getItem(0) * distorted.getItem(0) + camera.principalPoint.getItem(0),
            camera.focalLength.getItem(1) * distorted.getItem(1) + camera.principalPoint.getItem(1));
        // The lower bounds are inclusive and the upper ones exclusive: at width 640, pixel 639.9
        // is in and 640 is out.
        if (!(pixel.getItem(0) >= 0.0f && pixel.getItem(0) < width && pixel.getItem(1) >= 0.0f &&
              pixel.getItem(1) < height)) {
            continue;
        }
        depthSum += d;
        ++depthCount;
        // Ids and pixels are two parallel lists, so they must grow together.
        t.untestedVisibleIds.push_back(point.getUniqueId());
        t.untestedVisiblePoints.push_back(pixel);
    }

}

// Packs the gathered lists into the selector and adds frame information and map id. The time
// measured runs from the section begun in makeOnlyTrackingResults, and with several cameras the
// last one's value remains in the counter.
void VIOMapping::finishTrackingResults(SLAM::KeyframeCreatorCommand_Selector& selector,
                                       const VIO::IntrinsicCamera& camera, const SLAM::Pose& cameraPose,
                                       uint32_t numObserved, float meanDepth, uint32_t candidateCount,
                                       float meanCandidateDepth) {
    VIOMappingTemporaries& t = temporaries;
    selector.trackingResults = SLAM::TrackingResults::makeTrackingResults(
        t.observedMapPoints, t.untestedVisiblePoints, t.untestedVisibleIds, t.mapPointCandidates, camera, 0, cameraPose,
        numObserved, meanDepth, candidateCount, meanCandidateDepth, 0.0f);
    selector.frameInfo = frameInfo;
    if (currentSourceMap) selector.mapId = currentSourceMap->getMapId();
    kpi.makeOnlyTrackingResultsTime = stopwatch.getDurationMilliseconds(true);
}

// Counts distinct ids over all cameras, using the same criteria by which
// initializeUsingExternalPoseFromTarget later picks its correspondences. The answer is true only
// above MIN_NEW_MAP_POINTS, not at it, and zero cameras give false.
bool VIOMapping::hasEnoughNewMapPoints(const VIO::FeatureDataVIOtoSLAMVector& features,
                                       const MapPointManager::NEW_MAP_POINT_CHECK_MODE& mode, size_t numCameras) {
    AR::Common::FlatSet<int>& ids = temporaries.IDsinVIO;
    // Cleared once, ahead of the loop, so a feature seen by two cameras counts once in the total.
    // The in-state number in the log is per camera and can include repeats.
    ids.clear();
    for (size_t c = 0; c < numCameras; ++c) {
        // A missing record ends the count, and the ids found so far still decide.
        if (!hasEntry(features, c, __FILE__, __PRETTY_FUNCTION__, __LINE__)) break;
        const VIO::FeatureDataVIOtoSLAM& record = features[uint32_t(c)];
        int fromInState = 0;
        int newFromOutState = 0;
        int tracked = 0;
        for (const VIO::VIOInStateFeatureData& f : record.inFeatures) {
            if (!(f.trackedInCamera > 0 && f.has3D)) continue;
            ids.insert(f.id);
            ++fromInState;
            ++tracked;
        }
        for (const VIO::VIOOutStateFeatureData& f : record.outFeatures) {
            if (!(f.trackedInCamera > 0 && f.has3D)) continue;
            ++tracked;
            AR::Math::Vec3F position;
            // An id already found, in-state or by an earlier camera, is not counted as new again.
            if (MapPointManager::checkIfNewMapPoint(f, mode, position) && !contains(ids, f.id)) {
                ids.insert(f.id);
                ++newFromOutState;
            }
        }
        AR_LOG_DEBUG(
            "VIOMapping::hasEnoughNewMapPoints() - camera %zu, Num new map pts from IS %d new map pts %d num "
            "Image pts tracked %d",
            c, fromInState, fromInState + newFromOutState, tracked);
    }
    AR_LOG_DEBUG("VIOMapping::hasEnoughNewMapPoints() - # new map points %zu", size_t(ids.size()));
    if (ids.size() > MIN_NEW_MAP_POINTS) return true;
    AR_LOG_DEBUG("VIOMapping::hasEnoughNewMapPoints() - Mapping not started because too few map points");
    return false;
}

// Turns the tracker's 3D features into 3D-to-image correspondences, one list and one request per
// camera, with the pose given by the tracker. An in-state feature is added for every camera whose
// record qualifies it, whereas an out-of-state one is added only if its id has not been used yet.
// So in-state id 7 in two records gives two correspondences, and out-of-state id 9 gives one.
bool VIOMapping::initializeUsingExternalPoseFromTarget(const VIO::Results& results,
                                                       const VIO::FeatureDataVIOtoSLAMVector& features,
                                                       const MapPointManager::NEW_MAP_POINT_CHECK_MODE& mode,
                                                       CorrespondenceVectorVector& correspondenceVecs,
                                                       KeyframeCreatorCommand_MapInitializerVector& requests,
                                                       size_t numCamerasToUse) {
    const size_t n = beginMapInitializerRequests(features, correspondenceVecs, requests, numCamerasToUse);
    AR::Common::FlatSet<int>& ids = temporaries.IDsinVIO;
    for (size_t c = 0; c < n; ++c) {
        const uint32_t i = uint32_t(c);
        SLAM::ModelCorrespondenceVector& correspondences = correspondenceVecs[i];
        // Stores a pointer to the list while it is still empty; the loops below fill that same
        // list, so the request sees the entries.
        setUpMapInitializerRequest(results, c, correspondences, requests[i]);
        int fromInState = 0;
        int fromOutState = 0;
        for (const VIO::VIOInStateFeatureData& f : features[i].inFeatures) {
            if (!(f.trackedInCamera >= 1 && f.has3D)) continue;
            correspondences.push_back(correspondence(f.pos3D, f.measuredUndistorted, f.id));
            ids.insert(f.id);
            ++fromInState;
        }
        for (const VIO::VIOOutStateFeatureData& f : features[i].outFeatures) {
            if (!(f.trackedInCamera > 0 && f.has3D)) continue;
            AR::Math::Vec3F position;
            // The check runs first because it fills position, which the correspondence then uses.
            if (!MapPointManager::checkIfNewMapPoint(f, mode, position) || contains(ids, f.id)) continue;
            correspondences.push_back(correspondence(position, f.measuredUndistorted, f.id));
            ids.insert(f.id);
            ++fromOutState;
        }
        AR_LOG_INFO("VIOMapping::initializeUsingExternalPoseFromTarget - cam %zu, corr IS %d, corr OOS %d", c,
                    fromInState, fromOutState);
        finishMapInitializerRequest(requests[i]);
    }
    return true;
}

// Reports any container shorter than numCamerasToUse and returns the smallest size, so the
// caller's loop stays within all of them. With 2 cameras asked for but a single full camera known,
// the result is 1.
size_t VIOMapping::beginMapInitializerRequests(const VIO::FeatureDataVIOtoSLAMVector& features,
                                               const CorrespondenceVectorVector& correspondenceVecs,
                                               const KeyframeCreatorCommand_MapInitializerVector& requests,
                                               size_t numCamerasToUse) {
    AR_LOG_INFO("VIOMapping::initializeUsingExternalPoseFromTarget");
    if (!(features.size() >= numCamerasToUse)) {
        AR::Common::logError("vio2slams.size() >= numCamerasToUse", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    if (!(correspondenceVecs.size() >= numCamerasToUse)) {
        AR::Common::logError("correspondenceVecs.size() >= numCamerasToUse", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    if (!(requests.size() >= numCamerasToUse)) {
        AR::Common::logError("requests.size() >= numCamerasToUse", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    // hasEnoughNewMapPoints leaves its ids in this set. Were they kept, every out-of-state feature
    // it had accepted would look already used and be left out of the correspondences.
    temporaries.IDsinVIO.clear();
    size_t n = numCamerasToUse;
    if (features.size() < n) n = features.size();
    if (correspondenceVecs.size() < n) n = correspondenceVecs.size();
    if (requests.size() < n) n = requests.size();
    if (fullCameras.size() < n) n = fullCameras.size();
    return n;
}

void VIOMapping::setUpMapInitializerRequest(const VIO::Results& results, size_t cameraIndex,
                                            SLAM::ModelCorrespondenceVector& correspondences,
                                            SLAM::KeyframeCreatorCommand_MapInitializer& request) const {
    request.requestType = SLAM::KeyframeCreatorCommand_MapInitializer::TARGET;
    // Only the address is stored, so the list has to outlive the request's execution;
    // submitKeyframe holds it in a local until then.
    request.modelCorrs = &correspondences;
    request.worldInCamera =
        cameraIndex == 0 ? results.cameraPose : fullCameras[uint32_t(cameraIndex)].getWorldInCamLocal(results.cameraPose);
    if (currentSourceMap) request.mapId = currentSourceMap->getMapId();
}

void VIOMapping::finishMapInitializerRequest(SLAM::KeyframeCreatorCommand_MapInitializer& request) const {
    request.holdModelCorrsConstant = configVesko.Tracker.MapInitializer.makeInitialTargetCorrespondencesConstant;
    // Copies the frame information as submitKeyframe has just updated it; the camera index is
    // written per request afterwards.
    request.frameInfo = frameInfo;
    request.forceAddModelCorrs = true;
}

}  // namespace VIOMap
