/*
 * Finds the keyframes that best match a set of map points, by letting each point vote for the
 * keyframes that observe it, or that lie closest to a given pose. The data is a snapshot of the
 * map held in two copies: an update brings the back copy up to date while readers go on using the
 * current one, then swaps the two under the write lock. Point records can be shared between the
 * copies, so a shared record is replaced and not overwritten. Queries work on the snapshot alone
 * and see map changes after the next update.
 */
#include "SLAM/map/MapVoter.h"

#include "SLAM/map/SourceMap.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/String.h"
#include "AR/Common/Time.h"
#include "AR/Math/VectorFunctions.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace SLAM {

namespace {

// Without the limit, 70000 would wrap to 4464; here it becomes 65535.
uint16_t clampTo16(uint32_t n) { return n > 0xFFFFu ? 0xFFFFu : static_cast<uint16_t>(n); }

}  // namespace

MapVoter::MapVoter() : isReading(false), isWriting(false), lastVoteNanoseconds(0) {}

MapVoter::~MapVoter() {}

// Takes lock before updateMutex. This cannot deadlock with update, which releases updateMutex
// before it asks for lock; holding both there would reverse the order.
void MapVoter::clear() {
    lock.lockWrite();
    updateMutex.lock();
    AR_ASSERT(!isWriting);
    AR_ASSERT(!isReading);
    isWriting = true;
    currentTable.clear();
    backTable.clear();
    currentKFInfos.clear();
    backKFInfos.clear();
    currentCounts.clear();
    backCounts.clear();
    isWriting = false;
    updateMutex.unlock();
    lock.unlockWrite();
}

void MapVoter::update(const SourceMap* map) {
    if (!map) return;
    updateMutex.lock();
    // The slow part runs without the write lock, so votes can go on meanwhile; it reads the
    // current table but writes to the back copy.
    refresh(map, currentTable, backTable, backKFInfos, backCounts, updateTiming);
    updateMutex.unlock();

    lock.lockWrite();
    AR_ASSERT(!isWriting);
    AR_ASSERT(!isReading);
    isWriting = true;
    // The three members change hands under one write lock, so a reader never sees a table from one
    // update with counts from another.
    currentTable.swap(backTable);
    currentKFInfos.swap(backKFInfos);
    currentCounts.swap(backCounts);
    AR_ASSERT(!isReading);
    isWriting = false;
    lock.unlockWrite();
}

