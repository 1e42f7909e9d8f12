/*
 * Runs one removal cycle on a source map: cut a slice, select candidate keyframes, score them
 * through their map points, remove at most one keyframe group. The candidate list, the
 * per-keyframe counts and the map-point bit field are members that one phase fills and a later one
 * reads, so selection must precede scoring and scoring must precede picking. Being over the
 * keyframe budget changes the slice, the candidate score and the fallback, which takes the oldest
 * keyframe when no candidate is left. The task owns the per-point records, which outlive a run and
 * are deleted with their point, their map or the task.
 */
#include "SLAM/Mapper/KeyframeRemoverSyncTask/KeyframeRemoverSyncTask.h"

#include "SLAM/Mapper/Tasks/PointRecords.h"
#include "SLAM/map/SourceKeyframe.h"
#include "SLAM/map/SourceKeyframeSet.h"
#include "SLAM/map/SourceMapPoint.h"
#include "SLAM/map/SourceMapPointSet.h"

#include "AR/CV/Image/Blur.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Time.h"

#include <cstdio>

namespace SLAM {
namespace Mapper {

using KeyframeRemoverSyncTaskHelpers::KeyframeData;
using KeyframeRemoverSyncTaskHelpers::MapPointData;

namespace {

double secondsSinceStartup() { return AR::Common::Time::getTime() - AR::Common::Time::getStartupTime(); }

// The largest map-point unique id the set has held; 0 before any.
uint32_t largestMapPointId(const SourceMap& map) {
    const MapPointId::UniqueId largest = map.getMapPointSet().getMapPoints().getMaxUniqueId();
    return largest == MapPointId::INVALID_UNIQUEID ? 0u : largest.get();
}

// The highest keyframe unique id the set has held, -1 before any.
int highestKeyframeId(const SourceMap& map) {
    // Signed, so that -1 can stand for no keyframe; the selections compare it with id plus
    // excluded count, which is then larger and rejects the id.
    const KeyframeId::UniqueId highest = map.getKeyframeSet().getKeyframes().getMaxUniqueId();
    return highest == KeyframeId::INVALID_UNIQUEID ? -1 : static_cast<int>(highest.get());
}

}  // namespace

// The configuration is held by pointer and read at each use, so it must outlive the task, and a
// changed setting applies from its next read.
KeyframeRemoverSyncTask::KeyframeRemoverSyncTask(Config_Vesko& configuration)
    : config(&configuration),
      slice(new SourceMapSlice()),
      sliceMaker(new SourceMapSliceMaker()),
      lastDuration(0.0f) {}

KeyframeRemoverSyncTask::~KeyframeRemoverSyncTask() { deleteMapPointData(); }

bool KeyframeRemoverSyncTask::isEnabled() { return settings().enabled; }

void KeyframeRemoverSyncTask::deleteMapPointData() {
    for (MapPointDataMap::value_type& entry : mapPointData) delete entry.second;
    mapPointData.clear();
}

void KeyframeRemoverSyncTask::deleteRecord(uint32_t mapPointUniqueId) {
    const MapPointDataMap::iterator found = mapPointData.find(mapPointUniqueId);
    if (found == mapPointData.end()) return;
    delete found->second;
    mapPointData.erase(found);
}

void KeyframeRemoverSyncTask::dropRecordsOfRemovedPoints(const SourceMap& map) {
    // The qualified name reaches the shared function; unqualified, the call would find this member
    // of the same name. The table holds raw pointers, so the callback has to free the record.
    SLAM::Mapper::dropRecordsOfRemovedPoints(mapPointData, map.getMapPointSet(), [](auto* record) { delete record; });
}

void KeyframeRemoverSyncTask::adoptMap(const SourceMap* sourceMap) {
    const MapId& id = sourceMap->getMapId();
    if (id == recordsMapId) return;
    // Point ids restart with a cleared or another map: old records would
    // stand for unrelated points.
    deleteMapPointData();
    recordsMapId = id;
}

void KeyframeRemoverSyncTask::execute(SourceMap* sourceMap) {
    overallTiming.beginSection(true);
    // Counts would add up over runs, so they start afresh here. Clearing comes before the null
    // check, so that a null map leaves no candidates of the previous run behind; the point records
    // stay.
    keyframeData.clear();
    removableKeyframes.clear();
    if (!sourceMap) return;
    SourceMap* const map = sourceMap;

    const uint32_t numKeyframes = map->getKeyframeSet().size();
    const bool mustRemove = numKeyframes > settings().maxKeyframes;
    if (mustRemove) {
        AR_LOG_INFO("KeyframeRemoverSyncTask::execute(): num keyframes %zu >= max ", static_cast<size_t>(numKeyframes));
        AR_LOG_INFO("KeyframeRemoverSyncTask::execute mustRemove");
    }

    stepTiming.beginSection(true);
    if (mustRemove) {
        sliceMaker->makeFromFirstKeyframeNeighbours(map, 0, settings().maxKeyframesInSlice,
                                                    settings().minSharedObservations, settings().minObservationsRatio,
                                                    false, *slice);
    } else {
        sliceMaker->makeFromLastKeyframeNeighbours(map, 0, settings().maxKeyframesInSlice,
                                                   settings().minSharedObservations, settings().minObservationsRatio,
                                                   false, *slice);
    }
    AR_LOG_INFO("KeyframeRemoverSyncTask::execute(): Selected slice with %zu map points and %zu keyframes from map "
                "with %zu map points and %zu keyframes",
                static_cast<size_t>(slice->getMapPointIds().size()), static_cast<size_t>(slice->getKeyframeIds().size()),
                static_cast<size_t>(map->getMapPointSet().size()), static_cast<size_t>(numKeyframes));
    const float sliceMs = stepTiming.getDurationMilliseconds(true);

    stepTiming.beginSection(true);
    // A small map within budget takes the unfiltered selection. Nothing is removed from it further
    // down, but scoring it already fills the point records for later runs.
    if (mustRemove || numKeyframes >= settings().minimumMapSize) {
        selectRemovableKeyframes();
    } else {
        selectAllKeyframes();
    }
    const float selectionMs = stepTiming.getDurationMilliseconds(true);

    float scoringMs = 0.0f;
    bool removed = false;
    if (mustRemove && (slice->getKeyframeIds().empty() || removableKeyframes.empty())) {
        stepTiming.beginSection(true);
        removed = removeOldestKeyframe();
    } else {
        event.countingKPIs.kfRemover_numFramesProcessed = static_cast<int32_t>(removableKeyframes.size());
        stepTiming.beginSection(true);
        if (mustRemove) {
            AR_ASSERT(removableKeyframes.size() > 0);
            AR_LOG_INFO("KeyframeRemoverSyncTask::execute(): removableKeyframes %zu ",
                        static_cast<size_t>(removableKeyframes.size()));
            computeScores();
        } else if (!removableKeyframes.empty()) {
            computeScores();
        }
        scoringMs = stepTiming.getDurationMilliseconds(true);
        stepTiming.beginSection(true);
        if (!removableKeyframes.empty() && numKeyframes >= settings().minimumMapSize) {
            removed = pickAndRemoveKeyframe(mustRemove);
        }
    }

    // The listener gets the slice after the removal, so keyframes it names may have left the map.
    // The reset has to wait until here, as the removal takes its map from the slice.
    if (sliceListener) sliceListener->listen(*slice);
    slice->reset(nullptr);
    const float removalMs = stepTiming.getDurationMilliseconds(true);
    if (removed) map->incStructureChangeCounter();
    lastDuration = overallTiming.getDuration(true);
    AR_LOG_INFO("KeyframeRemoverSyncTask [%.3f] DONE time overall: %.2fms (%.2f + %.2f + %.2f + %.2f) - did %sremove a "
                "keyframe",
                secondsSinceStartup(), static_cast<double>(lastDuration * 1000.0f), static_cast<double>(sliceMs),
                static_cast<double>(selectionMs), static_cast<double>(scoringMs), static_cast<double>(removalMs),
                removed ? "" : "NOT ");
}

// Walks the slice's keyframes in their order and takes the first ones that pass the filters, up to
// the cap. A keyframe passes when few of its inlier points depend on it: points with few inlier
// observations are counted in two grades, each with its own limit.
void KeyframeRemoverSyncTask::selectRemovableKeyframes() {
    const SourceMap* sliceMap = slice->getMap();
    if (sliceMap) {
        const SourceKeyframeSet& keyframes = sliceMap->getKeyframeSet();
        const SourceMapPointSet& points = sliceMap->getMapPointSet();
        const int highest = highestKeyframeId(*sliceMap);
        // Integer division: 30 keyframes per slice allow 7 candidates. Below 4 the cap is 0, yet
        // one candidate gets through, since the size is tested after the push.
        const uint32_t cap = settings().maxKeyframesInSlice / 4u;
        const int excluded = static_cast<int>(settings().numLatestKeyframesExcluded);
        for (const KeyframeId& id : slice->getKeyframeIds()) {
            if (id.uniqueId.get() == 0) continue;
            const SourceKeyframe* keyframe = keyframes.getKeyframe(id);
            // The other cameras of a group are passed over; they go with the primary one, because
            // removal takes the whole group.
            if (!keyframe || !keyframe->isPrimaryCamera()) continue;
            // With highest id 50 and 5 excluded, id 45 may go (45 + 5 = 50) and ids 46 to 50 are
            // skipped.
            if (static_cast<int>(id.uniqueId.get()) + excluded > highest) continue;
            uint32_t critical = 0;
            uint32_t important = 0;
            bool keep = true;
            for (const SourceKeyframe::Observation& observation : keyframe->getObservations()) {
                const SourceMapPoint* point = points.getMapPoint(observation.mapPointId);
                if (!point || !point->isInlier()) continue;
                const uint32_t n = point->getNumInlierObservations();
                // With limits of 2 and 4, a point with 2 inlier observations is critical, one with
                // 3 is important and one with 5 counts for neither.
                if (n <= settings().maxObsForCriticalMapPt) {
                    ++critical;
                } else if (n <= settings().maxObsForImportantMapPt) {
                    ++important;
                }
                // A count equal to its limit still passes; the first one beyond it settles the
                // matter and ends the loop.
                if (critical > settings().maxCriticalMapPts || important > settings().maxImportantMapPts) {
                    keep = false;
                    break;
                }
            }
            if (!keep) continue;
            removableKeyframes.push_back(keyframe->getId());
            if (removableKeyframes.size() >= cap) break;
        }
    }
    fillMapPointBitfield(slice->getMap());
    AR_LOG_INFO("KeyframeRemoverSyncTask::selectRemovableKeyframes(): Selected %d keyframes to consider",
                static_cast<int>(removableKeyframes.size()));
}

// Applies no cap, camera check or point filter, but still leaves out id 0 and the latest ids.
void KeyframeRemoverSyncTask::selectAllKeyframes() {
    const SourceMap* sliceMap = slice->getMap();
    if (sliceMap) {
        const SourceKeyframeSet& keyframes = sliceMap->getKeyframeSet();
        const int highest = highestKeyframeId(*sliceMap);
        const int excluded = static_cast<int>(settings().numLatestKeyframesExcluded);
        for (const KeyframeId& id : slice->getKeyframeIds()) {
            if (id.uniqueId.get() == 0) continue;
            const SourceKeyframe* keyframe = keyframes.getKeyframe(id);
            if (!keyframe) continue;
            if (static_cast<int>(id.uniqueId.get()) + excluded > highest) continue;
            removableKeyframes.push_back(keyframe->getId());
        }
    }
    fillMapPointBitfield(slice->getMap());
}

// Appends without clearing, so the caller has to start with an empty list. Id 0 and the latest
// keyframes are included, unlike in the slice selections.
void KeyframeRemoverSyncTask::selectAllKeyframesFromSourceMap(const SourceMap* sourceMap) {
    for (const SourceKeyframe::Ptr& keyframe : sourceMap->getKeyframeSet().getKeyframes()) {
        removableKeyframes.push_back(keyframe->getId());
    }
    fillMapPointBitfield(sourceMap);
}

// Marks the inlier points that the current candidates observe. Scoring looks at no others, so this
// runs after the candidate list is complete.
void KeyframeRemoverSyncTask::fillMapPointBitfield(const SourceMap* sourceMap) {
    if (!sourceMap) return;
    const uint32_t largest = largestMapPointId(*sourceMap);
    // Keeps at least largest + 2 bits, so the largest id is a valid index. With largest id 99, a
    // field of 100 bits is remade with 101, while one of 101 bits just has its bits cleared.
    if (mapPointBitfield.size() <= largest + 1u) {
        mapPointBitfield.reset(largest + 2u);
    } else {
        mapPointBitfield.reset(mapPointBitfield.size());
    }
    const SourceKeyframeSet& keyframes = sourceMap->getKeyframeSet();
    const SourceMapPointSet& points = sourceMap->getMapPointSet();
    for (const KeyframeId& id : removableKeyframes) {
        const SourceKeyframe* keyframe = keyframes.getKeyframe(id);
        if (!keyframe) continue;
        for (const SourceKeyframe::Observation& observation : keyframe->getObservations()) {
            const SourceMapPoint* point = points.getMapPoint(observation.mapPointId);
            if (point && point->isInlier()) mapPointBitfield.set(point->getId().uniqueId.get(), true);
        }
    }
}

// Picks the candidate with the lowest score; a tie goes to the one listed first. It needs the
// counts of a scoring run on the same candidates.
bool KeyframeRemoverSyncTask::pickAndRemoveKeyframe(bool mustRemove) {
    const SourceMap* map = slice->getMap();
    if (removableKeyframes.empty() || !map) return false;
    const SourceKeyframeSet& keyframes = map->getKeyframeSet();
    float bestScore = 1e9f;
    uint16_t bestId = KeyframeId::INVALID_UNIQUEID.get();
    for (const KeyframeId& id : removableKeyframes) {
        const SourceKeyframe* keyframe = keyframes.getKeyframe(id);
        if (!keyframe) continue;
        // A candidate without counted observations gets an entry with zero counts here, and a
        // forced pick then scores it 0.
        const KeyframeData& data = keyframeData[id.uniqueId.get()];
        const int32_t low = data.getNumLowInfoObservns();
        const int32_t high = data.getNumHighInfoObservns();
        const float n = static_cast<float>(keyframe->getNumInlierObservations());
        float score;
        if (mustRemove) {
            // One high-information observation weighs as much as 1000 low ones. At weight 1, 300
            // low and 2 high give 2300, 900 low and 1 high give 1900, so the second keyframe goes
            // first.
            score = data.weight * (static_cast<float>(low) + 1000.0f * static_cast<float>(high));
        } else {
            // Both bounds are cut to whole numbers. With fractions 0.25 and 0.5 and n = 200, high
            // must be below 50 and low above 100. With n = 3 the first bound becomes 0, which no
            // count is below, so such a small keyframe is not picked.
            if (!(high < static_cast<int32_t>(settings().maxFractionHighImpObs * n) &&
                  low > static_cast<int32_t>(settings().minFractionLowImpObs * n))) {
                continue;
            }
            score = static_cast<float>(high);
        }
        if (settings().estimateBlur) {
            // A keyframe whose images were let go measures like an empty image.
            const SourceKeyframe::ImageStackPtr& stack = keyframe->getCameraImage();
            const float blur = stack && stack->size() > 0
                                   ? AR::CV::Blur::calculateBlurRMS((*stack)[0], AR::Math::Vec2I(-1, -1),
                                                                    AR::Math::Vec2I(-1, -1))
                                   : 0.0f;
            score *= blur;
        }
        if (score < bestScore) {
            bestScore = score;
            bestId = id.uniqueId.get();
        }
    }
    if (bestId == KeyframeId::INVALID_UNIQUEID.get()) return false;
    return removeKeyframe(bestId, mustRemove);
}

bool KeyframeRemoverSyncTask::removeKeyframe(uint16_t keyframeUniqueId, bool mustRemove) {
    SourceMap* map = slice->getMap();
    if (keyframeUniqueId == KeyframeId::INVALID_UNIQUEID.get() || !map) return false;
    AR_LOG_INFO("KeyframeRemoverSyncTask::pickAndRemoveKeyframe: Removing Keyframe with id %d, must remove %d",
                static_cast<int>(keyframeUniqueId), mustRemove ? 1 : 0);
    event.countingKPIs.kfRemover_frameUniqueId = keyframeUniqueId;
    if (logger) {
        char text[32];
        std::snprintf(text, sizeof(text), "Removing keyframe %d", static_cast<int>(keyframeUniqueId));
        logger->log(text);
    }
    const KeyframeId id(KeyframeId::UniqueId(keyframeUniqueId), KeyframeId::INVALID_SLOT);
    removedGroupPoints.clear();
    const SourceKeyframeSet& keyframes = map->getKeyframeSet();
    // The observed points are noted before the removal, since the group's keyframes can no longer
    // be looked up in the map afterwards.
    for (const KeyframeId& member : map->getStereoPairKeyframeIds(id)) {
        const SourceKeyframe* keyframe = keyframes.getKeyframe(member);
        if (!keyframe) continue;
        for (const SourceKeyframe::Observation& observation : keyframe->getObservations())
            removedGroupPoints.push_back(observation.mapPointId);
    }
    map->removeKeyframeGroup(id);
    // A point that the group alone observed is referred to by nothing now.
    for (const MapPointId& pointId : removedGroupPoints) {
        // Two cameras of a group can put the same point on the list twice; once removed it is no
        // longer found, and the second entry is skipped.
        const SourceMapPoint* point = map->getMapPointSet().getMapPoint(pointId);
        if (!point || point->getNumObservations() > 0) continue;
        // The id is copied first, because point must not be used after removeMapPoint.
        const uint32_t uid = point->getId().uniqueId.get();
        map->removeMapPoint(pointId);
        // Records of surviving points may still list the removed keyframe; the next scoring that
        // reaches them notices this and resets them.
        deleteRecord(uid);
    }
    map->updateTrajectoryRecord();
    return true;
}

// Searches the whole map, not the slice, and takes id order for age. The invalid id is the start
// value: if the map holds no keyframe but id 0, it is passed on and removeKeyframe returns false.
bool KeyframeRemoverSyncTask::removeOldestKeyframe() {
    const SourceMap* map = slice->getMap();
    if (!map) return false;
    uint16_t oldest = KeyframeId::INVALID_UNIQUEID.get();
    for (const SourceKeyframe::Ptr& keyframe : map->getKeyframeSet().getKeyframes()) {
        const uint16_t uid = keyframe->getId().uniqueId.get();
        if (uid != 0 && uid < oldest) oldest = uid;
    }
    return removeKeyframe(oldest, true);
}

}  // namespace Mapper
}  // namespace SLAM
