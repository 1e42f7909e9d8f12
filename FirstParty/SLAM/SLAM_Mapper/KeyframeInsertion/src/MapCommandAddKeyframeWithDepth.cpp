/*
 * Turns one keyframe with a depth image into map data: new map points where the depth allows them,
 * and observations of points the tracker already knew. The constructor stores the inputs and
 * starts two timers; execute checks the inputs, detects keypoints, lifts them to 3D with
 * PointsFromDepth and hands the result to the base class, which writes to the map. The outcome is
 * an int code that describeOutput turns into text, and the timings gather in stats for log.
 */
#include "SLAM/Mapper/KeyframeInsertion/MapCommandAddKeyframeWithDepth.h"

#include <cstdio>
#include <cstring>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "SLAM/common/ImagePyramid.h"
#include "SLAM/Mapper/MapManager/MapManager.h"
#include "SLAM/Mapper/Mapper/Mapper.h"
#include "SLAM/Mapper/Mapper/MapperKPILogger.h"
#include "SLAM/Mapper/MapManager/MapperThreadObject.h"
#include "SLAM/Mapper/KeyframeInsertion/PointsFromDepth.h"
#include "SLAM/map/SourceKeyframeSet.h"

namespace SLAM {
namespace Mapper {

SLAM_MAPPER_DEFINE_TYPE(MapCommandAddKeyframeWithDepth, MapCommandAddKeyframeBase)

MapCommandAddKeyframeWithDepth::MapCommandAddKeyframeWithDepth(const CameraVector& nCameras, const MapId& nMapId,
                                                               const SourceKeyframe::Ptr& keyframe,
                                                               const KeypointDetector::Ptr& keypointDetector,
                                                               const ICPFeatureExtractor::Ptr& extractor,
                                                               const TrackingResults::Ptr& results,
                                                               bool nOcclusionHandling, Config_Vesko& config,
                                                               const FrameInfoVector& nFrameInfos)
    : MapCommandAddKeyframeBase(nMapId, config, nCameras, nFrameInfos),
      minNumNewPoints(0),
      trackingResults(results),
      detector(keypointDetector),
      icpFeatureExtractor(extractor),
      occlusionHandling(nOcclusionHandling),
      configuration(config) {
    // Runs from construction to the end of execute, so the duration stored in w9 includes the wait
    // before execution. The queue timer below is read at the start of execute and covers the wait
    // alone.
    total.beginSection(true);
    std::memset(&stats, 0, sizeof(stats));
    setMapId(nMapId);
    // The keyframe sits at index 0, which is where execute and fail look for it. A null pointer is
    // accepted here and refused later by execute with -6.
    newKeyframes.push_back(keyframe);
    if (cameras.size() != 1) AR::Common::logError("cameras.size() == 1", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    queue.beginSection(true);
}

MapCommandAddKeyframeWithDepth::~MapCommandAddKeyframeWithDepth() {}

AR::Common::String MapCommandAddKeyframeWithDepth::describeOutput(int result) {
    switch (result) {
        case 1:
            return AR::Common::String("Added Keyframes with depth successfully");
        case -1:
            return AR::Common::String("Could not add observations");
        case -2:
            return AR::Common::String("Could not add map points");
        case -3:
            return AR::Common::String("Insufficient points");
        case -4:
            return AR::Common::String("No Tracking Results");
        case -5:
            return AR::Common::String("No depth Image");
        case -6:
            return AR::Common::String("Invalid Input");
        default:
            return AR::Common::String("Undefined value");
    }
}

void MapCommandAddKeyframeWithDepth::log(MapperKPILogger* kpiLogger) {
    if (kpiLogger == nullptr) {
        AR::Common::logError("kpiLogger!=NULL", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    kpiLogger->logKeyframeCreationBGStats(stats);
}

// The first count is that of the candidates handed to the base class, not of the points the map
// accepted. It stays 0 until execute has converted the new points.
AR::Common::String MapCommandAddKeyframeWithDepth::describe() {
    // Without tracking results (execute refuses them) the counts are 0.
    const unsigned long numNew = candidates.size() > 0 ? (unsigned long)candidates[0].size() : 0ul;
    const unsigned long numTracked = trackingResults ? (unsigned long)trackingResults->matchedMapPoints.size() : 0ul;
    const unsigned long numUntracked =
        trackingResults ? (unsigned long)trackingResults->untestedVisibleMapPoints.size() : 0ul;
    // The fixed text and three 64-bit numbers of up to 20 digits take about 150 characters, so
    // nothing is cut off.
    char text[256];
    std::snprintf(text, sizeof(text),
                  "MapCommandAddKeyframeWithDepth: %lu new MapPoints, %lu tracked MapPoints, %lu untracked MapPoints",
                  numNew, numTracked, numUntracked);
    return AR::Common::String(text);
}

// Resets the id inside the keyframe object itself, because getId() returns a reference, and then
// drops this command's pointer to it. Other holders of the keyframe therefore see the default id
// as well. A null message means the caller has already logged the reason.
int MapCommandAddKeyframeWithDepth::fail(const char* message, int code) {
    if (message != nullptr) AR_LOG_INFO("%s", message);
    if (newKeyframes.size() > 0 && newKeyframes[0]) {
        newKeyframes[0]->getId() = KeyframeId();
        newKeyframes[0] = SourceKeyframe::Ptr();
    }
    return code;
}

int MapCommandAddKeyframeWithDepth::execute(Mapper* mapper) {
    if (cameras.size() != 1) {
        AR::Common::logError("cameras.size() == 1", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return -6;
    }
    stats.w11 = queue.getDuration(true);

    SourceMap* map = nullptr;
    MapManager* manager = mapper != nullptr ? mapper->getMapManager() : nullptr;
    if (manager != nullptr) {
        // A valid map id must name an existing map, while an invalid one asks for a new map.
        // Without a mapper or manager the map stays null and the command ends with -6.
        map = getMapId().isValid() ? MapperThreadObject::getSourceMap(manager, getMapId())
                                   : manager->createSourceMap(nullptr);
    }
    SourceKeyframe* keyframe = newKeyframes.size() > 0 ? newKeyframes[0].get() : nullptr;
    if (map == nullptr || keyframe == nullptr) {
        return fail("MapCommandAddKeyframeWithDepth::execute(): Invalid keyframe or map", -6);
    }
    // Tested before the tracking results, so a command lacking both reports -5 and not -4.
    if (!keyframe->getDepthImage()) {
        return fail("MapCommandAddKeyframeWithDepth::execute(): Keyframe has no depth image", -5);
    }
    if (!trackingResults) return fail("MapCommandAddKeyframeWithDepth::execute(): trackingResults is NULL", -4);

    const Config_Vesko::TrackerSettings::MapTrackerSettings::ICPKeyframeTrackerSettings& icp =
        configuration.Tracker.MapTracker.ICPKeyframeTracker;
    if (icp.enabled && icp.standaloneEnabled && icpFeatureExtractor) icpFeatureExtractor->extract(keyframe, cameras[0]);

    // A view on the keyframe's own images; nothing is copied.
    ImagePyramid pyramid;
    // Without a camera image the pyramid stays empty. PointsFromDepth then refuses the keyframe
    // and yields no candidates.
    if (keyframe->getCameraImage()) keyframe->getCameraImage()->cloneRef(pyramid);
    // The member trackingResults keeps this object alive for the whole run, so the reference stays
    // valid.
    const TrackingResults& r = *trackingResults;
    const Vec2FVector none;
    KeypointDetectorStats detectorStats;
    std::memset(&detectorStats, 0, sizeof(detectorStats));
    if (detector) {
        if (occlusionHandling) {
            detector->detectWithOcclusionHandling(pyramid, keyframe->getDepthImage().get(), map->getMapPointSet(), *map,
                                                  r.matchedMapPoints, r.camera,
                                                  r.projectedPixelCoordsOfUntestedMapPoints, r.untestedVisibleMapPoints,
                                                  r.pose, r.index, none, none, detectorStats);
        } else {
            detector->detectAgainst2DPointsAndDepth(pyramid, r.matchedMapPoints, keyframe->getDepthImage().get(),
                                                    r.projectedPixelCoordsOfUntestedMapPoints, r.camera, none, none,
                                                    detectorStats);
        }
    }

    PointsFromDepth pointsFromDepth(configuration);
    // Must come before process, which derives the camera of the depth image from this one.
    pointsFromDepth.setCamera(cameras[0]);
    const PointsFromDepth::PointVector noKeypoints;
    // A failed process leaves the candidate list empty, since the object is new, so the count
    // check below covers that case too.
    pointsFromDepth.process(detector ? detector->getKeypoints() : noKeypoints, *keyframe);
    const MapPointCandidateFromOneKeyframeVector& newPoints = pointsFromDepth.getCandidates();
    // With the constructor's minimum of 0 this test never fires, and a keyframe that yields no new
    // points is still added for the sake of its observations.
    if (newPoints.size() < minNumNewPoints) {
        AR_LOG_INFO("MapCommandAddKeyframeWithDepth::execute(): Not enough new points %zu < %zu",
                    size_t(newPoints.size()), size_t(minNumNewPoints));
        return fail(nullptr, -3);
    }

    candidates.resize(1);
    convertPoints(newPoints, candidates[0]);
    // The keyframe enters the map's set before points and observations are attached to it. The 0
    // passed to the two calls below is the index of the only camera.
    map->getKeyframeSet().addKeyframeStart(newKeyframes[0]);
    if (!addMapPoints(candidates[0], 0, keyframe, map)) return -2;
    if (!addObservations(r.matchedMapPoints, r.untestedVisibleMapPoints, 0, keyframe, map)) return -1;
    map->getKeyframeSet().addKeyframeFinish(*keyframe);

    // Reached on success only; the earlier returns leave this duration unset.
    stats.w9 = total.getDuration(true);
    return 1;
}

}  // namespace Mapper
}  // namespace SLAM
