// The pool of read-only map copies that tracker clients check out and return,
// the mapper's fresh copies, and the two checks that ask the mapper for one.
#include "SLAM/Mapper/MapManager/MapManager.h"

#include "SLAM/Mapper/CommandBase/IMapCommandScheduler.h"
#include "SLAM/Mapper/Mapper/Mapper.h"

#include "MapIdText.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

#include <cmath>

namespace SLAM {
namespace Mapper {

namespace {

// getLatestMap uses this to pass over pool entries whose copy carries no valid map id.
bool isValidCopy(const Map& map) { return map.getMapId().isValid(); }

// Generation first, then revision.
bool isNewer(const Map& a, const Map& b) {
    // Generation 2 with revision 1 beats generation 1 with revision 50. Two equal copies are not
    // newer than each other, so a search keeps the one it met first.
    const MapId& ia = a.getMapId();
    const MapId& ib = b.getMapId();
    return ia.generation > ib.generation || (ia.generation == ib.generation && a.getMapRevision() > b.getMapRevision());
}

MapPointId pointOfUniqueId(uint32_t uniqueId) { return MapPointId(MapPointId::UniqueId(uniqueId)); }

const char* const kCopyCaller = "MapManager";

}  // namespace

// Lends a client the copy with the wanted time stamp, or else the newest one. The pool keeps
// ownership, and the client must give the copy back through returnMap before it can get another of
// the same map. The value parameter is written only on success.
const Map* MapManager::getLatestMap(const MapId& id, MapClientId client, unsigned int& value,
                                    AR::Common::TimeStamp timeStamp) {
    if (client != CLIENT_INVALID && !findClient(client)) {
        AR_LOG_ERROR("MapManager::getLatestMap(): Invalid client %u", client);
        return nullptr;
    }
    const SourceMapMetaPtr record = lockedFind(id, "MapManager::getLatestMap():");
    if (!record) {
        AR_LOG_ERROR("MapManager::getLatestMap(): Could not find map for given MapId");
        return nullptr;
    }
    SourceMapMeta::MapPoolEntry* pool = record->mapPool;
    record->mapPoolMutex.lock("MapManager::getLatestMap():");
    for (uint32_t i = 0; i < MAP_POOL_SIZE; ++i) {
        // Clients are bits in a mask. If the entry is held by 1 and 4, its mask is 5, and a
        // request by client 4 gives 5 & 4 == 4 and is refused.
        if ((pool[i].clients & client) == client) {
            record->mapPoolMutex.unlock();
            AR_LOG_ERROR("MapManager::getLatestMap(): %s wants to check out a map, but hasn't returned the previous one "
                         "yet",
                         getClientName(client));
            return nullptr;
        }
        if (!pool[i].clients && pool[i].status == MAP_CHECKED_OUT) {
            record->mapPoolMutex.unlock();
            AR_LOG_ERROR("MapManager::getLatestMap(): A map is checked out, but has no known client");
            return nullptr;
        }
    }
    // The status first: an entry being copied is the mapper's alone.
    int latestIdx = -1;
    // Finds a first usable entry, so that the next loop has something to compare with.
    for (uint32_t i = 0; i < MAP_POOL_SIZE && latestIdx < 0; ++i) {
        if (pool[i].status == MAP_BEING_COPIED || !isValidCopy(*pool[i].map)) continue;
        if (pool[i].status != MAP_AVAILABLE && pool[i].status != MAP_CHECKED_OUT) {
            AR::Common::logError("mapPool[i].status==MAP_AVAILABLE || mapPool[i].status==MAP_CHECKED_OUT", __FILE__,
                                 __PRETTY_FUNCTION__, __LINE__);
        }
        latestIdx = static_cast<int>(i);
    }
    if (latestIdx < 0) {
        record->mapPoolMutex.unlock();
        AR_LOG_ERROR("MapManager::getLatestMap(): There is no map available");
        return nullptr;
    }
    for (uint32_t i = 0; i < MAP_POOL_SIZE; ++i) {
        if (pool[i].status != MAP_AVAILABLE && pool[i].status != MAP_CHECKED_OUT) continue;
        const Map& entry = *pool[i].map;
        // A time stamp above 0 asks for the copy with exactly that stamp and ends the search. When
        // no entry has it, the newest copy is lent without a message.
        if (timeStamp.getAsNanoSeconds() > 0 && entry.getRevisionTimeStamp() == timeStamp) {
            latestIdx = static_cast<int>(i);
            break;
        }
        if (isNewer(entry, *pool[latestIdx].map)) latestIdx = static_cast<int>(i);
    }
    SourceMapMeta::MapPoolEntry& chosen = pool[latestIdx];
    if (chosen.status != MAP_AVAILABLE && chosen.status != MAP_CHECKED_OUT) {
        AR::Common::logError("mapPool[latestIdx].status==MAP_AVAILABLE || mapPool[latestIdx].status==MAP_CHECKED_OUT",
                             __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    // A copy that is already lent may be lent again, and the masks add up: 1 | 4 gives 5. The
    // status keeps updateMapCopy from choosing this entry, which is why the pointer can be used
    // after the mutex is released.
    chosen.status = MAP_CHECKED_OUT;
    chosen.clients |= client;
    const Map* copy = chosen.map.get();
    value = copy->getStructureChangeCounter();
    record->mapPoolMutex.unlock();
    return copy;
}

// Takes a lent copy back together with what the tracker learned from it, then may ask the mapper
// for a fresh one. The removal and sightings mutexes are taken inside mapPoolMutex here, so no
// code may take mapPoolMutex while it holds one of those two.
bool MapManager::returnMap(MapClientId client, const Map* map, const IndexVector* removalIds,
                           const MapPoint::SightingVector* sightings, const Pose* pose, bool checkForUpdate) {
    if (!map) {
        AR_LOG_ERROR("MapManager::returnMap(): 'map' parameter is nullptr");
        return false;
    }
    sourceMapMetaMutex.lock("MapManager::returnMap(sourceMapMetaMutex):");
    SourceMapMetaPtr record(findRecord(map->getMapId()));
    const bool retired = !record;
    // A client may still hold a copy of a map whose record is no longer found by id. Such a copy
    // is looked up by its pointer among the retired records, so that it can still be returned.
    if (retired) record = findRetired(map);
    sourceMapMetaMutex.unlock();
    if (!record) {
        AR_LOG_ERROR("MapManager::getLatestMap(): Could not find map for given MapId");
        return false;
    }

    record->mapPoolMutex.lock("MapManager::returnMap(mapPoolMutex):");
    SourceMapMeta::MapPoolEntry* entry = nullptr;
    for (uint32_t i = 0; i < MAP_POOL_SIZE && !entry; ++i) {
        // The copy is recognised by its address, not by its id, since several entries can hold
        // copies of the same map.
        if (record->mapPool[i].map.get() == map) entry = &record->mapPool[i];
    }
    if (!entry) {
        record->mapPoolMutex.unlock();
        AR_LOG_ERROR("MapManager::returnMap(): The returned map is not known to MapManager");
        return false;
    }
    // This check and the next come before any of the tracker's data is taken over, so a refused
    // return leaves the record as it was.
    if (entry->status != MAP_CHECKED_OUT) {
        record->mapPoolMutex.unlock();
        AR_LOG_ERROR("MapManager::returnMap(): The returned map is not marked as checked out");
        return false;
    }
    if ((entry->clients & client) != client) {
        record->mapPoolMutex.unlock();
        AR_LOG_ERROR("MapManager::returnMap(): The returned map is not marked as checked out by client %s",
                     getClientName(client));
        return false;
    }
    // The ids are only queued. applyMapPointRemovalList works them off before the next copy,
    // because the source map belongs to the mapper and may be changing now.
    if (removalIds && !removalIds->empty()) {
        record->mapPointRemovalMutex.lock("MapManager::returnMap(mapPointRemovalMutex):");
        record->removalList.append(removalIds->begin(), removalIds->end());
        record->mapPointRemovalMutex.unlock();
    }
    // When copying around the pose, an empty list is taken too and wipes the tracked points.
    // Otherwise an empty list leaves those of the last return in place.
    if (sightings && (settings->useCopyAroundPose || !sightings->empty())) {
        record->mapPointSightingsMutex.lock("MapManager::returnMap(mapPointSightingsMutex):");
        // The tracked points are replaced while the sightings pile up until the mapper applies
        // them. Two returns with 30 and then 20 sightings leave 20 tracked points and 50
        // sightings.
        record->recentlyTrackedMapPoints.clear();
        for (uint32_t i = 0; i < sightings->size(); ++i) {
            record->mapPointSightings.push_back((*sightings)[i]);
            record->recentlyTrackedMapPoints.push_back(pointOfUniqueId((*sightings)[i].mapPointId));
        }
        AR_LOG_INFO("returnMap:: size of recentlyTrackedMapPoints  = %zu, size of mapPointSightings = %zu",
                    static_cast<size_t>(record->recentlyTrackedMapPoints.size()),
                    static_cast<size_t>(record->mapPointSightings.size()));
        record->mapPointSightingsMutex.unlock();
    }
    // Only this client's bit is cleared. From mask 5, client 4 leaves 1 and the copy stays checked
    // out; when client 1 returns it too, the mask is 0 and the entry is available again.
    entry->clients &= ~client;
    if (!entry->clients) {
        entry->status = MAP_AVAILABLE;
        // What the mapper's last copy saw stands for the source map, which the
        // mapper may be changing right now.
        if (entry->map->getKeyframes().size() > 0 &&
            (!record->sourceMap || record->copiedNumKeyframes == 0 ||
             record->copiedGeneration > entry->map->getMapId().generation)) {
            entry->map->clear();
        }
    }
    record->mapPoolMutex.unlock();
    if (retired) dropRetiredWhenReturned(record);

    // The copy is the mapper's again: it may be refilling it right now, so the
    // checks go by the record found above, never by the returned map.
    if (checkForUpdate && !retired) {
        // The pose decides only when the client gave one and the setting is on; in all other cases
        // the vote of the tracked points decides. Both checks take mutexes of the record
        // themselves, so they run after mapPoolMutex is released.
        if (pose && settings->useCopyAroundPose) {
            checkSliceNeedsUpdate(record, *pose);
        } else {
            checkCopyNeedsUpdate(record);
        }
    }
    return true;
}

// Turns the points that clients reported for removal into outliers of the source map and empties
// the queue. The mutex is held throughout, so a client returning a copy with removals waits
// meanwhile.
bool MapManager::applyMapPointRemovalList(SourceMapMeta* meta) {
    meta->mapPointRemovalMutex.lock("MapManager::applyMapPointRemovalList():");
    if (!meta->removalList.empty()) {
        AR_LOG_INFO("MapManager::applyMapPointRemovalList(): Making %zu map points to outliers",
                    static_cast<size_t>(meta->removalList.size()));
        SourceMapPointSet& points = meta->sourceMap->getMapPointSet();
        for (uint32_t i = 0; i < meta->removalList.size(); ++i) {
            const MapPointId id = pointOfUniqueId(meta->removalList[i]);
            // The ids come from an older copy, so a point may have left the source map since; such
            // an id is skipped.
            if (points.getMapPoint(id)) meta->sourceMap->makeMapPointOutlier(id);
        }
        meta->removalList.clear();
    }
    meta->mapPointRemovalMutex.unlock();
    return true;
}

// Adds the viewing directions seen by the tracker to the source points. Only the sightings are
// cleared afterwards; recentlyTrackedMapPoints stays, since the coming copy is centred on it.
bool MapManager::applyMapPointSightings(SourceMapMeta* meta) {
    meta->mapPointSightingsMutex.lock("MapManager::applyMapPointSightings():");
    SourceMapPointSet& points = meta->sourceMap->getMapPointSet();
    for (uint32_t i = 0; i < meta->mapPointSightings.size(); ++i) {
        const MapPoint::Sighting& sighting = meta->mapPointSightings[i];
        SourceMapPoint* point = points.getMapPoint(pointOfUniqueId(sighting.mapPointId));
        // A sighting of a point that is no longer in the source map is dropped with the rest of
        // the list.
        if (point) point->addObservationDirection(sighting.direction);
    }
    meta->mapPointSightings.clear();
    meta->mapPointSightingsMutex.unlock();
    return true;
}

// Takes the highest unique id as the newest. For a map without keyframes it returns a
// default-built id, so callers must be ready for that.
KeyframeId MapManager::newestKeyframe(const SourceMap& map) {
    KeyframeId newest;
    bool any = false;
    const SourceKeyframeVectorWithUniqueId& keyframes = map.getKeyframeSet().getKeyframes();
    for (SourceKeyframeVectorWithUniqueId::const_iterator it = keyframes.begin(); it != keyframes.end(); ++it) {
        const KeyframeId& id = (*it)->getId();
        // The flag lets the first keyframe win whatever number the default-built id carries.
        if (!any || id.uniqueId.get() > newest.uniqueId.get()) newest = id;
        any = true;
    }
    return newest;
}

float MapManager::angleLimit(const SourceMap& map) {
    // An empty camera list is reported by the small vector.
    const Camera& camera = map.getCameras()[0];
    // The horizontal field of view of the first camera in degrees, as 57.29578 is 180 divided by
    // pi. An image 640 wide with focal length 320 gives atan2(640, 640), which is 45 degrees, and
    // doubled 90.
    return 2.0f * std::atan2(camera.imageSize.getItem(0), 2.0f * camera.focalLength.getItem(0)) * 57.29578f;
}

// Finds the keyframe nearest to the last pose stored by checkSliceNeedsUpdate. The pose is copied
// under its mutex, so the search does not block a client that reports a new one. Without a voter
// or a valid answer, the newest keyframe stands in.
KeyframeId MapManager::poseClosestKeyframe(SourceMapMeta& record) {
    record.cameraPoseMutex.lock("MapManager::updateMapCopy(cameraPoseMutex):");
    const Pose pose = record.cameraPose;
    record.cameraPoseMutex.unlock();
    const MapVoter* voter = record.sourceMap->getMapVoter();
    const KeyframeId closest = voter ? voter->getPoseBasedClosestKeyframe(pose, angleLimit(*record.sourceMap))
                                     : KeyframeId();
    if (!closest.isUniqueIdValid()) {
        AR_LOG_WARNING("MapManager::updateMapCopy(): Pose based nearest keyframe is not returning valid keyframes");
        return newestKeyframe(*record.sourceMap);
    }
    return closest;
}

// Fills the copy with the whole map when it is small, else with a part of it around a keyframe or
// the tracked points. It reads the manager's own recentlyTrackedMapPoints, which updateMapCopy
// must have taken from the record just before.
void MapManager::copyInto(SourceMapMeta& record, Map& copy) {
    SourceMap& sourceMap = *record.sourceMap;
    const uint32_t numKeyframes = sourceMap.getKeyframeSet().size();
    // The stereo bridge sets this flag at start-up: its maps are copied whole
    // up to twice as many keyframes.
    const uint32_t copyAllLimit = config.keyframePointDecisionFlag ? 32u : 16u;
    // The limit itself still counts as small. A map of 17 keyframes is copied in part under the
    // limit of 16, but whole under 32.
    if (numKeyframes <= copyAllLimit) {
        mapCopier->copyAll(sourceMap, copy, kCopyCaller);
        return;
    }
    if (!recentlyTrackedMapPoints.empty()) {
        // The order of the branches matters: with both settings on, the vote wins over the pose.
        if (settings->useCopyAroundMaster) {
            KeyframeId master;
            const MapVoter* voter = sourceMap.getMapVoter();
            if (voter) voter->vote(recentlyTrackedMapPoints, votedKeyframeCounts);
            if (!voter || votedKeyframeCounts.empty()) {
                AR_LOG_WARNING("MapManager::updateMapCopy(): Voted keyframes list is empty, this should never happen");
                master = newestKeyframe(sourceMap);
            } else {
                // The first entry is taken as the winner, so this relies on the order in which the
                // voter returns its counts.
                master = KeyframeId(KeyframeId::UniqueId(votedKeyframeCounts[0].keyframeId));
            }
            mapCopier->copyAroundMaster(sourceMap, master, copy, kCopyCaller);
        } else if (settings->useCopyAroundPose) {
            mapCopier->copyAroundMaster(sourceMap, poseClosestKeyframe(record), copy, kCopyCaller);
        } else {
            mapCopier->copyFromPoints(sourceMap, recentlyTrackedMapPoints, copy, kCopyCaller);
        }
        return;
    }
    AR_LOG_INFO("recentlytrackedMapPoints zero");
    KeyframeId master;
    // With no tracked points there is nothing to vote with. The flag is asked first, so the newest
    // keyframe is taken even when copying around the pose is on.
    if (config.keyframePointDecisionFlag) {
        master = newestKeyframe(sourceMap);
    } else if (settings->useCopyAroundPose) {
        master = poseClosestKeyframe(record);
    } else {
        AR_LOG_WARNING("MapManager::updateMapCopy(): Requesting a voted keyframe with no recently tracked points, this "
                       "should never happen");
        master = newestKeyframe(sourceMap);
    }
    mapCopier->copyAroundMaster(sourceMap, master, copy, kCopyCaller);
}

// Brings the tracker's reports into the source map, picks a free pool entry and refills it.
// Returns false, with no new copy made, when copying is switched off, the map is unknown or its id
// invalid, or clients hold every entry.
bool MapManager::updateMapCopy(const MapId& id) {
    AR_LOG_INFO("MapManager::updateMapCopy(): with id '%s'", mapIdText(id));
    if (!settings->mapCopyingEnabled) return false;
    const SourceMapMetaPtr record = lockedFind(id, "MapManager::updateMapCopy(sourceMapMetaMutex):");
    if (!record) {
        AR_LOG_ERROR("MapManager::updateMapCopy(): Could not find map with id '%s'", mapIdText(id));
        return false;
    }
    SourceMap& sourceMap = *record->sourceMap;
    if (!sourceMap.getMapId().isValid()) {
        AR_LOG_ERROR("MapManager::updateMapCopy(): Map has invalid id");
        return false;
    }
    // Both lists are applied before the copy so that it already shows their effect. They are also
    // applied when no entry turns out to be free.
    applyMapPointRemovalList(record.get());
    applyMapPointSightings(record.get());

    SourceMapMeta::MapPoolEntry* pool = record->mapPool;
    record->mapPoolMutex.lock("MapManager::updateMapCopy(mapPoolMutex):");
    int mapCopyIdx = -1;
    uint32_t largestRevision = 0;
    for (uint32_t i = 0; i < MAP_POOL_SIZE; ++i) {
        if (pool[i].status == MAP_BEING_COPIED) {
            AR::Common::logError("mapPool[i].status!=MAP_BEING_COPIED", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        }
        if (pool[i].status == MAP_CHECKED_OUT) continue;
        if (pool[i].status != MAP_AVAILABLE) {
            AR::Common::logError("mapPool[i].status==MAP_AVAILABLE", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        }
        if (pool[i].clients) AR::Common::logError("!mapPool[i].clients", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        const Map& entry = *pool[i].map;
        // The highest revision among the available entries, handed to the revision export below.
        if (entry.getMapRevision() > largestRevision) largestRevision = entry.getMapRevision();
        if (mapCopyIdx < 0) {
            mapCopyIdx = static_cast<int>(i);
            continue;
        }
        const Map& candidate = *pool[mapCopyIdx].map;
        if (candidate.getMapId().generation > entry.getMapId().generation) {
            // The entry to overwrite is the outdated one, so that clients keep the newer copies.
            // In one generation with revisions 7, 5 and 9, the search goes from the first to the
            // second entry and stays there, as 5 is not above 9.
            mapCopyIdx = static_cast<int>(i);
        } else if (candidate.getMapRevision() > entry.getMapRevision()) {
            mapCopyIdx = static_cast<int>(i);
        }
    }
    if (mapCopyIdx < 0) {
        // Every entry is held by clients: no copy this time, the next cycle
        // tries again.
        AR::Common::logError("mapCopyIdx!=-1", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        record->mapPoolMutex.unlock();
        return false;
    }
    SourceMapMeta::MapPoolEntry& target = pool[mapCopyIdx];
    // The mark reserves the entry while the copy runs without mapPoolMutex. getLatestMap passes
    // over it, and clients can go on borrowing and returning the other entries during a long copy.
    target.status = MAP_BEING_COPIED;
    record->mapPoolMutex.unlock();

    if (config.Mapper.X3DRevisionsExport.enabled) revisionExport.exportMap(sourceMap, largestRevision, nullptr);

    record->mapPointSightingsMutex.lock("MapManager::updateMapCopy(mapPointSightingsMutex):");
    // A snapshot, so that copyInto works on one unchanging list even if a client returns new
    // points during the copy.
    recentlyTrackedMapPoints = record->recentlyTrackedMapPoints;
    record->mapPointSightingsMutex.unlock();

    copyTiming.beginSection(true);
    copyInto(*record, *target.map);
    copyTiming.endSection();
    const float milliseconds = copyTiming.getDurationMilliseconds(false);
    const uint16_t copiedGeneration = sourceMap.getMapId().generation;
    const uint32_t copiedNumKeyframes = sourceMap.getKeyframeSet().size();

    record->mapPoolMutex.lock("MapManager::updateMapCopy():");
    if (target.status != MAP_BEING_COPIED) {
        AR::Common::logError("mapPool[mapCopyIdx].status==MAP_BEING_COPIED", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    if (target.clients) AR::Common::logError("!mapPool[mapCopyIdx].clients", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    // The entry is released under the same lock as the two numbers are stored, because returnMap
    // compares them with returned copies under this mutex.
    target.status = MAP_AVAILABLE;
    record->copiedGeneration = copiedGeneration;
    record->copiedNumKeyframes = copiedNumKeyframes;
    AR_LOG_INFO("MapManager::updateMapCopy: Created new map copy of [Id '%s' / Gen %d] with rev %d, %zu points & %zu "
                "keyframes in %.2fms",
                mapIdText(id), mapIdGeneration(id), static_cast<int>(target.map->getMapRevision()),
                static_cast<size_t>(target.map->getMapPoints().size()),
                static_cast<size_t>(target.map->getKeyframes().size()), static_cast<double>(milliseconds));
    record->mapPoolMutex.unlock();
    return true;
}

// Asks the mapper for a cycle by means of an empty command. Callers must hold none of the record's
// mutexes, since a synchronous scheduler returns only after the cycle, and updateMapCopy takes
// these mutexes.
void MapManager::scheduleCopy(const char* caller) {
    mapper->getMapCommandScheduler()->scheduleEmptyMapCommand(caller, mapCopier->getMasterSourceMapId());
}

void MapManager::checkIfMapCopyNeedsUpdate(const MapId& id) {
    const SourceMapMetaPtr record = lockedFind(id, "MapManager::checkIfMapCopyNeedsUpdate(sourceMapMetaMutex):");
    if (!record) {
        AR_LOG_ERROR("MapManager::checkIfMapCopyNeedsUpdate(): Cannot find map with id '%s'", mapIdText(id));
        return;
    }
    checkCopyNeedsUpdate(record);
}

// Lets the tracked points vote and compares the winner with the keyframe the last copy was centred
// on. A copy is requested only when the winner is another keyframe and there are too many
// sightings, no votes for the old centre, or a clear enough lead.
void MapManager::checkCopyNeedsUpdate(const SourceMapMetaPtr& record) {
    record->mapPointSightingsMutex.lock("MapManager::checkIfMapCopyNeedsUpdate(mapPointSightingsMutex):");
    const KeyframeId master = mapCopier->getMasterKeyframe();
    const MapVoter* voter = record->sourceMap->getMapVoter();
    if (!master.isUniqueIdValid() || (record->recentlyTrackedMapPoints.empty() && settings->useCopyAroundPose) ||
        !voter) {
        record->mapPointSightingsMutex.unlock();
        return;
    }
    // The counts are kept in the record and filled under the sightings mutex, so that two clients
    // checking the same map do not write them at once. What the decision needs is read out before
    // the unlock.
    MapVoter::KeyframeCounts& counts = record->votedKeyframeCounts;
    voter->vote(record->recentlyTrackedMapPoints, counts);
    const float voteMilliseconds = voter->getLastVoteMilliseconds();
    // The setting is in seconds, the measured time in milliseconds: 0.05 allows 50 ms.
    if (voteMilliseconds > settings->maxVotingTimeBeforeWarning * 1000.0f) {
        AR_LOG_WARNING("MapManager::checkIfMapCopyNeedsUpdate(): Voting took %.2fms",
                       static_cast<double>(voteMilliseconds));
    }
    if (counts.empty()) {
        record->mapPointSightingsMutex.unlock();
        return;
    }
    const uint16_t masterId = master.uniqueId.get();
    const uint16_t votedId = counts[0].keyframeId;
    const size_t numSightings = record->mapPointSightings.size();
    AR_LOG_INFO("MapManager::checkIfMapCopyNeedsUpdate(): sliceKfId = %d votedKfId = %d", static_cast<int>(masterId),
                static_cast<int>(votedId));
    // The decision reads the vote; the sightings lock is not needed for it.
    uint32_t masterEntry = 0;
    // The search starts at 1, so that 0 can mean that the old centre is not among the others.
    // Should it be the winner at place 0, the function returns before that value is used.
    for (uint32_t i = 1; i < counts.size() && masterEntry == 0; ++i) {
        if (counts[i].keyframeId == masterId) masterEntry = i;
    }
    const uint32_t votedVotes = counts[0].votes;
    const uint32_t masterVotes = masterEntry > 0 ? counts[masterEntry].votes : 0;
    const bool single = counts.size() == 1;
    record->mapPointSightingsMutex.unlock();

    // Comes before the sightings limit, so while the old centre still wins, no number of waiting
    // sightings requests a copy.
    if (votedId == masterId) return;
    // Compared as signed numbers, so a negative setting is exceeded by any count instead of
    // turning into a huge limit.
    if (static_cast<int64_t>(numSightings) > static_cast<int64_t>(settings->maxMapPointSightings)) {
        AR_LOG_INFO("MapManager::checkIfMapCopyNeedsUpdate(): Triggering map copy due to too many mapPointSightings "
                    "%zu",
                    numSightings);
        scheduleCopy("checkIfMapCopyNeedsUpdate");
        return;
    }
    // The old centre got no votes at all, so there is no lead to measure and the winner is
    // accepted at once.
    if (single || masterEntry == 0) {
        AR_LOG_INFO("MapManager::checkIfMapCopyNeedsUpdate(): Triggering map copy due to coverage improved by %.2f%s - "
                    "oldKf: %d, newKf: %d",
                    0.0, " percent", static_cast<int>(masterId), static_cast<int>(votedId));
        scheduleCopy("checkIfMapCopyNeedsUpdate");
        return;
    }
    // In single precision, as the tracker has always compared.
    const float needed = static_cast<float>(masterVotes) * (1.0f + settings->minMasterKeyframeImprovementForCopy);
    // The fraction is cut off before a strict comparison. With 40 votes and an improvement of
    // 0.25, needed is 50, so 50 votes are too few and 51 request a copy; with 41 votes, 51.25
    // becomes 51 and it takes 52.
    if (votedVotes > static_cast<uint32_t>(needed)) scheduleCopy("checkIfMapCopyNeedsUpdate");
}

void MapManager::checkIfSliceNeedsUpdateBasedonPose(const Map* map, const Pose& pose) {
    if (!map) {
        AR_LOG_ERROR("MapManager::checkIfSliceNeedsUpdateBasedonPose(): 'map' parameter is nullptr");
        return;
    }
    const SourceMapMetaPtr record =
        lockedFind(map->getMapId(), "MapManager::checkIfSliceNeedsUpdateBasedonPose(sourceMapMetaMutex):");
    if (!record) {
        AR_LOG_ERROR("MapManager::checkIfSliceNeedsUpdateBasedonPose(): Could not find map for given MapId");
        return;
    }
    checkSliceNeedsUpdate(record, pose);
}

// Stores the pose and asks for a copy when another keyframe than the copy's centre is now closest
// to it. The pose is stored even if nothing is requested, because poseClosestKeyframe reads it for
// the next copy, whoever asks for that.
void MapManager::checkSliceNeedsUpdate(const SourceMapMetaPtr& record, const Pose& pose) {
    record->cameraPoseMutex.lock("MapManager::checkIfSliceNeedsUpdateBasedonPose(cameraPoseMutex):");
    const float limit = angleLimit(*record->sourceMap);
    record->cameraPose = pose;
    record->cameraPoseMutex.unlock();
    const KeyframeId master = mapCopier->getMasterKeyframe();
    const MapVoter* voter = record->sourceMap->getMapVoter();
    if (!master.isUniqueIdValid() || !voter) return;
    const KeyframeId closest = voter->getPoseBasedClosestKeyframe(pose, limit);
    // Without a valid closest keyframe the present copy is kept, just as when the centre has not
    // changed.
    if (!closest.isUniqueIdValid() || closest.uniqueId == master.uniqueId) return;
    AR_LOG_INFO("MapManager::checkIfSliceNeedsUpdateBasedonPose(): Triggering map copy due to change in closest "
                "keyframe - oldKf: %d, newKf: %d",
                static_cast<int>(master.uniqueId.get()), static_cast<int>(closest.uniqueId.get()));
    scheduleCopy("checkIfSliceNeedsUpdateBasedonPose");
}

// Replaces the tracked points without a copy being returned, and adds no sightings. An empty list
// counts as success and leaves the earlier points in place.
bool MapManager::setRecentlyTrackerMapPoints(const MapId& id, const UInt32Vector& ids) {
    if (ids.empty()) return true;
    const SourceMapMetaPtr record = lockedFind(id, "MapManager::setRecentlyTrackerMapPoints(sourceMapMetaMutex):");
    if (!record) {
        AR_LOG_ERROR("MapManager::setRecentlyTrackerMapPoints(): Could not find map for given MapId");
        return false;
    }
    record->mapPointSightingsMutex.lock("MapManager::setRecentlyTrackerMapPoints(mapPointSightingsMutex):");
    record->recentlyTrackedMapPoints.clear();
    for (uint32_t i = 0; i < ids.size(); ++i) record->recentlyTrackedMapPoints.push_back(pointOfUniqueId(ids[i]));
    record->mapPointSightingsMutex.unlock();
    // The check locks the sightings mutex itself, so it has to follow the unlock.
    checkIfMapCopyNeedsUpdate(id);
    return true;
}

}  // namespace Mapper
}  // namespace SLAM
