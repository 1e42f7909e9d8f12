// What the mapper thread learns of the source maps between two cycles: the
// change check that feeds map observers, and the keyframes the tracker uses now.
#include "SLAM/Mapper/MapManager/MapManager.h"

#include "SLAM/map/SourceMapSliceMaker.h"

#include "AR/Common/Logger.h"

namespace SLAM {
namespace Mapper {

namespace {

// Assigns into the place when it exists, so that the id's text reuses its buffer.
void setAt(AR::Common::Vector<MapId>& ids, uint32_t index, const MapId& id) {
    // Callers count the index up from 0, so it is never more than one place past the end. A larger
    // index would still be appended at the end, not stored at its own place.
    if (index < ids.size()) {
        ids[index] = id;
    } else {
        ids.push_back(id);
    }
}

}  // namespace

// Compares the records with the ids of the last run and reports the difference. sourceMapMetaMutex
// stays held from the first look to the last notification, so observers run under it, and slow
// ones hold up other users of the records, returnMap among them.
void MapManager::checkForMapChanges(MapObserverVector& observers) {
    sourceMapMetaMutex.lock("MapManager::checkForMapChanges");
    // A known id is taken by the first map carrying it (name and generation);
    // what no map takes was removed.
    knownMapIdTaken.resize(knownMapIds.size());
    // The flags are members that outlive the run, so those left by the last run have to be reset
    // before matching starts.
    for (uint32_t i = 0; i < knownMapIdTaken.size(); ++i) knownMapIdTaken[i] = 0;
    uint32_t numCurrent = 0;
    for (uint32_t r = 0; r < records.size(); ++r) {
        SourceMapMeta& record = *records[r];
        const MapId& id = record.sourceMap->getMapId();
        bool known = false;
        for (uint32_t i = 0; i < knownMapIds.size() && !known; ++i) {
            // An entry already taken is passed over, so each known id accounts for one map. If two
            // records carried an equal id and it was known once, the second would be reported as
            // added.
            if (knownMapIdTaken[i] || knownMapIds[i].id.getId().length() == 0 || !(knownMapIds[i] == id)) continue;
            knownMapIdTaken[i] = 1;
            known = true;
        }
        if (!known) {
            for (uint32_t o = 0; o < observers.size(); ++o) observers[o]->onMapAdded(record.sourceMap);
        }
        // The ids go to a second list because knownMapIds is still needed, for matching the
        // records that follow and for finding the removed ones.
        setAt(currentMapIds, numCurrent++, id);
        checkMapChanges(record, observers);
    }
    // Removals come after all the records. A map whose generation went from 1 to 2 is thus heard
    // as added with generation 2 first, and as removed with generation 1 at the very end.
    for (uint32_t i = 0; i < knownMapIds.size(); ++i) {
        if (knownMapIdTaken[i]) continue;
        for (uint32_t o = 0; o < observers.size(); ++o) observers[o]->onMapRemoved(knownMapIds[i]);
    }
    // The current ids become the base for the next run. With three known and two current ids, two
    // places are overwritten and the resize cuts off the third.
    for (uint32_t i = 0; i < numCurrent; ++i) setAt(knownMapIds, i, currentMapIds[i]);
    knownMapIds.resize(numCurrent);
    sourceMapMetaMutex.unlock();
}

// Holds the map against the revisions remembered in its record. An entry missing from the tables
// is new, one with another revision is updated, and one no longer met in the map is removed. The
// tables are brought up to date even when there are no observers. The lists handed to observers
// are members reused for the next map, so an observer must not rely on them after its call.
void MapManager::checkMapChanges(SourceMapMeta& record, MapObserverVector& observers) {
    SourceMap* map = record.sourceMap;
    typedef AR::Common::FlatMap<uint16_t, MapDataRevisions::RevisionHolder<SourceKeyframe::Revision> > KeyframeTable;
    typedef AR::Common::FlatMap<uint32_t, MapDataRevisions::RevisionHolder<SourceMapPoint::Revision> > PointTable;
    KeyframeTable& keyframeTable = record.mapDataRevisions.keyframeRevisions;
    PointTable& pointTable = record.mapDataRevisions.mapPointRevisions;
    bool changed = false;

    for (KeyframeTable::iterator it = keyframeTable.begin(); it != keyframeTable.end(); ++it) it->second.seen = 0;
    // Additions are found by the table's growth, which works only because erasing starts after the
    // comparison. With 3 entries, one new and one gone keyframe, the size is 4 at the comparison
    // and 3 again afterwards.
    const uint32_t keyframeEntriesBefore = keyframeTable.size();
    updatedKeyframes.clear();
    const SourceKeyframeVectorWithUniqueId& keyframes = map->getKeyframeSet().getKeyframes();
    for (SourceKeyframeVectorWithUniqueId::const_iterator it = keyframes.begin(); it != keyframes.end(); ++it) {
        const SourceKeyframe* keyframe = it->get();
        const uint16_t key = keyframe->getId().uniqueId.get();
        const SourceKeyframe::Revision revision = keyframe->getRevision();
        KeyframeTable::iterator entry = keyframeTable.find(key);
        if (entry == keyframeTable.end()) {
            // A new entry starts as seen, or the removal pass below would erase it at once. The
            // continue keeps it out of the updated list.
            keyframeTable.insert(std::make_pair(key, MapDataRevisions::RevisionHolder<SourceKeyframe::Revision>(revision, 1)));
            for (uint32_t o = 0; o < observers.size(); ++o) observers[o]->onKeyframeAdded(map, keyframe);
            continue;
        }
        entry->second.seen = 1;
        // Any difference counts, so a revision that went back is reported as well.
        if (entry->second.revision != revision) {
            entry->second.revision = revision;
            updatedKeyframes.push_back(keyframe);
        }
    }
    if (!updatedKeyframes.empty()) {
        for (uint32_t o = 0; o < observers.size(); ++o) observers[o]->onKeyframesUpdated(map, updatedKeyframes);
    }
    if (keyframeTable.size() > keyframeEntriesBefore || !updatedKeyframes.empty()) changed = true;
    for (KeyframeTable::iterator it = keyframeTable.begin(); it != keyframeTable.end();) {
        if (it->second.seen) {
            ++it;
            continue;
        }
        // The key is copied first because the erase invalidates the entry it is read from. The
        // loop goes on from the iterator that erase returns.
        const uint16_t key = it->first;
        it = keyframeTable.erase(it);
        for (uint32_t o = 0; o < observers.size(); ++o) observers[o]->onKeyframeRemoved(map, key);
        changed = true;
    }

    for (PointTable::iterator it = pointTable.begin(); it != pointTable.end(); ++it) it->second.seen = 0;
    // Points are gathered and reported in one call per kind, unlike added and removed keyframes,
    // which are reported one by one.
    addedMapPoints.clear();
    updatedMapPoints.clear();
    const SourceMapPointVectorWithUniqueId& points = map->getMapPointSet().getMapPoints();
    for (SourceMapPointVectorWithUniqueId::const_iterator it = points.begin(); it != points.end(); ++it) {
        const SourceMapPoint* point = it->get();
        const uint32_t key = point->getId().uniqueId.get();
        const SourceMapPoint::Revision revision = point->getRevision();
        PointTable::iterator entry = pointTable.find(key);
        if (entry == pointTable.end()) {
            pointTable.insert(std::make_pair(key, MapDataRevisions::RevisionHolder<SourceMapPoint::Revision>(revision, 1)));
            addedMapPoints.push_back(point);
            continue;
        }
        entry->second.seen = 1;
        if (entry->second.revision != revision) {
            entry->second.revision = revision;
            updatedMapPoints.push_back(point);
        }
    }
    if (!addedMapPoints.empty()) {
        for (uint32_t o = 0; o < observers.size(); ++o) observers[o]->onMapPointsAdded(map, addedMapPoints);
    }
    if (!updatedMapPoints.empty()) {
        for (uint32_t o = 0; o < observers.size(); ++o) observers[o]->onMapPointsUpdated(map, updatedMapPoints);
    }
    if (!addedMapPoints.empty() || !updatedMapPoints.empty()) changed = true;
    removedMapPointIds.clear();
    for (PointTable::iterator it = pointTable.begin(); it != pointTable.end();) {
        if (it->second.seen) {
            ++it;
            continue;
        }
        // The points are no longer in the map, so observers get bare unique ids instead of
        // pointers.
        removedMapPointIds.push_back(it->first);
        it = pointTable.erase(it);
    }
    if (!removedMapPointIds.empty()) {
        for (uint32_t o = 0; o < observers.size(); ++o) observers[o]->onMapPointsRemoved(map, removedMapPointIds);
        changed = true;
    }
    // Comes last and once per map, after the detailed notifications. A new map without keyframes
    // and points is reported as added but not as changed.
    if (changed) {
        for (uint32_t o = 0; o < observers.size(); ++o) observers[o]->onMapChanged(map);
    }
}

void MapManager::getMostActiveKeyframes(const MapId& id, SourceMapSlice& slice) {
    const char* const caller = "MapManager::getMostActiveKeyframe for incrementally release:";
    const SourceMapMetaPtr record = lockedFind(id, caller);
    // The mapper asks only for maps it has; any other leaves the slice alone.
    if (!record) return;
    record->mapPointSightingsMutex.lock(caller);
    // The list is copied so that the slice can be made without the mutex, while a returning client
    // replaces the record's list.
    const MapPointIdVector tracked = record->recentlyTrackedMapPoints;
    record->mapPointSightingsMutex.unlock();
    // The most-active-keyframe count has no key; it lives beside the ICP
    // feature extractor's settings.
    const int count = config.Mapper.ICPFeatureExtractor.extraCount;
    // A negative count becomes 0. Converted directly, -1 would turn into 4294967295 keyframes.
    const unsigned int n = count > 0 ? static_cast<unsigned int>(count) : 0u;
    SourceMapSliceMaker sliceMaker;
    // Without tracked points every keyframe would be voted for with no vote:
    // the newest keyframe's neighbourhood stands in for them.
    if (!tracked.empty()) {
        sliceMaker.makeFromPoints(record->sourceMap, tracked, n, config.MapCopier.minObservationsRatio, slice, false);
    }
    // The fallback also serves tracked points that led to no keyframe, for example because they
    // have left the map since.
    if (tracked.empty() || slice.getKeyframeIds().empty()) {
        sliceMaker.makeFromLastKeyframeNeighbours(record->sourceMap, 0, n, config.MapCopier.minSharedObservations,
                                                  config.MapCopier.minObservationsRatio, true, slice);
    }
}

}  // namespace Mapper
}  // namespace SLAM
