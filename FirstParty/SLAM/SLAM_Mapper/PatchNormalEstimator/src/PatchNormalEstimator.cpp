/*
 * Drives one estimation run in three steps that must follow each other: the read-out copies
 * cameras and candidates out of the map, processing scores the candidates without touching the
 * map, and the write-back stores the results. The steps share the per-map data in the registry,
 * which each of them looks up again by map id, and the id noted at read-out, which ties the later
 * steps to the same map. Progress between runs rests on the id of the last reference keyframe,
 * which the priority estimate compares with the newest keyframe to see whether there is work.
 */
#include "SLAM/Mapper/PatchNormalEstimator/PatchNormalEstimator.h"

#include "SLAM/Mapper/PatchNormalEstimator/PatchNormalHypotheses.h"

#include "SLAM/map/SourceMapPoint.h"

#include "MapIdText.h"
#include "MapDataByName.h"

#include "AR/Common/Logger.h"

#include <cstddef>

namespace SLAM {
namespace Mapper {

SLAM_MAPPER_DEFINE_TYPE(PatchNormalEstimator, AsynchronousMapperTask)

namespace {

// The evidence needed, as averages per evaluation: below 0.5 a hypothesis
// drops out, a winner needs more than 0.8 and a lead of more than 0.01; a
// winner counts as confident after at least 3 evaluations at the earliest.
constexpr float KILL_LEVEL = 0.5f;
// The levels are multiplied by the number of evaluations before use: after 3 evaluations a summed
// score must exceed 2.4 and lead by more than 0.03.
constexpr float MARGIN_LEVEL = 0.01f;
constexpr float BEST_LEVEL = 0.8f;
constexpr uint32_t MIN_EVALUATIONS = 2;

}  // namespace

// Keeps a pointer into the configuration, which must therefore outlive the estimator; a change of
// the enabled flag is seen at the next query.
PatchNormalEstimator::PatchNormalEstimator(Config_Vesko& configuration)
    : settings(&configuration.Mapper.AsynchronousMapperTaskManager.PatchNormalEstimator),
      tester(new PatchNormalTester()) {
    // The normals must be in the table before the first hypothesis is scored.
    PatchNormalHypotheses::initHypothesisMatrix();
}

PatchNormalEstimator::~PatchNormalEstimator() {
    // The registry holds plain pointers but owns the data behind them.
    for (Entry& entry : registry) delete entry.second;
}

bool PatchNormalEstimator::isEnabled() { return settings->enabled; }

// The position is that of the map's entry or, if there is none, the place where a new one goes in.
// A pointer from an earlier call dangles once the data has been replaced for a new generation, so
// callers fetch it afresh in each step.
PatchNormalEstimatorData* PatchNormalEstimator::getPatchNormalEstimatorData(const MapId& mapId) {
    bool found = false;
    const uint32_t lo = mapRecordPosition(registry, mapId, found);
    if (found) {
        // A reference to the registry's own pointer, so that the replacement below is stored there
        // and not in a local copy.
        PatchNormalEstimatorData*& data = registry[lo].second;
        if (data->getMapGeneration() != mapId.generation) {
            delete data;
            data = new PatchNormalEstimatorData(mapId.generation);
        }
        return data;
    }
    registry.insert(registry.begin() + lo, Entry(mapId.id, new PatchNormalEstimatorData(mapId.generation)));
    return registry[lo].second;
}

// Each call that finds work raises the wait counter, so a waiting task becomes more urgent: 0.8 at
// a count of 0, 1.0 at a count of 4.
float PatchNormalEstimator::estimatePriority(const MapSummary& summary) {
    mapSummary = summary;
    const PatchNormalEstimatorData* data = getPatchNormalEstimatorData(summary.mapId);
    // The same limit as in the read-out, which does nothing with fewer than 3 keyframes.
    if (summary.numKeyframes <= 2) return 0.0f;
    const uint16_t last = data->lastReferenceKeyframeId;
    // No keyframe is newer than the last reference: with 12 as the last, a latest id of 12 gives
    // no work and 13 does. The invalid id stands for no reference so far and must not be compared
    // as a number.
    if (last != KeyframeId::INVALID_UNIQUEID.get() && summary.latestKeyframe.uniqueId.get() <= last) return 0.0f;
    const float priority = 0.8f + 0.05f * static_cast<float>(stats.waitCounter);
    ++stats.waitCounter;
    return priority;
}

// Searches all keyframes for the smallest id above the last one, since ids may have gaps and slots
// need not be in id order: after 4, the ids 2, 9 and 6 give 6.
const SourceKeyframe* PatchNormalEstimator::selectReferenceKeyframe(PatchNormalEstimatorData& data,
                                                                    const SourceMap& map) {
    const SourceKeyframeVectorWithUniqueId& keyframes = map.getKeyframeSet().getKeyframes();
    if (keyframes.size() == 0) return nullptr;
    const SourceKeyframe* chosen = nullptr;
    if (data.lastReferenceKeyframeId == KeyframeId::INVALID_UNIQUEID.get()) {
        chosen = keyframes.begin()->get();
    } else {
        for (const SourceKeyframe::Ptr& keyframe : keyframes) {
            const uint16_t uid = keyframe->getId().uniqueId.get();
            if (uid > data.lastReferenceKeyframeId && (!chosen || uid < chosen->getId().uniqueId.get())) {
                chosen = keyframe.get();
            }
        }
    }
    if (!chosen) return nullptr;
    // Moves on even if the keyframe then yields no candidates, so that the next run does not pick
    // it again.
    data.lastReferenceKeyframeId = chosen->getId().uniqueId.get();
    return map.getKeyframeSet().getKeyframe(chosen->getId());
}

void PatchNormalEstimator::executeReadOut(SourceMap* map) {
    PatchNormalEstimatorData* data = getPatchNormalEstimatorData(map->getMapId());
    cameras = map->getCameras();
    // The view points into the copied vector and must be rebuilt after each copy, as the
    // assignment may move the elements. An empty vector has no first element to point to.
    cameraView = PatchNormalTester::CameraList(cameras.size() > 0 ? &cameras[0] : nullptr, cameras.size());
    if (map->getKeyframeSet().size() < 3) return;
    // Done here because this step has the map at hand, and before any record is looked up for the
    // new candidates.
    data->releaseRecordsOfRemovedPoints(map->getMapPointSet());
    data->candidates.clear();
    const SourceKeyframe* reference = selectReferenceKeyframe(*data, *map);
    if (!reference) {
        AR_LOG_VERBOSE("PatchNormalEstimator::executeReadOut(): Selecting keyframe %d as reference with %zu candidates "
                       "from %zu map points",
                       -1, static_cast<size_t>(0), static_cast<size_t>(map->getMapPointSet().size()));
        return;
    }
    data->selectMapPoints(*reference, map->getKeyframeSet().getKeyframes(), map->getMapPointSet().getMapPoints(),
                          COS_MIN_ANGLE, COS_MAX_ANGLE);
    // Set only when there is something to score; the two later steps refuse to run on an invalid
    // id.
    if (data->candidates.size() > 0) readOutMapId = map->getMapId();
    AR_LOG_VERBOSE("PatchNormalEstimator::executeReadOut(): Selecting keyframe %d as reference with %zu candidates "
                   "from %zu map points",
                   static_cast<int>(reference->getId().uniqueId.get()), static_cast<size_t>(data->candidates.size()),
                   static_cast<size_t>(map->getMapPointSet().size()));
}

void PatchNormalEstimator::executeProcessing() {
    if (!readOutMapId.isValid()) {
        AR_LOG_ERROR("PatchNormalEstimator::executeProcessing(): currentMapId is invalid");
        return;
    }
    PatchNormalEstimatorData* data = getPatchNormalEstimatorData(readOutMapId);
    for (PatchNormalTester::MapPointData& candidate : data->candidates) {
        // Candidates not reached keep the null status from the selection, so the write-back passes
        // over them and their gathered scores stay as they were.
        if (exitFlag) {
            AR_LOG_INFO("PatchNormalEstimator::executeProcessing(): Leaving early due to shallExitASAP()");
            return;
        }
        data->processMapPoint(candidate, cameraView, *tester, KILL_LEVEL, MARGIN_LEVEL, BEST_LEVEL, MIN_EVALUATIONS);
    }
}

void PatchNormalEstimator::executeWriteBack(SourceMap* map) {
    if (!readOutMapId.isValid()) {
        AR_LOG_ERROR("PatchNormalEstimator::executeWriteBack(): currentMapId is invalid");
        return;
    }
    // A map cleared since the read-out reuses the candidates' point ids.
    if (!(readOutMapId == map->getMapId())) {
        AR_LOG_ERROR("PatchNormalEstimator::executeWriteBack(): MapId does not match ('%s' vs '%s')",
                     mapIdText(readOutMapId), mapIdText(map->getMapId()));
        return;
    }
    PatchNormalEstimatorData* data = getPatchNormalEstimatorData(readOutMapId);
    SourceMapPointSet& points = map->getMapPointSet();
    size_t updated = 0;
    for (const PatchNormalTester::MapPointData& candidate : data->candidates) {
        // Undecided or not processed: the point keeps the normal and status it has.
        if (candidate.status == SourceMapPoint::NULL_ESTIMATE) continue;
        // Looked up by id, as the point may have been removed while processing ran.
        SourceMapPoint* point = points.getMapPoint(candidate.mapPointId);
        if (!point) {
            AR_LOG_WARNING("PatchNormalEstimator::executeWriteBack(): MapPoint with id %d is not in the map anymore",
                           static_cast<int>(candidate.mapPointId.uniqueId.get()));
            continue;
        }
        // Towards the cameras that see the point.
        const bool away = AR::Math::dot(candidate.normal, point->getOrientationHistogram().getAverage()) < 0.0f;
        // The hypotheses cover one hemisphere, so the winner's sign carries no meaning until here.
        // A given-up point arrives with a zero normal, which is stored with its status.
        point->setPatchNormal(away ? -candidate.normal : candidate.normal);
        point->setNormalStatus(candidate.status);
        ++updated;
    }
    if (data->candidates.size() > 0) map->incMapRev("PatchNormalEstimatorData", false);
    AR_LOG_INFO("PatchNormalEstimator::executeWriteBack(): Updated %zu map points out of %zu candidates. Map has %zu map "
                "points",
                updated, static_cast<size_t>(data->candidates.size()), static_cast<size_t>(points.size()));
    event.patchNormal_numMappointsProcessed = static_cast<int32_t>(data->candidates.size());
    event.patchNormal_numMapPointsUpdated = static_cast<int32_t>(updated);
}

}  // namespace Mapper
}  // namespace SLAM
