/*
 * Searches map points in keyframes that do not observe them yet and turns the hits into
 * observations. Read-out picks the next reference keyframe and copies the map around it.
 * Processing works on that copy alone, visiting unvisited points first and then the most overdue,
 * and gathers new links and rejected observations. Write-back applies both lists to the source
 * map, so the three steps must run in this order. The reference and the visit clock of each point
 * are kept per map between runs and start afresh when the map's generation changes.
 */
#include "SLAM/Mapper/MapPointObservationFinder/MapPointObservationFinder.h"

#include "MapDataByName.h"

#include "SLAM/common/PixelGeometry.h"
#include "SLAM/map/SourceKeyframeSet.h"
#include "SLAM/map/SourceMapPointSet.h"

#include "AR/Common/Logger.h"

#include <algorithm>

namespace SLAM {
namespace Mapper {

SLAM_MAPPER_DEFINE_TYPE(MapPointObservationFinder, AsynchronousMapperTask)

using AR::Math::Vec2F;
using AR::Math::Vec3F;

namespace {

constexpr int DEFAULT_SEARCH_RADIUS = 3;
// Size of the two fixed arrays in processMapPoint(). Further partners are still tested there, but
// not remembered for rejection.
constexpr uint32_t MAX_REMEMBERED = 2;
// Stands for "no reference yet", so a keyframe id of 0xFFFF could not be told apart from it.
constexpr uint16_t INVALID_KEYFRAME = 0xFFFF;

// Orders by urgency alone, so the heap functions keep the most urgent point at the front.
bool byUrgency(const std::pair<uint32_t, int32_t>& a, const std::pair<uint32_t, int32_t>& b) {
    return a.second < b.second;
}

// Must hold before locateMapPoint(), which takes element 0 of the camera image without a check.
bool hasImage(const Keyframe& keyframe) {
    return keyframe.cameraImage && keyframe.cameraImage->size() > 0 && (*keyframe.cameraImage)[0].pixels() != nullptr;
}

}  // namespace

MapPointObservationFinder::MapData::MapData() : mapInstance(0), lastReferenceKeyframeId(INVALID_KEYFRAME) {}

MapPointObservationFinder::MapPointObservationFinder(Config_Vesko& configuration, KPI* statistics)
    : settings(&configuration.Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder),
      config(&configuration),
      mapPointFinder(configuration),
      observedKeyframes(8),
      mapCopier(new MapCopier(configuration, statistics)),
      mapCopy(new Map()) {}

MapPointObservationFinder::~MapPointObservationFinder() = default;

bool MapPointObservationFinder::isEnabled() { return settings->enabled; }

MapPointObservationFinder::MapData& MapPointObservationFinder::getMapData(const MapId& mapId) {
    return findOrAddMapData(mapDataByName, mapId);
}

int MapPointObservationFinder::searchRadius() const {
    // The cast truncates, so 2.9 searches with radius 2; zero or a negative setting gives the
    // default.
    return settings->inlierObservationRadius > 0.0f ? int(settings->inlierObservationRadius) : DEFAULT_SEARCH_RADIUS;
}

// Returns zero for maps of at most two keyframes and while the latest keyframe is not newer than
// the last reference. Otherwise the priority rises with each call that finds work: with the
// counter at 0, 1 and 2 it is 0.6, 0.65 and 0.7. Calls that return zero leave the counter alone.
float MapPointObservationFinder::estimatePriority(const MapSummary& summary) {
    mapSummary = summary;
    const MapData& data = getMapData(summary.mapId);
    if (summary.numKeyframes <= 2) return 0.0f;
    if (data.lastReferenceKeyframeId != INVALID_KEYFRAME &&
        summary.latestKeyframe.uniqueId.get() <= data.lastReferenceKeyframeId)
        return 0.0f;
    const float priority = 0.6f + 0.05f * float(stats.waitCounter);
    ++stats.waitCounter;
    return priority;
}

void MapPointObservationFinder::executeReadOut(SourceMap* sourceMap) {
    observationsToReject.clear();
    MapData& data = getMapData(sourceMap->getMapId());
    // Another generation means that the ids remembered here belong to earlier contents of the map.
    // Visits and reference are dropped together, since a stale visit would hold back a new point
    // with the same id.
    if (data.mapInstance != sourceMap->getMapId().generation) {
        data.lastVisit.clear();
        data.mapInstance = sourceMap->getMapId().generation;
        data.lastReferenceKeyframeId = INVALID_KEYFRAME;
    }
    const SourceKeyframeSet& keyframes = sourceMap->getKeyframeSet();
    if (keyframes.size() <= 2) return;
    KeyframeId reference;
    // The first run takes the first keyframe of the set, whatever its id.
    if (data.lastReferenceKeyframeId == INVALID_KEYFRAME) {
        for (const SourceKeyframe::Ptr& keyframe : keyframes.getKeyframes()) {
            reference = keyframe->getId();
            break;
        }
    } else {
        // Later runs take the smallest id above the last reference. The set need not be sorted by
        // id, so the whole of it is scanned: after 5, the ids 5, 2, 9, 7 give 7.
        for (const SourceKeyframe::Ptr& keyframe : keyframes.getKeyframes()) {
            const uint16_t uid = keyframe->getId().uniqueId.get();
            if (uid > data.lastReferenceKeyframeId && (!reference.isUniqueIdValid() || uid < reference.uniqueId.get()))
                reference = keyframe->getId();
        }
    }
    if (!reference.isUniqueIdValid() || !reference.isSlotValid()) return;
    // Stored before anything is searched, so the next run moves on even if this one finds no link.
    data.lastReferenceKeyframeId = reference.uniqueId.get();
    mapCopier->copyAroundMaster(*sourceMap, reference, *mapCopy, "MapPointObservationFinder");
    AR_LOG_VERBOSE(
        "MapPointObservationFinder::executeReadOut(): Selecting keyframe %d as reference (created copy with "
        "%zu keyframes and %zu map points)",
        int(reference.uniqueId.get()), size_t(mapCopy->getKeyframes().size()), size_t(mapCopy->getMapPoints().size()));
    if (mapCopy->getMapPoints().size() > 0) readOutMapId = sourceMap->getMapId();
}

// Splits the copy's points into those never visited and a heap of those whose last visit is at
// least minUrgency ticks old. Points visited more recently are left out of this run.
void MapPointObservationFinder::calculateUrgencies(const Map& copy, const MapData& data, int32_t clock,
                                                   int32_t minUrgency) {
    urgencyQueue.clear();
    unvisitedMapPoints.clear();
    for (const MapPoint& point : copy.getMapPoints()) {
        const uint32_t id = point.getUniqueId().get();
        const auto visit = data.lastVisit.find(id);
        if (visit == data.lastVisit.end()) {
            unvisitedMapPoints.push_back(id);
            continue;
        }
        // Age of the visit in keyframes added to the map: a clock of 15 and a visit at 10 give 5.
        const int32_t urgency = clock - visit->second;
        if (urgency < minUrgency) continue;
        urgencyQueue.push_back(Urgency(id, urgency));
        std::push_heap(urgencyQueue.begin(), urgencyQueue.end(), byUrgency);
    }
}

// Empties both lists filled by calculateUrgencies(), one point at a time. Nothing is put back, so
// a point is visited at most once per run and the loop ends.
void MapPointObservationFinder::executeProcessing() {
    const Map& copy = *mapCopy;
    // The count of keyframes ever added serves as the clock, so points age only as the map gains
    // keyframes, not with time or runs.
    const int32_t clock = int32_t(copy.getKeyframeSetStats().numAdded);
    newLinks.clear();
    visitOrder.clear();
    MapData& data = getMapData(readOutMapId);
    calculateUrgencies(copy, data, clock, settings->minUrgency);
    for (;;) {
        uint32_t id = 0;
        if (unvisitedMapPoints.size() > 0) {
            // Taken from the back, so the last unvisited point of the copy comes first. The heap
            // is not touched until this list is empty.
            id = unvisitedMapPoints[unvisitedMapPoints.size() - 1];
            unvisitedMapPoints.pop_back();
        } else if (urgencyQueue.size() > 0) {
            std::pop_heap(urgencyQueue.begin(), urgencyQueue.end(), byUrgency);
            id = urgencyQueue[urgencyQueue.size() - 1].first;
            urgencyQueue.pop_back();
        } else {
            break;
        }
        const MapPoint* point = copy.getMapPoint(MapPointId::UniqueId(id));
        if (!point) continue;
        // The visit counts whether or not the search finds anything; a point without hits also
        // waits for minUrgency.
        data.lastVisit[id] = clock;
        visitOrder.push_back(id);
        processMapPoint(&copy, point);
    }
}

// Leaves in candidateKeyframes the copy's keyframes without an observation of the point. Both
// containers are members reused from point to point, so they are cleared first.
void MapPointObservationFinder::selectKeyframesAndObservations(const Map& copy, const MapPoint& point) {
    observedKeyframes.clear();
    for (uint32_t i = 0; i < point.getNumObservations(); ++i)
        observedKeyframes.insert(point.getObservations()[i].keyframeId.get());
    candidateKeyframes.clear();
    const Map::KeyframeVector& keyframes = copy.getKeyframes();
    if (keyframes.size() == 0 || observedKeyframes.size() == keyframes.size()) return;
    for (const Keyframe& keyframe : keyframes) {
        const uint16_t uid = keyframe.getUniqueId().get();
        if (observedKeyframes.find(uid) == observedKeyframes.end()) candidateKeyframes.push_back(uid);
    }
}

MapPointFinder::STATUS MapPointObservationFinder::locateMapPoint(const Keyframe& keyframe, const Camera& camera,
                                                                 const MapPoint& point, const Map& copy, int radius,
                                                                 MapPointFinder::METHOD method, Vec2F& out) {
    float score = 0.0f;
    const ObservationId::UniqueId none = ObservationId::INVALID_UNIQUEID;
    return mapPointFinder.locatePointTracker(keyframe.pose, camera, (*keyframe.cameraImage)[0], 0, point, copy, &none,
                                             radius, out, nullptr, score, method);
}

// Searches one point in each candidate keyframe and returns the number of links made. Links made
// for earlier candidates take part in the stereo test of later ones, and may be invalidated by it
// after they were counted.
uint32_t MapPointObservationFinder::processMapPoint(const Map* copy, const MapPoint* point) {
    selectKeyframesAndObservations(*copy, *point);
    const int radius = searchRadius();
    const MapPointFinder::METHOD method = MapPointFinder::METHOD(config->MapPointFinder.patchWarpingMethodCode);
    // Partners are compared only with stereo on and the epipolar constraint setting off; otherwise
    // a located point is linked at once.
    const bool stereoTest = config->Mapper.Stereo.enabled && !settings->epipolarConstraintEnabled;
    const float threshold = config->Mapper.Stereo.epipolarPixDistanceThreshold;
    const uint32_t pointId = point->getUniqueId().get();
    uint32_t made = 0;
    for (uint32_t c = 0; c < candidateKeyframes.size(); ++c) {
        const uint16_t k = candidateKeyframes[c];
        const Keyframe* keyframe = copy->getKeyframe(KeyframeId::UniqueId(k));
        if (!keyframe || !hasImage(*keyframe)) continue;
        Vec2F pixel;
        if (locateMapPoint(*keyframe, keyframe->getIntrinsicCamera(), *point, *copy, radius, method, pixel) !=
            ObservedMapPoint::STATUS_FOUND)
            continue;
        const Map::StereoUniqueIdVector partners = copy->getStereoPairKeyframeIds(KeyframeId::UniqueId(k));
        if (!stereoTest || partners.size() == 0) {
            newLinks.push_back(NewLink{pointId, k, pixel, true});
            ++made;
            continue;
        }
        bool ok = true;
        const MapPoint::Observation* rememberedObservations[MAX_REMEMBERED];
        uint32_t rememberedLinks[MAX_REMEMBERED];
        uint32_t numObservations = 0;
        uint32_t numLinks = 0;
        // Both directions must pass, each measured in the other keyframe's image. The negated
        // comparisons are what let a NaN through; writing them as "d <= threshold" would reject
        // it.
        const auto agrees = [&](const Keyframe& partner, const Vec2F& partnerPixel) {
            const float d1 = computeEpipolarDistance(*keyframe, partner, pixel, partnerPixel);
            const float d2 = computeEpipolarDistance(partner, *keyframe, partnerPixel, pixel);
            // A distance that is not a number passes.
            return !(d1 > threshold) && !(d2 > threshold);
        };
        for (const KeyframeId::UniqueId& partnerId : partners) {
            if (partnerId.get() == k) continue;
            const Keyframe* partner = copy->getKeyframe(partnerId);
            if (!partner) continue;
            // The partner may already observe the point in the copied map.
            for (uint32_t i = 0; i < point->getNumObservations(); ++i) {
                const MapPoint::Observation& o = point->getObservations()[i];
                if (!(o.keyframeId == partnerId)) continue;
                if (numObservations < MAX_REMEMBERED) rememberedObservations[numObservations++] = &o;
                if (!agrees(*partner, o.posPix)) ok = false;
                break;
            }
            // The partner may also have been linked earlier in this run, which the copy does not
            // show. Indices are kept so that the entry can be invalidated in place.
            for (uint32_t i = 0; i < newLinks.size(); ++i) {
                const NewLink& link = newLinks[i];
                if (link.mapPointId != pointId || link.keyframeId != partnerId.get()) continue;
                if (numLinks < MAX_REMEMBERED) rememberedLinks[numLinks++] = i;
                if (!agrees(*partner, link.pixel)) ok = false;
                break;
            }
        }
        if (ok) {
            newLinks.push_back(NewLink{pointId, k, pixel, true});
            ++made;
            continue;
        }
        // On a disagreement neither side is kept: the new hit is not linked, and the remembered
        // observations and links of the partners are given up, including those that agreed.
        for (uint32_t i = 0; i < numObservations; ++i)
            observationsToReject.push_back(RejectedObservation{pointId, *rememberedObservations[i]});
        for (uint32_t i = 0; i < numLinks; ++i) newLinks[rememberedLinks[i]].valid = false;
    }
    return made;
}

float MapPointObservationFinder::computeEpipolarDistance(const Keyframe& a, const Keyframe& b, const Vec2F& pointInA,
                                                         const Vec2F& pointInB) const {
    // a's camera frame through the world into b's.
    const AR::Math::Matrix33F R = b.pose.rotation() * a.inversePose.rotation();
    // A point x of a's camera frame is Ra x + ta in the world and Rb (Ra x + ta) + tb in b's
    // frame, hence Rb Ra as rotation and Rb ta + tb as translation.
    const Vec3F t = b.pose.rotation() * a.inversePose.translation() + b.pose.translation();
    return epipolarDistance(a.getIntrinsicCamera(), b.getIntrinsicCamera(), R, t, pointInA, pointInB,
                            config->Mapper.Stereo.epipolarTestMinDepth,
                            config->Mapper.Stereo.epipolarTestInfinityDepth);
}

// Works on the live map, which may differ from the copy: the point may have become an outlier or
// gained an observation in this keyframe since read-out. Both cases leave the map unchanged.
void MapPointObservationFinder::addObservation(SourceMapPoint* point, SourceKeyframe* keyframe, const Vec2F& pixel) {
    if (!point->isInlier()) {
        AR_LOG_INFO(
            "MapPointObservationFinder::addObservation(): Not adding observation to mapPt %d since it is an "
            "outlier",
            int(point->getId().uniqueId.get()));
        return;
    }
    if (point->getObservationForKeyframe(keyframe->getId())) return;
    const Camera* camera = keyframe->getIntrinsicCamera();
    if (!camera) return;
    const ObservationId id = point->addObservation(keyframe, pixel, pixelToImagePlane(*camera, pixel), 0.0f);
    // The observation is entered on both sides. The keyframe's entry carries the id returned by
    // the point, so the point has to come first.
    keyframe->addObservation(SourceKeyframe::Observation(point->getId(), id, true));
}

// Looks both ids up in the live map; a link whose point or keyframe has gone is dropped silently.
void MapPointObservationFinder::addObservation(SourceMap* sourceMap, const MapPointId& pointId,
                                               const KeyframeId& keyframeId, const Vec2F& pixel) {
    SourceMapPoint* point = sourceMap->getMapPointSet().getMapPoint(pointId);
    SourceKeyframe* keyframe = sourceMap->getKeyframeSet().getKeyframe(keyframeId);
    if (point && keyframe) addObservation(point, keyframe, pixel);
}

void MapPointObservationFinder::executeWriteBack(SourceMap* sourceMap) {
    SourceKeyframeSet& keyframes = sourceMap->getKeyframeSet();
    // Rejections carry ids of the copy, so the keyframe is looked up again and skipped if it no
    // longer exists.
    for (const RejectedObservation& rejected : observationsToReject) {
        const SourceKeyframe* keyframe = keyframes.getKeyframe(KeyframeId(rejected.observation.keyframeId));
        if (!keyframe) continue;
        sourceMap->makeObservationOutlier(MapPointId(MapPointId::UniqueId(rejected.mapPointId)),
                                          ObservationId(rejected.observation.observationId), keyframe->getId());
    }
    for (const NewLink& link : newLinks) {
        // Invalidated links stay in the list, as removing them would shift the indices held by
        // processMapPoint().
        if (!link.valid) continue;
        addObservation(sourceMap, MapPointId(MapPointId::UniqueId(link.mapPointId)),
                       KeyframeId(KeyframeId::UniqueId(link.keyframeId)), link.pixel);
    }
    if (newLinks.size() > 0) {
        AR_LOG_INFO("MapPointObservationFinder::executeWriteBack(): Added %zu observations", size_t(newLinks.size()));
        sourceMap->incMapRev("MapPointObservationFinder", false);
    }
    event.mappointObservFinder_numObservationAdded = int32_t(newLinks.size());
    if (sliceListener) sliceListener->listen(mapCopier->getSlice());
}

}  // namespace Mapper
}  // namespace SLAM
