/*
 * Reporters and runs meet in two id sets behind a mutex: listen fills them, and execute swaps them
 * against a second pair, which it then works through without the lock. A run looks each id up in
 * the map, compares its revisions with the record kept for that map, and fills one reused package
 * with what is new, changed or removed. A record takes over the revision when its message is
 * written, so the next run compares against it. The processed sets, the records and the package
 * have no lock of their own, so runs must not overlap.
 */
#include "SLAM/Mapper/RelocatorSyncTask/RelocatorSyncTask.h"

#include "MapDataByName.h"

#include "SLAM/Mapper/Tasks/PointRecords.h"
#include "SLAM/map/SourceMap.h"
#include "SLAM/map/SourceMapSlice.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Time.h"

#include <cstring>

namespace SLAM {
namespace Mapper {

namespace {

typedef Relocator::IFeatureDatabase DB;

// Called once hasImage has agreed, since the relocator reads the descriptor at this position.
// toPixel rounds to whole pixels: (12.49, 12.5) is sent as (12, 13).
DB::MsgObsNew obsNew(uint32_t pointId, const SourceMapPoint::Observation& o) {
    DB::MsgObsNew message;
    message.pointId = pointId;
    message.keyframeId = o.getKeyframeId().uniqueId.get();
    message.inlier = o.inlier ? 1 : 0;
    message.pos = AR::Math::Vector<uint16_t, 2>(DB::UpdatePackage::toPixel(o.posPix.getItem(0)),
                                                DB::UpdatePackage::toPixel(o.posPix.getItem(1)));
    return message;
}

// The keyframe of an observation holds a camera image to read descriptors from.
bool hasImage(const SourceKeyframeSet& keyframes, const SourceMapPoint::Observation& o) {
    // A keyframe that is no longer in the set gives null and counts like one without an image, so
    // the observation is held back rather than sent.
    const SourceKeyframe* kf = keyframes.getKeyframe(o.getKeyframeId());
    return kf && !kf->isCamerImageEmpty();
}

}  // namespace

// Room for 1024 block pointers of 1024 records each, so the pointer vector does not regrow before
// about a million records. numUsedInLastBlock has no meaning until the first block exists.
RelocatorSyncTask::MapData::MapData() : numUsedInLastBlock(0), numRemovedKeyframesSent(0), generation(0) {
    mapPointInfoBlocks.reserve(1024);
}

// Records live inside the blocks, so the pointers in mapPointInfos and freeMapPointInfos must not
// be deleted one by one.
RelocatorSyncTask::MapData::~MapData() {
    for (uint32_t i = 0; i < mapPointInfoBlocks.size(); ++i) delete mapPointInfoBlocks[i];
}

// Freed records are taken before the block storage grows. Blocks are allocated one by one and stay
// where they are, so a record's address holds even when the vector of block pointers is
// reallocated.
RelocatorSyncTask::MapPointInfo* RelocatorSyncTask::MapData::newMapPointInfo() {
    if (!freeMapPointInfos.empty()) {
        MapPointInfo* info = freeMapPointInfos.back();
        freeMapPointInfos.pop_back();
        info->pointRevision = 0xFFFFFFFFu;
        info->observationRevision = 0xFFFFFFFFu;
        // Emptying the vector is what resets it: getObsRev fills entries from the current size
        // upwards with the marker, so no revision of the previous point can show through.
        info->obsRevs.resize(0);
        return info;
    }
    // The 1025th record finds the count at 1024 and opens a second block. The check for an empty
    // vector comes first because the count is 0 before there is any block.
    if (mapPointInfoBlocks.empty() || numUsedInLastBlock == MAP_POINT_INFO_BLOCK) {
        mapPointInfoBlocks.push_back(new MapPointInfoBlock());
        numUsedInLastBlock = 0;
    }
    return &(*mapPointInfoBlocks.back())[numUsedInLastBlock++];
}

// The sweep itself is the shared helper's. The callback puts each dropped record on the free list,
// where newMapPointInfo resets it when it is taken again.
void RelocatorSyncTask::MapData::dropRecordsOfRemovedPoints(const SourceMapPointSet& points) {
    SLAM::Mapper::dropRecordsOfRemovedPoints(mapPointInfos, points,
                                             [this](MapPointInfo* record) { freeMapPointInfos.push_back(record); });
}

RelocatorSyncTask::RelocatorSyncTask(Config_Vesko& configuration)
    : enabled(configuration.Mapper.SynchronousTasks.RelocatorSyncTask.enabled),
      lastDuration(0.0f) {}

RelocatorSyncTask::~RelocatorSyncTask() {
    for (uint32_t i = 0; i < mapDatas.size(); ++i) delete mapDatas[i].second;
}

// Takes no lock here, since the overload it forwards to locks the mutex itself.
void RelocatorSyncTask::listen(const SourceMapSlice& slice) {
    listen(slice.getKeyframeIds(), slice.getMapPointIds());
}

// Keeps bare unique ids and no pointers, so a point or keyframe may be removed from the map before
// the run; its lookup then gives null and it is skipped. Ids reported several times between two
// runs collapse in the sets.
void RelocatorSyncTask::listen(const KeyframeIdVector& keyframeIds, const MapPointIdVector& mapPointIds) {
    mutex.lock();
    for (uint32_t i = 0; i < mapPointIds.size(); ++i) collectedMapPoints.insert(mapPointIds[i].uniqueId.get());
    for (uint32_t i = 0; i < keyframeIds.size(); ++i) collectedKeyframes.insert(keyframeIds[i].uniqueId.get());
    mutex.unlock();
}

// The output sets are emptied first, so they end up holding just the collected ids. Ids that a run
// has already swapped out are not included.
void RelocatorSyncTask::getCollectedIds(AR::Common::FlatSet<uint16_t>& keyframes,
                                        AR::Common::FlatSet<uint32_t>& mapPoints) {
    keyframes.clear();
    mapPoints.clear();
    mutex.lock();
    for (AR::Common::FlatSet<uint16_t>::const_iterator it = collectedKeyframes.begin(); it != collectedKeyframes.end();
         ++it) {
        keyframes.insert(*it);
    }
    for (AR::Common::FlatSet<uint32_t>::const_iterator it = collectedMapPoints.begin(); it != collectedMapPoints.end();
         ++it) {
        mapPoints.insert(*it);
    }
    mutex.unlock();
}

// A negative index is treated as 0. The size starts at 16 and doubles: index 15 fits into 16
// entries, index 16 needs 32 and index 40 needs 64. The returned reference points into the vector,
// so it must be used before the next call that may grow the same vector.
uint16_t& RelocatorSyncTask::getObsRev(AR::Common::Vector<uint16_t>& obsRevs, int index) {
    const uint32_t i = index < 0 ? 0u : uint32_t(index);
    if (i >= obsRevs.size()) {
        uint32_t size = 16;
        while (size < i + 1) size *= 2;
        const uint32_t old = obsRevs.size();
        obsRevs.resize(size);
        // Starting at the old size keeps the revisions already sent; the entries added must read
        // as not sent.
        for (uint32_t k = old; k < size; ++k) obsRevs[k] = INVALID_OBSREV;
    }
    return obsRevs[i];
}

RelocatorSyncTask::MapData& RelocatorSyncTask::getMapData(const MapId& mapId) {
    bool found = false;
    // The position serves both outcomes: the entry itself when found, otherwise the place to
    // insert it, which keeps the vector in the order the lookup relies on.
    const uint32_t lo = mapRecordPosition(mapDatas, mapId, found);
    if (found) {
        MapData*& data = mapDatas[lo].second;
        // A cleared map's new generation reuses ids the relocator has dropped
        // with the old one: nothing of it counts as sent.
        if (data->generation != mapId.generation) {
            // References and record pointers taken from the old MapData end here, so callers
            // should fetch them anew after a map was cleared. The fresh one also restarts the
            // count of removed keyframes at 0.
            delete data;
            data = new MapData();
            data->generation = mapId.generation;
        }
        return *data;
    }
    MapData* data = new MapData();
    data->generation = mapId.generation;
    mapDatas.insert(mapDatas.begin() + lo, std::make_pair(mapId.id, data));
    return *data;
}

void RelocatorSyncTask::processMapPoints(const SourceKeyframeSet& keyframes, const SourceMapPointSet& points,
                                         MapData& data, DB::UpdatePackage& out, size_t& numObsChecked,
                                         size_t& numObsUpdated) {
    // The package is a member that outlives the run, so messages of the previous run have to go
    // before new ones are added.
    out.pointsNew.resize(0);
    out.pointsUpdated.resize(0);
    out.pointsOutlier.resize(0);
    out.observationsNew.resize(0);
    out.observationsUpdated.resize(0);
    numObsChecked = 0;
    numObsUpdated = 0;
    for (AR::Common::FlatSet<uint32_t>::const_iterator id = processedMapPoints.begin(); id != processedMapPoints.end();
         ++id) {
        const SourceMapPoint* point = points.getMapPoint(MapPointId(MapPointId::UniqueId(*id)));
        // Removed since it was reported. No message exists for this; its record stays until the
        // sweep at the end of the run.
        if (!point) continue;
        const SourceMapPoint::ObservationContainer& observations = point->getObservations();
        AR::Common::FlatMap<uint32_t, MapPointInfo*>::iterator found = data.mapPointInfos.find(*id);
        if (found != data.mapPointInfos.end()) {
            MapPointInfo* info = found->second;
            if (!info) {
                AR::Common::logError("info!=NULL", __FILE__, __PRETTY_FUNCTION__, __LINE__);
                continue;
            }
            // Tested for difference, not for greater, so a revision counter that wraps around is
            // still noticed. Either an update or an outlier message goes out, and the latter
            // carries no position.
            if (info->pointRevision != point->getPointRevision()) {
                if (point->isInlier()) {
                    DB::MsgPointUpdate message;
                    message.pointId = *id;
                    message.position = point->getPosition();
                    out.pointsUpdated.push_back(message);
                } else {
                    DB::MsgPointOutlier message;
                    message.pointId = *id;
                    out.pointsOutlier.push_back(message);
                }
                info->pointRevision = point->getPointRevision();
            }
            if (info->observationRevision != point->getObservationsRevision()) {
                for (SourceMapPoint::ObservationContainer::const_iterator it = observations.begin();
                     it != observations.end(); ++it) {
                    const SourceMapPoint::Observation& o = **it;
                    ++numObsChecked;
                    uint16_t& r = getObsRev(info->obsRevs, o.id.uniqueId.get());
                    // INVALID_OBSREV means that the relocator has not been told of this
                    // observation, so it has to go out as new and not as an update.
                    if (r == INVALID_OBSREV) {
                        if (hasImage(keyframes, o)) {
                            out.observationsNew.push_back(obsNew(*id, o));
                            r = o.revision;
                            ++numObsUpdated;
                        }
                    } else if (o.revision != r) {
                        // An update carries the inlier state but no position, so the relocator
                        // keeps the pixel it got with the first message.
                        DB::MsgObsUpdate message;
                        message.pointId = *id;
                        message.keyframeId = o.getKeyframeId().uniqueId.get();
                        message.inlier = o.inlier ? 1 : 0;
                        out.observationsUpdated.push_back(message);
                        r = o.revision;
                        ++numObsUpdated;
                    }
                }
                // Stored even if some observations were held back. Their entries still hold the
                // marker, and the branch below finds them by it at the next touch.
                info->observationRevision = point->getObservationsRevision();
            } else {
                // Observations held back for want of an image are retried
                // whenever the point is touched again.
                for (SourceMapPoint::ObservationContainer::const_iterator it = observations.begin();
                     it != observations.end(); ++it) {
                    const SourceMapPoint::Observation& o = **it;
                    uint16_t& r = getObsRev(info->obsRevs, o.id.uniqueId.get());
                    // Skips what was sent already. An observation whose own revision equals the
                    // marker is skipped too: storing that value would leave the entry looking
                    // unsent, and it would go out as new at every touch.
                    if (r != INVALID_OBSREV || o.revision == INVALID_OBSREV) continue;
                    ++numObsChecked;
                    if (hasImage(keyframes, o)) {
                        out.observationsNew.push_back(obsNew(*id, o));
                        r = o.revision;
                        ++numObsUpdated;
                    }
                }
            }
            continue;
        }
        // First sight of this point. It is announced as new whatever its inlier state, and its
        // present revision is recorded, so an outlier message follows only after a later change of
        // the point revision.
        MapPointInfo* info = data.newMapPointInfo();
        data.mapPointInfos.insert(std::make_pair(*id, info));
        DB::MsgPointNew message;
        message.pointId = *id;
        message.position = point->getPosition();
        out.pointsNew.push_back(message);
        info->pointRevision = point->getPointRevision();
        info->observationRevision = point->getObservationsRevision();
        for (SourceMapPoint::ObservationContainer::const_iterator it = observations.begin(); it != observations.end();
             ++it) {
            const SourceMapPoint::Observation& o = **it;
            uint16_t& r = getObsRev(info->obsRevs, o.id.uniqueId.get());
            // A new or recycled record has no entries yet, so a revision found here means that two
            // observations of the point share one index. It is logged and the loop goes on.
            if (r != INVALID_OBSREV) AR::Common::logError("obsRev == INVALID_OBSREV", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            ++numObsChecked;
            ++numObsUpdated;
            if (hasImage(keyframes, o)) {
                out.observationsNew.push_back(obsNew(*id, o));
                r = o.revision;
            }
        }
    }
    // The counters are written when a run has ids to work on; an idle run leaves them as the
    // caller reset them.
    SyncEvent::CountingKPIs& kpis = event.countingKPIs;
    kpis.RelocatorSyncTask_numObsChecked = int32_t(numObsChecked);
    kpis.RelocatorSyncTask_numObsAdded = int32_t(out.observationsNew.size());
    kpis.RelocatorSyncTask_numMapptsAdded = int32_t(out.pointsNew.size());
    kpis.RelocatorSyncTask_numMapptsRemoved = int32_t(out.pointsOutlier.size());
}

void RelocatorSyncTask::processKeyframes(SourceKeyframeSet& keyframes, MapData& data, DB::UpdatePackage& out) {
    // The old messages' image references go with their storage.
    DB::MsgKeyframeNewVector().swap(out.keyframesNew);
    DB::MsgKeyframeUpdateVector().swap(out.keyframesUpdated);
    // These messages hold just an id and no image, so emptying the vector is enough and its
    // storage can be reused.
    out.keyframesRemoved.resize(0);
    for (AR::Common::FlatSet<uint16_t>::const_iterator id = processedKeyframes.begin(); id != processedKeyframes.end();
         ++id) {
        const SourceKeyframe* kf = keyframes.getKeyframe(KeyframeId(KeyframeId::UniqueId(*id)));
        if (!kf) continue;
        const uint8_t finalized = kf->isFinalized() ? 1 : 0;
        AR::Common::FlatMap<uint16_t, KeyframeInfo>::iterator found = data.keyframeInfos.find(*id);
        if (found != data.keyframeInfos.end()) {
            KeyframeInfo& info = found->second;
            // Both values must match to skip the keyframe, because finalising has to be sent even
            // if the revision stayed the same.
            if (info.revision == kf->getRevision() && info.finalized == finalized) continue;
            DB::MsgKeyframeUpdate message;
            message.keyframeId = *id;
            message.pose = kf->getInversePose();
            // The image goes along when the finalized state differs from the recorded one. A
            // keyframe recorded with 0 and now at 1 sends it once; later pose changes find 1 on
            // both sides and send the pose alone.
            if (info.finalized != finalized) message.image = kf->getCameraImage();
            out.keyframesUpdated.push_back(message);
            info.revision = kf->getRevision();
            info.finalized = uint8_t(info.finalized | finalized);
            continue;
        }
        DB::MsgKeyframeNew message;
        message.keyframeId = *id;
        message.pose = kf->getInversePose();
        // Without an image stack there is no image to find: timestamp 0.
        message.timestamp = 0;
        const SourceKeyframe::ImageStackPtr& stack = kf->getCameraImage();
        if (stack && stack->size() > 0) {
            message.timestamp = static_cast<int64_t>((*stack)[0].getDataTimestamp().getAsNanoSeconds());
        }
        out.keyframesNew.push_back(message);
        KeyframeInfo info;
        info.revision = kf->getRevision();
        // A keyframe already finalised at first sight is recorded with 1, so no later update sees
        // a change and its image is not sent by this task.
        info.finalized = finalized;
        data.keyframeInfos.insert(std::make_pair(*id, info));
    }
    const SourceKeyframeSet::KeyframePoseVector& removed = keyframes.getRemovedKeyframePoses();
    // The list is read from where the last run stopped: with 3 sent and 5 in it, entries 3 and 4
    // go out. Removals need no report of their own, but they wait for a run that has at least one
    // collected id.
    if (removed.size() > data.numRemovedKeyframesSent) {
        for (uint32_t i = data.numRemovedKeyframesSent; i < removed.size(); ++i) {
            DB::MsgKeyframeRemove message;
            message.keyframeId = removed[i].uniqueId.get();
            out.keyframesRemoved.push_back(message);
            // Its id does not come back: nothing is left to compare with.
            const AR::Common::FlatMap<uint16_t, KeyframeInfo>::iterator sent = data.keyframeInfos.find(message.keyframeId);
            if (sent != data.keyframeInfos.end()) data.keyframeInfos.erase(sent);
        }
        data.numRemovedKeyframesSent = removed.size();
    }
    event.countingKPIs.RelocatorSyncTask_numkfsAdded = int32_t(out.keyframesNew.size());
    event.countingKPIs.RelocatorSyncTask_numkfsRemoved = int32_t(out.keyframesRemoved.size());
}

void RelocatorSyncTask::execute(SourceMap* map) {
    // Leaves before the swap, so ids reported while there is no database stay collected for a
    // later run.
    if (!featureDatabase || !map) return;
    timing.beginSection(true);
    // Must come before the swap: whatever is in these sets becomes the collected set, and old ids
    // left in them would be processed a second time.
    processedMapPoints.clear();
    processedKeyframes.clear();
    // Constant time under the lock: reporters are not held up by a run.
    mutex.lock();
    collectedMapPoints.swap(processedMapPoints);
    collectedKeyframes.swap(processedKeyframes);
    mutex.unlock();
    const float swapMilliseconds = timing.getDurationMilliseconds(true);

    timing.beginSection(true);
    size_t numObsChecked = 0;
    size_t numObsUpdated = 0;
    // Without ids no package is sent, but the duration and the log lines below are still produced
    // with counts of zero.
    if (!processedMapPoints.empty() || !processedKeyframes.empty()) {
        MapData& data = getMapData(map->getMapId());
        processMapPoints(map->getKeyframeSet(), map->getMapPointSet(), data, package, numObsChecked, numObsUpdated);
        processKeyframes(map->getKeyframeSet(), data, package);
        // Comes after the messages are built, so records freed here are first reused by a later
        // run.
        data.dropRecordsOfRemovedPoints(map->getMapPointSet());
        package.mapId = map->getMapId().id.getId();
        package.mapIdNumber = map->getMapId().generation;
        // The next run refills the same package, so a database that needs the contents after this
        // call has to keep a copy.
        featureDatabase->update(package);
    }
    const float processMilliseconds = timing.getDurationMilliseconds(true);
    lastDuration = swapMilliseconds + processMilliseconds;
    if (AR::Common::Logger::getInstance().getLevel() >= AR::Common::Logger::LEVEL_INFO) {
        AR_LOG_INFO("RelocatorSyncTask::execute(): Finished with %.2fms swapping and %.2fms processing for %zu "
                    "keyframes (%zu in map), %zu map points (%zu in map) and %zu observations (%zu updated)",
                    double(swapMilliseconds), double(processMilliseconds), size_t(processedKeyframes.size()),
                    size_t(map->getKeyframeSet().size()), size_t(processedMapPoints.size()),
                    size_t(map->getMapPointSet().size()), numObsChecked, numObsUpdated);
        AR_LOG_INFO("RelocatorSyncTask [%.3f] DONE time overall: %.2fms (%.2f + %.2f)",
                    AR::Common::Time::getTime() - AR::Common::Time::getStartupTime(),
                    double(swapMilliseconds + processMilliseconds), double(swapMilliseconds),
                    double(processMilliseconds));
    }
}

// Works on a copy, so the name, time and duration are not written into the task's own event. The
// timestamp counts from startup, and tOverall is the duration of the last run in milliseconds.
SyncEvent RelocatorSyncTask::getSyncEventKPI() {
    SyncEvent result = event;
    result.taskName = getName();
    result.timestamp = float(AR::Common::Time::getTime() - AR::Common::Time::getStartupTime());
    result.tOverall = lastDuration;
    return result;
}

}  // namespace Mapper
}  // namespace SLAM
