// The densifier task: priority, read-out and write-back.
#include "SLAM/Mapper/MapPointsDensifier/MapPointsDensifier.h"

#include "MapDataByName.h"
#include "MapIdText.h"

#include "SLAM/common/PixelGeometry.h"
#include "SLAM/map/SourceKeyframe.h"
#include "SLAM/map/SourceKeyframeSet.h"
#include "SLAM/map/SourceMapPoint.h"
#include "SLAM/map/SourceMapPointSet.h"

#include "AR/Common/Logger.h"

#include <cmath>

namespace SLAM {
namespace Mapper {

// Adds extra map points around one reference keyframe per run. The priority estimate reports
// whether a map holds a keyframe newer than the last one handled. Read-out then picks the
// reference and copies cameras and keyframe records out of the map, processing computes points
// from those copies, and write-back inserts the points that still fit the live map. These steps
// hand their results on through members, so they have to run in that order. The last reference id,
// kept per map, is set by write-back and steers the next estimate and choice.
SLAM_MAPPER_DEFINE_TYPE(MapPointsDensifier, AsynchronousMapperTask)

using AR::Math::Vec2F;

// The invalid id marks a map that has had no reference yet; both the priority estimate and the
// reference choice test for it before they compare ids.
MapPointsDensifier::MapData::MapData() : lastReferenceKeyframeId(KeyframeId::INVALID_UNIQUEID.get()) {}

// Never more parts than keypoints, so no part is empty; zero keypoints give zero parts.
uint32_t MapPointsDensifier::numKeypointParts(uint32_t count) { return count < NUM_JOBS ? count : NUM_JOBS; }

// Gives the inclusive index range of one part; the ranges are contiguous and differ in length by
// at most one. Ten keypoints in four parts give 0-1, 2-4, 5-6 and 7-9. False means that the part
// has no work and leaves first and last untouched.
bool MapPointsDensifier::keypointPart(uint32_t count, uint32_t part, uint32_t& first, uint32_t& last) {
    const uint32_t parts = numKeypointParts(count);
    // Also catches a count of 0, for which the divisions below would divide by zero.
    if (part >= parts) return false;
    // Widened to 64 bits because count times part can exceed 32 bits for a large count.
    const uint64_t k = count;
    first = uint32_t(k * part / parts);
    const uint32_t end = uint32_t(k * (part + 1) / parts);
    // Every part holds at least one keypoint, so end is at least 1 and the subtraction cannot
    // wrap.
    last = end - 1 < count - 1 ? end - 1 : count - 1;
    return true;
}

MapPointsDensifier::MapPointsDensifier(Config_Vesko& configuration)
    : config(configuration),
      sliceMaker(new SourceMapSliceMaker()),
      slice(new SourceMapSlice()),
      quadTreeAllocator(QUAD_TREE_BYTES, "MapPointsDensifier"),
      epipolarPixDistanceThreshold(configuration.Mapper.Stereo.epipolarPixDistanceThreshold),
      epipolarTestMinDepth(configuration.Mapper.Stereo.epipolarTestMinDepth),
      epipolarTestInfinityDepth(configuration.Mapper.Stereo.epipolarTestInfinityDepth),
      numJobs(NUM_JOBS) {
    for (std::unique_ptr<Helper>& helper : densifierHelpers) helper.reset(new Helper(configuration));
}

MapPointsDensifier::~MapPointsDensifier() = default;

bool MapPointsDensifier::isEnabled() { return config.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.enabled; }

MapPointsDensifier::MapData& MapPointsDensifier::getMapData(const MapId& mapId) {
    return findOrAddMapData(mapDataByName, mapId);
}

// Returns 0 when the map has too few keyframes or nothing newer than the last reference. Otherwise
// the priority starts at 0.4 and grows by 0.05 for each earlier estimate counted in waitCounter:
// with a counter of 3 it is 0.55. Estimates that return 0 do not raise the counter.
float MapPointsDensifier::estimatePriority(const MapSummary& summary) {
    mapSummary = summary;
    const MapData& data = getMapData(summary.mapId);
    const int32_t minNumObservations =
        config.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.minNumObservations;
    // Both sides are widened to a signed type, so a negative setting compares as small instead of
    // turning into a huge unsigned number.
    if (int64_t(minNumObservations) > int64_t(summary.numKeyframes)) return 0.0f;
    if (data.lastReferenceKeyframeId != KeyframeId::INVALID_UNIQUEID.get() &&
        summary.latestKeyframe.uniqueId.get() <= data.lastReferenceKeyframeId)
        return 0.0f;
    const float priority = 0.4f + 0.05f * float(stats.waitCounter);
    ++stats.waitCounter;
    return priority;
}

// The first run on a map takes the first keyframe in the set's order. Later runs take the smallest
// unique id above the last reference: after 7, with keyframes 12, 9 and 5, the choice is 9. An
// invalid id is returned when there is none.
KeyframeId MapPointsDensifier::selectReferenceKeyframe(const MapData& data, const SourceMap* sourceMap) const {
    const SourceKeyframeVectorWithUniqueId& keyframes = sourceMap->getKeyframeSet().getKeyframes();
    if (data.lastReferenceKeyframeId == KeyframeId::INVALID_UNIQUEID.get()) {
        // Returns in its first pass; an empty set falls through to the invalid id.
        for (const SourceKeyframe::Ptr& keyframe : keyframes) return keyframe->getId();
        return KeyframeId();
    }
    KeyframeId chosen;
    for (const SourceKeyframe::Ptr& keyframe : keyframes) {
        const uint16_t uid = keyframe->getId().uniqueId.get();
        if (uid > data.lastReferenceKeyframeId && (!chosen.isUniqueIdValid() || uid < chosen.uniqueId.get()))
            chosen = keyframe->getId();
    }
    return chosen;
}

void MapPointsDensifier::executeReadOut(SourceMap* sourceMap) {
    Config_Vesko::MapperSettings::AsynchronousMapperTaskManagerSettings::MapPointsDensifierSettings& settings =
        config.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier;
    if (settings.maxKeyframes > MAX_KEYFRAMES) {
        AR_LOG_WARNING(
            "MapPointsDensifier::executeReadOut(): Reducing MapPointsDensifier.maxKeyframes from %d to %d, "
            "since this is the compile-time defined maximum",
            int(settings.maxKeyframes), int(MAX_KEYFRAMES));
        // settings refers to the configuration itself, so the reduced value stays for later runs
        // and the warning is not repeated unless the setting is raised again.
        settings.maxKeyframes = MAX_KEYFRAMES;
    }
    const uint32_t numKeyframes = sourceMap->getKeyframeSet().size();
    if (int64_t(settings.minNumObservations) > int64_t(numKeyframes)) {
        AR_LOG_VERBOSE("MapPointsDensifier::executeReadOut(): Map is too small with %zu keyframes",
                       size_t(numKeyframes));
        return;
    }
    newPoints.clear();
    const MapData& data = getMapData(sourceMap->getMapId());
    referenceKeyframe = selectReferenceKeyframe(data, sourceMap);
    if (!referenceKeyframe.isUniqueIdValid() || !referenceKeyframe.isSlotValid()) {
        AR_LOG_VERBOSE("MapPointsDensifier::executeReadOut(): Could not find a new reference keyframe");
        return;
    }
    // Write-back compares the name in this id with that of the map it is given.
    readOutMapId = sourceMap->getMapId();
    // Copied because processing and write-back look cameras up by the index in a keyframe record,
    // without going back to the map for them.
    cameras.clear();
    for (const Camera& camera : sourceMap->getCameras()) cameras.push_back(camera);
    sliceMaker->makeFromKeyframeNeighbours(sourceMap, referenceKeyframe, 0, uint32_t(settings.maxKeyframes),
                                           settings.minSharedObservations, settings.minObservationsRatio, false,
                                           *slice);
    AR_LOG_VERBOSE(
        "MapPointsDensifier::executeReadOut(): Selecting keyframe %d as reference (created slice with %zu "
        "keyframes and %zu map points)",
        int(referenceKeyframe.uniqueId.get()), size_t(slice->getKeyframeIds().size()),
        size_t(slice->getMapPointIds().size()));
    // Only the first helper gets the records. Observations of the new points keep pointers to
    // keyframe records, so these must not be rebuilt before write-back is done with the points.
    densifierHelpers[0]->extractMapInfos(sourceMap, slice->getKeyframeIds());
}

void MapPointsDensifier::executeProcessing() {
    if (!readOutMapId.isValid()) {
        AR_LOG_ERROR("MapPointsDensifier::executeProcessing(): currentMapId is invalid");
        return;
    }
    // The exit request is polled here and again between the two stages, so a stop does not have to
    // wait for the point extraction to begin.
    if (exitFlag) {
        AR_LOG_INFO("MapPointsDensifier::executeProcessing(): Leaving early due to shallExitASAP()");
        return;
    }
    getDensificationFrames(referenceKeyframe);
    if (exitFlag) {
        AR_LOG_INFO("MapPointsDensifier::executeProcessing(): Leaving early due to shallExitASAP()");
        return;
    }
    extractNewPoints();
}

void MapPointsDensifier::executeWriteBack(SourceMap* sourceMap) {
    if (!readOutMapId.isValid()) {
        AR_LOG_ERROR("MapPointsDensifier::executeWriteBack(): currentMapId is invalid");
        return;
    }
    // Only the name is compared, not the whole id.
    if (!sourceMap->getMapId().hasSameName(readOutMapId)) {
        AR_LOG_ERROR("MapPointsDensifier::executeWriteBack(): MapId does not match ('%s' vs '%s')",
                     mapIdText(sourceMap->getMapId()), mapIdText(readOutMapId));
        return;
    }
    addNewPointsToMap(sourceMap, newPoints);
    // Recorded even when no point was added or the reference has left the map, so the next run
    // moves on to a later keyframe instead of repeating this one.
    getMapData(sourceMap->getMapId()).lastReferenceKeyframeId = referenceKeyframe.uniqueId.get();
    if (sliceListener) sliceListener->listen(*slice);
}

void MapPointsDensifier::addNewPointsToMap(SourceMap* sourceMap, const Helper::PointDataVector& points) {
    SourceKeyframeSet& keyframes = sourceMap->getKeyframeSet();
    SourceMapPointSet& mapPoints = sourceMap->getMapPointSet();
    // Looked up again by id, since the keyframe may have been removed from the map after the
    // read-out.
    const SourceKeyframe* reference = keyframes.getKeyframe(referenceKeyframe);
    const int referenceId = int(referenceKeyframe.uniqueId.get());
    if (!reference) {
        AR_LOG_VERBOSE(
            "MapPointsDensifier::addPointsToMap(): Not adding any of the %zu 3D points, since reference "
            "keyframe %d has been removed from the map",
            size_t(points.size()), referenceId);
        return;
    }
    const Helper::CameraList cameraList(cameras.begin(), cameras.size());
    const Camera& referenceCamera = cameraList[reference->getCameraIndex()];
    const float width = referenceCamera.imageSize.getItem(0);
    const float height = referenceCamera.imageSize.getItem(1);
    size_t created = 0;
    size_t observations = 0;
    {
        const float centre[2] = {width * 0.5f, height * 0.5f};
        const float extent[2] = {width, height};
        QuadTree tree(centre, extent, quadTreeAllocator);
        // The tree keeps pointers: the pixels stay in place until it is gone.
        treePixels.clear();
        // Each record adds at most one pixel, so with this capacity push_back does not reallocate
        // and the addresses held by the tree stay valid.
        treePixels.reserve(reference->getNumObservations());
        for (const SourceKeyframe::Observation& record : reference->getObservations()) {
            // The record, its map point and the point's own observation must all be inliers; a
            // pixel that fails one of these tests does not block a new point nearby.
            if (!record.isInlier) continue;
            const SourceMapPoint* point = mapPoints.getMapPoint(record.mapPointId);
            if (!point || !point->isInlier()) continue;
            const SourceMapPoint::Observation* observation = point->getObservation(record.observationId);
            if (!observation || !observation->inlier) continue;
            treePixels.push_back(observation->posPix);
            const Vec2F& pixel = treePixels[treePixels.size() - 1];
            if (!tree.addPoint(&pixel)) {
                AR_LOG_ERROR("MapPointsDensifier::addNewPointsToMap(): Failed to add point <%.2f, %.2f> to quad-tree",
                             double(pixel.getItem(0)), double(pixel.getItem(1)));
            }
        }

        // The keyframes of an entry's observations that go into the map.
        SourceKeyframe* observers[Helper::MAX_OBSERVATIONS];
        for (const Helper::PointData& entry : points) {
            if (entry.observations.size() == 0) continue;
            const Vec2F& keypoint = entry.observations[0].pixel;
            // Compares with the pixels the reference keyframe had before this loop. New points are
            // not put into the tree, so they are not tested against each other. A distance of
            // exactly DUPLICATE_DISTANCE still passes.
            if (tree.getKNearestNeighboursWithDistanceNR(&keypoint, 1, nearestPoints) && nearestPoints.size() > 0 &&
                nearestPoints[0].distance < DUPLICATE_DISTANCE) {
                const Vec2F& existing = *nearestPoints[0].pointPtr;
                AR_LOG_VERBOSE(
                    "MapPointsDensifier::addPointsToMap(): Not adding point at <%d, %d>, since there is "
                    "already a point at <%d, %d> in keyframe %d",
                    int(keypoint.getItem(0)), int(keypoint.getItem(1)), int(existing.getItem(0)),
                    int(existing.getItem(1)), referenceId);
                continue;
            }
            // The reference keypoint (score 0) and matches refused by the
            // stereo test are not added, nor matches in keyframes that the
            // mapper thread removed since the read-out: a point that none of
            // them leaves observed is not made.
            uint32_t numObservers = 0;
            // The loop that adds the observations has the same bounds, so it reads only entries of
            // observers that were set here. With scores 0, 90, 0 and 100 and all keyframes
            // present, entries 1 and 3 are set and numObservers is 2.
            for (uint32_t k = 0; k < entry.observations.size() && k < Helper::MAX_OBSERVATIONS; ++k) {
                const Helper::Observation& o = entry.observations[k];
                observers[k] = o.score > 0.0f ? keyframes.getKeyframe(o.keyframe->id) : nullptr;
                if (observers[k]) ++numObservers;
            }
            if (numObservers == 0) continue;
            SourceMapPoint::Ptr point = mapPoints.createMapPoint(0, -1, false, true);
            if (!point) {
                AR_LOG_ERROR("MapPointsDensifier::addPointsToMap(): createmappoint returned null");
                continue;
            }
            point->setPosition(entry.position);
            point->incPointRevision();
            point->setCreationSource(SourceMapPoint::DENSIFIED);
            mapPoints.addMapPoint(point);
            ++created;
            observations += entry.observations.size();
            for (uint32_t k = 0; k < entry.observations.size() && k < Helper::MAX_OBSERVATIONS; ++k) {
                SourceKeyframe* keyframe = observers[k];
                if (!keyframe) continue;
                const Helper::Observation& o = entry.observations[k];
                // Each observation on the image plane of its own keyframe's camera.
                const Vec2F onPlane = pixelToImagePlane(cameraList[o.keyframe->cameraIndex], o.pixel);
                // The link runs both ways and the point's side comes first, because the keyframe's
                // record needs the observation id returned here.
                const ObservationId id = point->addObservation(keyframe, o.pixel, onPlane, 0.0f);
                keyframe->addObservation(SourceKeyframe::Observation(point->getId(), id, true));
            }
        }
    }
    // Depends on the points handed in, not on how many were created.
    if (points.size() > 0) {
        sourceMap->incStructureChangeCounter();
        sourceMap->incMapRev("MapPointsDensifier", false);
    }
    event.mappointDensifier_numMappointsAdded = int32_t(created);
    AR_LOG_INFO(
        "MapPointsDensifier::addPointsToMap(): Created %zu new MapPoints (%zu keypoints, %zu 3D points) and %zu "
        "observations with using ref-kf %d",
        created, size_t(keypoints.size()), size_t(points.size()), observations, referenceId);
}

}  // namespace Mapper
}  // namespace SLAM