// Brings the back copy, which is usually one update older than the current one, to the state of
// the map. Point records are redone only if their observations revision changed, while counts and
// keyframe infos are rebuilt each time.
void MapVoter::refresh(const SourceMap* map, const MapPtInfoMap& currentTable, MapPtInfoMap& backTable,
                       KFInfos& backKFInfos, KeyframeCounts& backCounts, AR::Common::Timing& timing) {
    size_t unchangedPts = 0, reusedPts = 0, updatedPts = 0, updatedObs = 0, erasedPts = 0, numObservations = 0;
    float sectionTimes[3];

    timing.beginSection(true);
    const SourceMapPointVectorWithUniqueId& points = map->getMapPointSet().getMapPoints();
    for (SourceMapPointVectorWithUniqueId::const_iterator it = points.begin(); it != points.end(); ++it) {
        const SourceMapPoint& point = **it;
        const unsigned int key = point.getId().uniqueId.get();
        AR::Common::SmartPtr<MapPtInfo>& record = backTable[key];
        if (!record) record = AR::Common::SmartPtr<MapPtInfo>(new MapPtInfo());
        const uint32_t revision = point.getObservationsRevision();
        numObservations += point.getNumObservations();
        if (record->revision == revision) {
            ++unchangedPts;
            continue;
        }
        // Suppose a point at revision 5 is shared by both tables and moves to 6. The next update
        // finds two references and gives the back table a new record; the update after that finds
        // revision 6 in the current table and shares it.
        const MapPtInfoMap::const_iterator newer = currentTable.find(key);
        if (newer != currentTable.end() && newer->second && newer->second->revision == revision) {
            // The current table's record is up to date: share it.
            record = newer->second;
            ++reusedPts;
            continue;
        }
        if (record->getRefCount() > 1) {
            // The record is still read through the current table: the new
            // contents go into a record of their own.
            record = AR::Common::SmartPtr<MapPtInfo>(new MapPtInfo());
        }
        record->handle = point.getId();
        record->revision = revision;
        // A record with a single owner is reused and still lists the slots of its old revision.
        record->keyframeSlots.clear();
        const SourceMapPoint::ObservationContainer& observations = point.getObservations();
        for (SourceMapPoint::ObservationContainer::const_iterator o = observations.begin(); o != observations.end();
             ++o) {
            const SourceMapPoint::Observation* obs = *o;
            AR_ASSERT(obs!=NULL);
            if (!obs) continue;
            // Outlier observations get no slot here and so never vote.
            if (obs->inlier) record->keyframeSlots.push_back(obs->getKeyframeId().slot.get());
        }
        ++updatedPts;
        updatedObs += point.getNumObservations();
    }
    timing.endSection();
    sectionTimes[0] = timing.getDurationMilliseconds(false);

    timing.beginSection(true);
    // Every point of the map has its entry now: only a table with more entries
    // holds points that went away, and only then is it searched for them.
    if (backTable.size() > points.size()) {
        // With 100 points and 103 entries, 3 entries are stale. The handle stored in the record
        // tells which, and erase returns the next iterator, so the loop advances itself only when
        // it keeps an entry.
        for (MapPtInfoMap::iterator it = backTable.begin(); it != backTable.end();) {
            if (!it->second || !map->getMapPointSet().getMapPoint(it->second->handle)) {
                it = backTable.erase(it);
                ++erasedPts;
            } else {
                ++it;
            }
        }
    }
    timing.endSection();
    sectionTimes[1] = timing.getDurationMilliseconds(false);

    timing.beginSection(true);
    const SourceKeyframeVectorWithUniqueId& keyframes = map->getKeyframeSet().getKeyframes();
    backCounts.clear();
    // Indexed by slot and not by position in the list, because the point records store slots and
    // vote uses them directly as indices.
    backCounts.resize(keyframes.numSlots());
    backKFInfos.clear();
    for (SourceKeyframeVectorWithUniqueId::const_iterator it = keyframes.begin(); it != keyframes.end(); ++it) {
        const SourceKeyframe& keyframe = **it;
        const uint32_t slot = keyframe.getId().slot.get();
        if (slot < backCounts.size()) {
            KfIdCount& count = backCounts[slot];
            count.keyframeId = keyframe.getId().uniqueId.get();
            count.votes = 0;
            count.numObservations = clampTo16(keyframe.getNumObservations());
            count.numInlierObservations = clampTo16(keyframe.getNumInlierObservations());
        }
        KFInfo info;
        info.handle = keyframe.getId();
        info.pose = keyframe.getPose();
        info.meanDepth = keyframe.getMeanDepth();
        backKFInfos.push_back(info);
    }
    timing.endSection();
    sectionTimes[2] = timing.getDurationMilliseconds(false);

    AR_LOG_INFO("MapVoter::update(): executed in %.2f + %.2f + %.2f ms: %zu unchangedPts, %zu reusedPts, %zu "
                "updatedPts, %zu updatedObs, %zu erasedPts (Map has %zu keyframes, %zu points, %zu observations)",
                static_cast<double>(sectionTimes[0]), static_cast<double>(sectionTimes[1]),
                static_cast<double>(sectionTimes[2]), unchangedPts, reusedPts, updatedPts, updatedObs, erasedPts,
                static_cast<size_t>(map->getKeyframeSet().size()), static_cast<size_t>(points.size()),
                numObservations);
}

// Must be paired with endRead, which releases the read lock; a return between the two would block
// the next update for good.
void MapVoter::beginRead() const {
    lock.lockRead();
    AR_ASSERT(!isWriting);
    isReading = true;
}

void MapVoter::endRead() const {
    AR_ASSERT(!isWriting);
    isReading = false;
    lock.unlockRead();
}

