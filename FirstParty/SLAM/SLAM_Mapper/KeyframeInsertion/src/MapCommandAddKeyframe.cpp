/*
 * Runs the insertion of one keyframe, or of one keyframe per camera, into a map. The setters fill
 * the command first, taking over the tracker's new-point candidates and copying the
 * correspondences. Later execute looks up the map, brings the correspondences to map scale,
 * estimates a mean scene depth and branches on isVIOMapping: insertDirect takes a single keyframe
 * without asking whether it is worth adding, insertMapping takes all cameras and may reject them.
 * Result 1 means success and negative codes name the step that failed. Lists are indexed by camera
 * throughout, with camera 0 as the primary one.
 */
#include "SLAM/Mapper/KeyframeInsertion/MapCommandAddKeyframe.h"

#include "SLAM/Mapper/Mapper/Mapper.h"
#include "SLAM/Mapper/Mapper/MapperKPILogger.h"
#include "SLAM/Mapper/MapManager/MapperThreadObject.h"

#include "SLAM/common/ImagePyramid.h"
#include "SLAM/map/SourceKeyframeSet.h"
#include "SLAM/map/SourceMapPointSet.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Time.h"

#include <algorithm>
#include <cstring>

namespace SLAM {
namespace Mapper {

SLAM_MAPPER_DEFINE_TYPE(MapCommandAddKeyframe, MapCommandAddKeyframeBase)

static_assert(sizeof(KeypointDetectorStats) == 9 * sizeof(float), "the detector part of the record");
// The detector's nine floats plus four times make 13. runKeypointDetection copies the detector
// part to and from the start of this record by raw bytes, so a field added to either struct has to
// keep this layout.
static_assert(sizeof(KeyframeCreationBGStats) == 13 * sizeof(float), "detector part and four times");

// One pool serves all commands. It takes a mutex type because commands are built on the creator's
// thread and executed on the mapper's.
AR::Common::TypePool<MapCommandAddKeyframe::MapPointTemporaries, AR::Common::Mutex>
    MapCommandAddKeyframe::MapPointTemporaries::s_typePool;

MapCommandAddKeyframe::MapPointTemporaries::MapPointTemporaries()
    : allocator(ALLOCATOR_BYTES, "MapCommandAddKeyFrame") {}

MapCommandAddKeyframe::MapPointTemporaries::~MapPointTemporaries() {}

// Draws a pooled object instead of allocating one, so the allocator's block of ALLOCATOR_BYTES can
// be used again by a later command.
MapCommandAddKeyframe::MapPointTemporaries::Ptr MapCommandAddKeyframe::MapPointTemporaries::take() {
    return Ptr(s_typePool.getNewObject());
}

// Despite its name this gives the object back: it returns itself to the pool and yields null, so
// the object must not be used through this pointer afterwards.
AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_ThreadSafe>*
MapCommandAddKeyframe::MapPointTemporaries::getInstance() {
    s_typePool.returnObject(this);
    return nullptr;
}

namespace {

// The set-up stopwatch of the creator's thread.
AR::Common::Timing& setupStopwatch() {
    // Being thread_local, each thread that prepares commands has its own stopwatch and needs no
    // lock for it.
    static thread_local AR::Common::Timing timing;
    return timing;
}

}  // namespace

// Takes its temporaries from the pool and starts both clocks. The setters must be called after
// this and before execute; whatever they leave out keeps the defaults here, such as a null
// detector and search level -1.
MapCommandAddKeyframe::MapCommandAddKeyframe(const CameraVector& nCameras, const MapId& nMapId,
                                             Config_Vesko& nConfig, const FrameInfoVector& nFrameInfos, KPI* nKpi)
    : MapCommandAddKeyframeBase(nMapId, nConfig, nCameras, nFrameInfos),
      configuration(nConfig),
      constantPoints(false),
      detector(nullptr),
      searchLevel(-1),
      averageSceneDepth(0.0f),
      occlusionHandling(false),
      kpi(nKpi),
      temporaries(MapPointTemporaries::take()) {
    // Fields that no step fills are then logged as 0 rather than as leftover memory.
    std::memset(&stats, 0, sizeof(stats));
    std::memset(&coverage, 0, sizeof(coverage));
    overall.beginSection(true);
    setMapId(nMapId);
    // Started last, so the queueing time lies inside the overall time and execute can subtract one
    // from the other. The setters run after this point, so their time counts as queueing.
    queueing.beginSection(true);
}

// Gives up the temporaries before the tracking results, then releases the results from the last
// camera to the first.
MapCommandAddKeyframe::~MapCommandAddKeyframe() {
    temporaries = MapPointTemporaries::Ptr();
    // Camera 1 first, then camera 0.
    for (uint32_t i = trackingResults.size(); i > 0; --i) trackingResults[i - 1] = TrackingResults::Ptr();
}

// Takes over the tracker's output, one entry per camera. The candidate lists are moved out of the
// results, not copied, so the caller's objects no longer hold them. Call it once per set of
// results, because a second call would swap the lists back.
bool MapCommandAddKeyframe::setTrackingResults(const TrackingResultsVector& results) {
    AR_LOG_INFO("MapCommandAddKeyframe::addPoints");
    AR::Common::Timing& timing = setupStopwatch();
    timing.beginSection(true);
    // Cameras beyond MAX_NUM_CAMERAS are ignored without a message.
    const uint32_t n = results.size() < MAX_NUM_CAMERAS ? results.size() : MAX_NUM_CAMERAS;
    candidates.resize(n);
    candidatePositions.resize(n);
    trackingResults.resize(n);
    poses.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        candidatePositions[i].clear();
        trackingResults[i] = results[i];
        // A null result leaves its slot in place, so the later indices still match their cameras.
        // The insertion steps check for null again.
        if (!results[i]) continue;
        // The swap avoids copying a long list. The numMapPointCandidates counter in the results is
        // a separate field and can still be read afterwards.
        std::swap(results[i]->mapPointCandidates, candidates[i]);
        // A parallel list of pixel positions only, which is the form the keypoint detector takes.
        for (const MapPointCandidate& c : candidates[i]) candidatePositions[i].push_back(c.posPix);
        poses[i] = results[i]->pose;
    }
    // Only camera 0 sets the search level, since detection handles a single keyframe.
    if (n > 0 && results[0]) searchLevel = results[0]->index;
    stats.w10 = timing.getDuration(true);
    return true;
}

// Copies the lists, so the rescaling in execute changes the command's own points and leaves the
// caller's as they were. A null entry becomes an empty list, which keeps the camera indices
// aligned.
bool MapCommandAddKeyframe::setCorrespondences(const CorrespondencePtrVector& corrs, bool nConstantPoints) {
    const uint32_t n = corrs.size() < MAX_NUM_CAMERAS ? corrs.size() : MAX_NUM_CAMERAS;
    correspondences.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        correspondences[i].clear();
        if (corrs[i]) correspondences[i] = *corrs[i];
    }
    constantPoints = nConstantPoints;
    return true;
}