// Fills counts with one entry per keyframe slot, most votes first. Unknown ids are skipped and an
// id given twice votes twice. With no ids, the entries come back with 0 votes.
void MapVoter::vote(const MapPointIdVector& ids, KeyframeCounts& counts) const {
    beginRead();
    const uint64_t start = AR::Common::Time::getTimeNanoSeconds();
    // Votes go into a copy, since currentCounts has to stay at zero votes and in slot order for
    // the next call.
    counts = currentCounts;
    for (uint32_t i = 0; i < ids.size(); ++i) {
        const MapPtInfoMap::const_iterator found = currentTable.find(ids[i].uniqueId.get());
        if (found == currentTable.end() || !found->second) continue;
        const AR::Common::Vector<uint16_t>& slots = found->second->keyframeSlots;
        for (uint32_t s = 0; s < slots.size(); ++s) {
            // A slot the counts do not cover (an observation made before its
            // keyframe was stored) votes for nothing.
            if (slots[s] < counts.size()) ++counts[slots[s]].votes;
        }
    }
    // From here on an index is no longer a slot, so a caller identifies an entry by its
    // keyframeId. The order among equal votes is unspecified.
    std::sort(counts.begin(), counts.end(),
              [](const KfIdCount& a, const KfIdCount& b) { return a.votes > b.votes; });
    // Covers copying, counting and sorting, but neither the wait for the lock nor the logging
    // below.
    lastVoteNanoseconds = AR::Common::Time::getTimeNanoSeconds() - start;

    if (AR::Common::Logger::getInstance().getLevel() == AR::Common::Logger::LEVEL_VERBOSE && counts.size() > 0) {
        AR::Common::String line("MapVoter::vote(): kfc after sort: ");
        AR::Common::String entry;
        for (uint32_t i = 0; i < counts.size() && i < 12; ++i) {
            // Keyframe 7 with 42 votes and 310 observations is printed as (7,42/310).
            entry.format("%s(%d,%d/%d)", i == 0 ? "" : ", ", static_cast<int>(counts[i].keyframeId),
                         static_cast<int>(counts[i].votes), static_cast<int>(counts[i].numObservations));
            line.append(entry.c_str());
        }
        AR_LOG_VERBOSE("%s", line.c_str());
    }
    endRead();
}

// Expects pose as camera to map, whereas the stored keyframe poses go from map to camera. Among
// the keyframes whose viewing direction differs by less than maxAngle degrees it picks the one
// with the nearest centre; if none passes, a default KeyframeId is returned.
KeyframeId MapVoter::getPoseBasedClosestKeyframe(const Pose& pose, float maxAngle) const {
    beginRead();
    KeyframeId result;
    float bestDistance = 1e20f;
    const AR::Math::SO3<float>& R = pose.rotation();
    for (uint32_t i = 0; i < currentKFInfos.size(); ++i) {
        const KFInfo& info = currentKFInfos[i];
        const AR::Math::SO3<float>& Rk = info.pose.rotation();
        // The camera centre in the keyframe's own frame, so its z compares directly with the mean
        // depth and its length is the distance between the two centres.
        const AR::Math::Vec3F v = Rk * pose.translation() + info.pose.translation();
        // Skips keyframes whose mean scene depth the camera has reached or passed. Written as a
        // negation, the test also rejects NaN.
        if (!(v.getItem(2) < info.meanDepth)) continue;
        // Element (2, 2) of Rk * R, the cosine between the two optical axes. Roll about the axis
        // does not affect it; a sideways turn of 90 degrees gives 0.
        float cosAngle = Rk.getItem(2, 0) * R.getItem(0, 2) + Rk.getItem(2, 1) * R.getItem(1, 2) +
                         Rk.getItem(2, 2) * R.getItem(2, 2);
        AR_ASSERT(cosAngle >= -1.05f && cosAngle <= 1.05f);
        // Rounding can push the cosine of two aligned cameras just above 1, where acos returns NaN
        // and the angle test would drop the best match.
        cosAngle = std::min(1.0f, std::max(-1.0f, cosAngle));
        const float angle = std::acos(cosAngle) * 57.29578f;
        if (!(angle < maxAngle)) continue;
        const float d = std::sqrt(AR::Math::dot(v, v));
        if (d < bestDistance) {
            bestDistance = d;
            result = info.handle;
        }
    }
    endRead();
    return result;
}

// Reads the atomic value without taking the lock; 2500000 ns gives 2.5.
float MapVoter::getLastVoteMilliseconds() const {
    return static_cast<float>(static_cast<double>(lastVoteNanoseconds.load()) / 1e6);
}

}  // namespace SLAM