// May be left unset; runKeypointDetection then logs an error and returns false.
bool MapCommandAddKeyframe::setKeypointDetector(KeypointDetector* nDetector) {
    detector = nDetector;
    return true;
}

// Receivers are called from runKeypointDetection, in the order they were added, and a null entry
// is skipped there. They must stay valid until the command has executed.
bool MapCommandAddKeyframe::addKeyframeReceiver(KeyframeReceiver* receiver) {
    receivers.push_back(receiver);
    return true;
}

// The code -7, returned when keyframes or tracking results are missing, has no case here and reads
// as "Undefined value".
AR::Common::String MapCommandAddKeyframe::describeOutput(int result) {
    switch (result) {
    case 1: return AR::Common::String("Added keyframes successfully");
    case -1: return AR::Common::String("Could not add observations");
    case -2: return AR::Common::String("Could not add map points");
    case -3: return AR::Common::String("Could not add correspondences");
    case -4: return AR::Common::String("Insufficient points");
    case -5: return AR::Common::String("Did not pass integrity check");
    case -6: return AR::Common::String("Keyframe is rejected");
    default: return AR::Common::String("Undefined value");
    }
}

void MapCommandAddKeyframe::log(MapperKPILogger* kpiLogger) {
    if (kpiLogger == nullptr) {
        AR::Common::logError("kpiLogger!=NULL", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    kpiLogger->logKeyframeCreationBGStats(stats);
}

// One part per camera. A single missing tracking result makes the whole description empty, not
// just its part.
AR::Common::String MapCommandAddKeyframe::describe() {
    std::string text("MapCommandAddKeyframe: ");
    char part[256];
    for (uint32_t i = 0; i < trackingResults.size(); ++i) {
        const TrackingResults* r = trackingResults[i].get();
        if (r == nullptr) return AR::Common::String("");
        // Counted from the command's own list, because setTrackingResults has moved the candidates
        // out of the results.
        const unsigned long numCandidates = i < candidates.size() ? candidates[i].size() : 0;
        std::snprintf(part, sizeof(part), "camera %lu,  %lu new MapPoints, %lu tracked MapPoints, %lu untracked MapPoints, ",
                      (unsigned long)i, numCandidates, (unsigned long)r->matchedMapPoints.size(),
                      (unsigned long)r->untestedVisibleMapPoints.size());
        text += part;
    }
    return AR::Common::String(text.c_str());
}

// Weighted mean depth over new candidates, tracked points and correspondences, each weighted by
// its count. For one camera with 30 candidates at mean 2.0, 10 tracked points at mean 4.0 and 10
// correspondences at depth 3.0, this gives (60 + 40 + 30) / 50 = 2.6. The per-camera means are
// first averaged with equal weight, whatever the number of points behind each. The result is never
// 0.
float MapCommandAddKeyframe::estimateAvgSceneDepth(const TrackingResultsVector& results,
                                                   const CorrespondencesPerCamera& corrs,
                                                   const PoseVector& cameraPoses) const {
    double a = 0.0, b = 0.0, m = 0.0;
    uint32_t n = 0;
    double k = 0.0;
    for (const TrackingResults::Ptr& r : results) {
        if (!r) continue;
        a += r->meanDepthMapPointCandidates;
        b += r->meanDepthTrackedMapPoints;
        m += r->numTrackedMapPoints;
        // The weight of the candidates is the tracker's own counter here, but with isVIOMapping it
        // is the length of the lists this command holds, added below.
        if (!configuration.isVIOMapping) k += r->numMapPointCandidates;
        ++n;
    }
    // Without tracking results there is no mean to weigh.
    const double meanA = n > 0 ? a / n : 0.0;
    const double meanB = n > 0 ? b / n : 0.0;
    if (configuration.isVIOMapping) {
        for (const MapPointCandidateVector& list : candidates) k += list.size();
    }
    // A mismatch is logged and not fatal: the loop below covers only the cameras that have both a
    // pose and a list.
    if (cameraPoses.size() != corrs.size()) {
        AR::Common::logError("poses.size() == modelCorrsVector.size()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    double d = 0.0;
    uint32_t numDepths = 0;
    const uint32_t numLists = cameraPoses.size() < corrs.size() ? cameraPoses.size() : corrs.size();
    for (uint32_t i = 0; i < numLists; ++i) {
        for (const Correspondence& c : corrs[i]) {
            // Depth is the z coordinate once the camera's pose has been applied to the point.
            // Points with depth 0 or less are left out of both the sum and the count.
            const float depth = (cameraPoses[i] * c.object).getItem(2);
            if (!(depth <= 0.0f)) {
                d += depth;
                ++numDepths;
            }
        }
    }
    float result;
    if (k + m + numDepths != 0.0) {
        result = float((meanA * k + meanB * m + d) / (k + m + numDepths));
    } else {
        // With nothing to average, the length of the first pose's translation stands in for the
        // depth.
        result = cameraPoses.size() > 0 ? AR::Math::length(cameraPoses[0].translation()) : 0.0f;
    }
    // Replaces 0 by 1, so receivers never get a scene depth of zero, for instance when there is no
    // pose at all or the translation is zero.
    return result == 0.0f ? 1.0f : result;
}

// Detects corners in the single new keyframe, away from what the tracker already supplied, and
// passes them to the receivers. It returns false without touching the statistics if an input is
// missing. The keypoints do not enter the map here; the points inserted later come from the
// tracker's candidates.
bool MapCommandAddKeyframe::runKeypointDetection(SourceMap* map) {
    if (newKeyframes.size() != 1) {
        AR::Common::logError("newKeyframes.size() == 1", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        AR_LOG_ERROR("MapCommandAddKeyframe::runKeypointDetection currently does not support stereo keyframes from "
                     "VIOMapping.");
        return false;
    }
    if (detector == nullptr || !newKeyframes[0] || !newKeyframes[0]->getCameraImage() || trackingResults.size() == 0 ||
        !trackingResults[0] || candidatePositions.size() == 0 || cameras.size() == 0) {
        AR::Common::logError("detector && keyframe images && trackingResults", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
        return false;
    }
    SLAM::ImagePyramid pyramid;
    newKeyframes[0]->getCameraImage()->cloneRef(pyramid);
    const TrackingResults& r = *trackingResults[0];
    KeypointDetectorStats detectorStats;
    // Only the leading detector part is handed out and copied back below, so the times already
    // stored behind it, such as the set-up and queueing times, survive.
    std::memcpy(&detectorStats, &stats, sizeof(detectorStats));
    // The occlusion variant works on the map's points, so an empty map falls back to the plain 2D
    // comparison even when occlusion handling is on.
    if (map != nullptr && occlusionHandling && map->getMapPointSet().getStats().numCurrent >= 1) {
        detector->detectWithOcclusionHandling(pyramid, nullptr, map->getMapPointSet(), *map, r.matchedMapPoints,
                                              cameras[0], r.projectedPixelCoordsOfUntestedMapPoints,
                                              r.untestedVisibleMapPoints, poses[0], searchLevel,
                                              r.currentImagePointsPixelCoordinates, candidatePositions[0],
                                              detectorStats);
    } else {
        detector->detectAgainst2DPoints(pyramid, r.matchedMapPoints, r.projectedPixelCoordsOfUntestedMapPoints,
                                        cameras[0], r.currentImagePointsPixelCoordinates, candidatePositions[0],
                                        detectorStats);
    }
    std::memcpy(&stats, &detectorStats, sizeof(detectorStats));
    const KeypointDetector::KeypointCoordVector& keypoints = detector->getKeypoints();
    // Receivers are told the map's id, so without a map nobody is notified, although the detection
    // itself still ran.
    if (map != nullptr) {
        for (KeyframeReceiver* receiver : receivers) {
            if (receiver) receiver->onNewKeyframe(map->getMapId().id, *newKeyframes[0], keypoints, averageSceneDepth);
        }
    }
    AR_LOG_INFO("MapCommandAddKeyframe::runKeypointDetection DONE: avg-depth: %f num-keypoints: %zu",
                double(averageSceneDepth), size_t(keypoints.size()));
    return true;
}

namespace {

// The largest unique id among the map's keyframes, the invalid id for none.
int largestKeyframeUniqueId(const SourceMap& map) {
    int largest = -1;
    for (const SourceKeyframe::Ptr& k : map.getKeyframeSet().getKeyframes()) {
        if (k && int(k->getId().uniqueId.get()) > largest) largest = int(k->getId().uniqueId.get());
    }
    return largest < 0 ? int(KeyframeId::INVALID_UNIQUEID.get()) : largest;
}

}  // namespace

// Inserts one keyframe with no acceptance test. The keyframe is started in the set, gets its
// points, observations and correspondences, and only then is finished and flagged as primary.
int MapCommandAddKeyframe::insertDirect(SourceMap* map) {
    if (newKeyframes.size() != 1) {
        AR::Common::logError("newKeyframes.size() == 1", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return -7;
    }
    // Runs before addMapPoints, so the detector sees the map without this keyframe's new points.
    // The result is not checked: the insertion goes on with the tracker's candidates even if
    // detection was refused.
    runKeypointDetection(map);
    SourceKeyframe* keyframe = newKeyframes[0].get();
    if (keyframe == nullptr) {
        AR::Common::logError("newKeyframe != nullptr", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return -7;
    }
    // The pose is recorded in the trajectory before the checks and insertion steps, so it stays
    // there even if a later step returns an error.
    map->addTrajectoryKeyframeCandidate(keyframe->getId(), keyframe->getPose(), 0);
    if (trackingResults.size() == 0 || !trackingResults[0] || candidates.size() == 0) {
        AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return -7;
    }
    const TrackingResults& r = *trackingResults[0];
    map->getKeyframeSet().addKeyframeStart(newKeyframes[0]);
    if (!addMapPoints(candidates[0], 0, keyframe, map)) return -2;
    if (!addObservations(r.matchedMapPoints, r.untestedVisibleMapPoints, 0, keyframe, map)) return -1;
    if (!addCorrespondences(correspondences, newKeyframes, map, constantPoints)) return -3;
    map->getKeyframeSet().addKeyframeFinish(*keyframe);
    keyframe->addFlags(SourceKeyframe::FLAG_PRIMARY_CAMERA);
    return 1;
}

// Works in three stages: match the tracker's points for each camera, decide whether the frame is
// worth keeping, then insert all cameras together. Until the decision, the set receives no new
// keyframe, so a rejection only leaves the trajectory entry behind.
int MapCommandAddKeyframe::insertMapping(SourceMap* map) {
    // A keyframe the map held outside its set goes in before the first insertion.
    const SourceKeyframe::Ptr own = map->getKeyframeReference();
    if (map->getKeyframeSet().size() == 0 && own && !map->getKeyframeSet().getKeyframe(own->getId())) {
        map->getKeyframeSet().addKeyframe(own);
        map->setKeyframeReference(SourceKeyframe::Ptr());
    }
    // No keyframes is not an error: the command counts as done with nothing inserted.
    if (newKeyframes.size() == 0) return 1;
    if (!newKeyframes[0]) {
        AR::Common::logError("newKeyframes[DEFAULT_CAM_IDX] != nullptr", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return -7;
    }
    map->addTrajectoryKeyframeCandidate(newKeyframes[0]->getId(), newKeyframes[0]->getPose(), 0);
    const uint32_t numCameras = newKeyframes.size();
    // All cameras are checked before any is processed, so the loops below can index every list
    // without further tests.
    for (uint32_t c = 0; c < numCameras; ++c) {
        if (!newKeyframes[c] || c >= trackingResults.size() || !trackingResults[c] || c >= candidates.size()) {
            AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            return -7;
        }
    }
    // Both buffers keep their storage from one command to the next on this thread, and therefore
    // also the last command's contents. That is why each camera's found ids and matches are
    // cleared before they are filled.
    static thread_local MatchesPerCamera matches;
    static thread_local FoundIdsPerCamera foundIds;
    matches.resize(numCameras);
    foundIds.resize(numCameras);
    for (uint32_t c = 0; c < numCameras; ++c) foundIds[c].clear();
    AR::Common::Vector<int> combined;
    for (uint32_t c = 0; c < numCameras; ++c) {
        TrackingResults& r = *trackingResults[c];
        removeDuplicatenewMapPoints(candidates[c], r.matchedMapPoints, map);
        matches[c].clear();
        if (!populateMapPointMatches(r.matchedMapPoints, r.untestedVisibleMapPoints, int(c),
                                     r.projectedPixelCoordsOfUntestedMapPoints, map, matches, foundIds)) {
            return -1;
        }
        // Needs the matches filled in just above, so it cannot move before
        // populateMapPointMatches. Only camera 0 gets this pass.
        if (c == 0) removeDuplicatenewMapPoints_LocationBased(matches[0], candidates[0], 0);
        for (int id : foundIds[c]) combined.push_back(id);
    }
    // Counts a map point seen by several cameras once. Ids 4 and 9 from camera 0 with 9 and 12
    // from camera 1 sort to 4, 9, 9, 12 and give 3. Sorting is required because std::unique only
    // drops neighbouring duplicates.
    std::sort(combined.begin(), combined.end());
    numFound = uint32_t(std::unique(combined.begin(), combined.end()) - combined.begin());

    bool accepted = false;
    // One accepting camera is enough to keep the whole group, and the cameras after it are not
    // asked.
    for (uint32_t c = 0; c < numCameras && !accepted; ++c) {
        const TrackingResults& r = *trackingResults[c];
        accepted = decideFromPoints(candidates[c], matches[c], map, r.numMapPointCandidates, r.relativeDistance,
                                    *newKeyframes[c], int(c), 0);
    }
    if (!accepted) {
        // With this setting a rejected frame is only logged and then inserted like an accepted
        // one.
        if (configuration.Mapper.LargeMapCreationTest.enabled) {
            for (uint32_t c = 0; c < numCameras; ++c) {
                AR_LOG_INFO("Frame %d is rejected but will be added as LargeMapCreationTest is enabled",
                            c < frameInfos.size() ? frameInfos[c].frameIndex : -1);
            }
        } else {
            for (const FrameInfo& frame : frameInfos) {
                AR_LOG_INFO("Frame %d Should not add this as Keyframe", frame.frameIndex);
            }
            return -6;
        }
    }
    // Each stage finishes for all cameras before the next begins: every keyframe is started before
    // points arrive, and all cameras' new points are added before any observations.
    for (uint32_t c = 0; c < numCameras; ++c) map->getKeyframeSet().addKeyframeStart(newKeyframes[c]);
    for (uint32_t c = 0; c < numCameras; ++c) {
        if (!addMapPoints(candidates[c], int(c), newKeyframes[c].get(), map)) return -2;
    }
    for (uint32_t c = 0; c < numCameras; ++c) {
        if (!addAllMapPointsObservations(matches[c], newKeyframes[c].get(), map)) return -1;
    }
    if (!addCorrespondences(correspondences, newKeyframes, map, constantPoints)) return -3;
    const int largest = largestKeyframeUniqueId(*map);
    KeyframeIdStereoVector secondaries;
    for (uint32_t c = 0; c < numCameras; ++c) {
        map->getKeyframeSet().updateKeyframeCoverageStats(coverage.numCellsToFill, coverage.numEmptyCells,
                                                          coverage.numConnectedKeyframes,
                                                          newKeyframes[c]->getId().uniqueId);
        AR_LOG_INFO("Frame %d Should add this as Keyframe with unique id %d",
                    c < frameInfos.size() ? frameInfos[c].frameIndex : -1, largest);
        map->getKeyframeSet().addKeyframeFinish(*newKeyframes[c]);
        // Camera 0 leads the group and the others are its secondaries. With one camera the list
        // stays empty and the group is still registered.
        if (c > 0) secondaries.push_back(newKeyframes[c]->getId());
    }
    map->addStereoKeyframeGroup(newKeyframes[0]->getId(), secondaries);
    newKeyframes[0]->addFlags(SourceKeyframe::FLAG_PRIMARY_CAMERA);
    return 1;
}

// Meant to run once per command, since it rescales the stored correspondences in place and may
// drop the keyframes. An error from the insertion returns at once, so the overall time, the status
// log and the KPI event below belong to successful runs only.
int MapCommandAddKeyframe::execute(Mapper* mapper) {
    stats.w11 = queueing.getDuration(true);
    numFromTracker = numVisibleSearched = numFound = 0;
    for (uint32_t c = 0; c < numAddedMapPoints.size(); ++c) numAddedMapPoints[c] = 0;
    SourceMap* map = nullptr;
    if (getMapId().isValid()) map = MapperThreadObject::getSourceMap(mapper->getMapManager(), getMapId());
    if (map == nullptr) {
        // The queue skips commands whose map it cannot find; a keyframe that
        // reaches no map was not added and must not count as a success.
        for (SourceKeyframe::Ptr& k : newKeyframes) {
            // Clears the id in the keyframe itself, so anyone else holding it can tell that it was
            // not added.
            if (k) k->getId() = KeyframeId();
        }
        newKeyframes.resize(0);
        AR_LOG_ERROR("MapCommandAddKeyframe::execute(): Invalid keyframe or map");
        return -6;
    }
    // Read before the insertion, because the block after it must know whether the map was
    // uninitialised when this command began.
    const bool wasInitialized = map->isInitialized(0xffff);
    // Gives exactly one list per new keyframe, adding empty ones or cutting extra ones, so the
    // per-camera steps find matching sizes.
    correspondences.resize(newKeyframes.size() < MAX_NUM_CAMERAS ? newKeyframes.size() : MAX_NUM_CAMERAS);
    // Brings the object points into the map's units: with a scale factor of 0.5, the point (1, 2,
    // 4) becomes (2, 4, 8). It has to precede the depth estimate, which mixes these points with
    // the tracker's depths.
    const float inverseScale = 1.0f / map->getMapScaleFactor();
    for (CorrespondenceVector& list : correspondences) {
        for (Correspondence& c : list) c.object = c.object * inverseScale;
    }
    // Has to be set before the insertion, because runKeypointDetection passes it on to the
    // receivers.
    averageSceneDepth = estimateAvgSceneDepth(trackingResults, correspondences, poses);
    if (configuration.isVIOMapping) {
        const int r = insertMapping(map);
        if (r != 1) return r;
    } else {
        const int r = insertDirect(map);
        if (r != 1) return r;
    }

    AR_LOG_INFO("MapCommandAddKeyframe::execute(): The map has now %zu keyframes and %zu map-points",
                size_t(map->getKeyframeSet().size()), size_t(map->getMapPointSet().size()));
    // True only for the command that brings a previously uninitialised map its first content, and
    // only if camera 0 had correspondences. The keyframe statistics are then rebuilt, and in VIO
    // mapping camera 0's coverage numbers are set again afterwards.
    if (!wasInitialized && map->getKeyframeSet().size() >= 1 && map->getMapPointSet().size() >= 1 &&
        correspondences.size() > 0 && correspondences[0].size() > 0) {
        map->getKeyframeSet().rebuildStats();
        if (configuration.isVIOMapping && newKeyframes.size() > 0 && newKeyframes[0]) {
            map->getKeyframeSet().updateKeyframeCoverageStats(coverage.numCellsToFill, coverage.numEmptyCells,
                                                              coverage.numConnectedKeyframes,
                                                              newKeyframes[0]->getId().uniqueId);
        }
    }
    logMapStatus(map);

    // Times are in seconds. With 0.050 overall and 0.030 queueing, the log shows 30 ms of queueing
    // and 20 ms of execution.
    stats.w9 = overall.getDuration(true);
    AR_LOG_INFO("MapCommandAddKeyframe::execute(): DONE after %.2fms queuing time and %.2fms exectution time",
                1000.0 * stats.w11, 1000.0 * (stats.w9 - stats.w11));
    if (kpi != nullptr) {
        SyncEvent event;
        event.countingKPIs.kpiReset();
        event.taskName = "KeyframeCreatorSyncTask";
        event.timestamp = float(AR::Common::Time::getTime() - AR::Common::Time::getStartupTime());
        event.tOverall = 1000.0f * (stats.w9 - stats.w11);
        SyncEvent::CountingKPIs& c = event.countingKPIs;
        c.kfCreator_frameUniqueId =
            newKeyframes.size() > 0 && newKeyframes[0] ? int32_t(newKeyframes[0]->getId().uniqueId.get()) : -1;
        c.kfCreator_frameTimeStamp = frameInfos.size() > 0 ? int64_t(frameInfos[0].timeStamp) : 0;
        c.kfCreator_numNewMappoints = candidates.size() > 0 ? int32_t(candidates[0].size()) : 0;
        c.kfCreator_numNewMappointsTrackedbytracker = int32_t(numFromTracker);
        c.kfCreator_numUntestedvisibleMappoints = int32_t(numVisibleSearched);
        c.kfCreator_numtrackedUntestedVisisbleMappoints = int32_t(numFound);
        // Five counters per camera, so camera 1 starts at index 5. Entries 2 and 3 repeat the
        // command-wide counts for each camera, while the id, the candidates and the added points
        // are the camera's own.
        for (uint32_t cam = 0; cam < newKeyframes.size() && cam < MAX_NUM_CAMERAS; ++cam) {
            int32_t* slot = c.unprintedCounters + 5 * cam;
            slot[0] = newKeyframes[cam] ? int32_t(newKeyframes[cam]->getId().uniqueId.get()) : -1;
            slot[1] = cam < candidates.size() ? int32_t(candidates[cam].size()) : 0;
            slot[2] = int32_t(numFromTracker);
            slot[3] = int32_t(numVisibleSearched);
            slot[4] = int32_t(getNumAddedMapPoints(cam));
        }
        kpi->addSyncEvent(event);
    }
    return 1;
}

}  // namespace Mapper
}  // namespace SLAM
