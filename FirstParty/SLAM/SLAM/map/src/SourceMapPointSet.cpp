/*
 * Stores the points of a map, hands out their unique ids and keeps running statistics about them.
 * A point first receives its id and then enters the container and the counts through addMapPoint;
 * removal and demotion to outlier take it out of the counts again, so these changes belong here
 * and not on the point directly. checkIntegrity recounts from the stored points and compares the
 * result with the statistics. idMutex guards the id counter and poolMutex the pool of observation
 * records behind get and release; neither covers the container or the statistics.
 */
#include "SLAM/map/SourceMapPointSet.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

#include <cstddef>
#include <new>

namespace SLAM {

namespace {

const uint32_t kInvalidPointUid = MapPointId::INVALID_UNIQUEID.get();
// The observation counter in SourceMapPoint skips this value, so a table entry that holds it
// cannot be a real observation id.
const uint16_t kFreeEntry = 0xFFFF;

int pointUid(const MapPointId& id) { return static_cast<int>(id.uniqueId.get()); }

}  // namespace

// The counter starts odd and advances by 2, so it stays odd.
SourceMapPointSet::SourceMapPointSet(SourceMap* owner, Config_Vesko& config)
    : uniqueIdCtr(1), map(owner), configuration(config), poolIndex(0) {
    poolBlocks.reserve(POOL_RESERVED);
    poolFree.reserve(POOL_RESERVED);
}

SourceMapPointSet::~SourceMapPointSet() { clear(); }

// Reads uniqueIdCtr without locking: createMapPoint and recreateMapPoint call it with idMutex
// already held.
bool SourceMapPointSet::idsExhausted() const {
    if (uniqueIdCtr < kInvalidPointUid) return false;
    AR_LOG_ERROR("SourceMapPointSet: Out of unique map point ids: counter is at %u", uniqueIdCtr);
    AR::Common::logError("false && \"Out of unique map point ids\"", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    return true;
}

// Creates a point that is not yet stored; the caller passes it to addMapPoint. A uniqueId of -1
// takes the next id from the counter, and any other value is used as given. Null is returned once
// the counter has reached the invalid id.
SourceMapPoint::Ptr SourceMapPointSet::createMapPoint(int creationFrameIndex, int uniqueId, bool isConstant,
                                                      bool isInlier) {
    SourceMapPoint::Ptr point = SourceMapPoint::create(creationFrameIndex, isConstant, isInlier);
    idMutex.lock();
    if (idsExhausted()) {
        idMutex.unlock();
        return SourceMapPoint::Ptr();
    }
    // The counter also moves on when the caller supplied the id, leaving a gap of one odd number.
    const uint32_t id = uniqueId != -1 ? static_cast<uint32_t>(uniqueId) : uniqueIdCtr;
    point->getId().uniqueId = MapPointId::UniqueId(id);
    // Ids handed out by the counter are odd: 1, 3, 5, ...
    uniqueIdCtr += 2;
    idMutex.unlock();
    return point;
}

// Restores a point under an id it already had and lifts the counter above that id. With the
// counter at 5, a given 8 moves it to 9, a given 9 moves it to 11, and a given 3 leaves it at 5.
SourceMapPoint::Ptr SourceMapPointSet::recreateMapPoint(MapPointId::UniqueId uniqueId, int creationFrameIndex,
                                                        bool isConstant, bool isInlier) {
    SourceMapPoint::Ptr point = SourceMapPoint::recreate(uniqueId, creationFrameIndex, isConstant, isInlier);
    idMutex.lock();
    // Only the log entry matters here: the id comes from the caller, so an exhausted counter does
    // not prevent the point from being restored.
    idsExhausted();
    point->getId().uniqueId = uniqueId;
    // Widened to 64 bits so that adding 1 or 2 cannot overflow before the comparison with the
    // invalid id.
    const uint64_t given = uniqueId.get();
    if (uniqueIdCtr <= given) {
        // The smallest odd number above the given id; the counter never wraps
        // past the invalid id.
        const uint64_t next = given % 2 == 0 ? given + 1 : given + 2;
        uniqueIdCtr = next < kInvalidPointUid ? static_cast<uint32_t>(next) : kInvalidPointUid;
    }
    idMutex.unlock();
    return point;
}

// Null means that the ids have run out, and then nothing is stored.
SourceMapPoint::Ptr SourceMapPointSet::createAndStoreMapPoint(int creationFrameIndex) {
    SourceMapPoint::Ptr point = createMapPoint(creationFrameIndex, -1, false, true);
    if (point) addMapPoint(point);
    return point;
}

// Adds an inlier to the count and its position to the sum from which the centroid is computed.
// Outliers contribute to neither.
void SourceMapPointSet::countIn(const SourceMapPoint& point) {
    if (!point.isInlier()) return;
    ++stats.numInliers;
    for (int i = 0; i < 3; ++i) stats.positionSum[i] += static_cast<double>(point.getPosition().getItem(i));
}

// Has no inlier test of its own, because makeMapPointOutlier calls it after the flag has been
// cleared; callers must make sure that the point was counted in. It subtracts the present
// position, so the sum stays exact only while positions are as they were when counted.
// rebuildStats recounts after other changes.
void SourceMapPointSet::countOut(const SourceMapPoint& point) {
    --stats.numInliers;
    for (int i = 0; i < 3; ++i) stats.positionSum[i] -= static_cast<double>(point.getPosition().getItem(i));
}

bool SourceMapPointSet::addMapPoint(SourceMapPoint::Ptr point) {
    // The null test comes first, so a null point never reaches the container. The statistics
    // change only after a successful insertion.
    if (!point || !mapPoints.insert(point)) {
        AR_LOG_ERROR("SourceMapPointSet::addMapPoint(): Map point %d already could not be added",
                     point ? pointUid(point->getId()) : -1);
        return false;
    }
    ++stats.numCurrent;
    ++stats.numAdded;
    countIn(*point);
    return true;
}

bool SourceMapPointSet::removeMapPoint(const MapPointId& id) {
    // Holding the pointer by value keeps the point alive while the container drops its entry,
    // which matters because the id passed to remove lies inside the point.
    const SourceMapPoint::Ptr point = mapPoints[id];
    if (!point) return false;
    ++stats.numRemoved;
    --stats.numCurrent;
    if (point->isInlier()) countOut(*point);
    mapPoints.remove(point->getId());
    return true;
}

// Returns true whenever the point exists, so a repeated call succeeds without counting the point
// out a second time. For a point that is already an outlier it only checks that no observation is
// still an inlier.
bool SourceMapPointSet::makeMapPointOutlier(const MapPointId& id) {
    SourceMapPoint* point = getMapPoint(id);
    if (!point) {
        AR_LOG_ERROR("SourceMapPointSet::makeMapPointOutlier(): No map point with id %d", pointUid(id));
        return false;
    }
    if (point->isInlier()) {
        point->makeOutlier();
        // Demotion does not move the point, so the position subtracted here is the one it had as
        // an inlier.
        countOut(*point);
        return true;
    }
    AR_LOG_VERBOSE("SourceMapPointSet::makeMapPointOutlier(): Map point with id %d is already an outlier", pointUid(id));
    if (!point->areAllObservationsOutliers()) {
        AR_LOG_ERROR("SourceMapPointSet::makeMapPointOutlier(): Map point %d is an outlier, but it has inlier "
                     "observation(s)",
                     pointUid(id));
        AR::Common::logError("false", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    return true;
}

// False means either that the point or observation is unknown or that the observation was already
// an inlier. The inlier flag of the point and the statistics of the set are not affected.
bool SourceMapPointSet::makeObservationInlier(const MapPointId& id, const ObservationId& observation) {
    SourceMapPoint* point = getMapPoint(id);
    if (!point) {
        AR_LOG_ERROR("SourceMapPointSet::makeObservationInlier(): No map point with id %d", pointUid(id));
        return false;
    }
    return point->setObservationInlier(observation, true);
}

bool SourceMapPointSet::makeObservationOutlier(const MapPointId& id, const ObservationId& observation) {
    SourceMapPoint* point = getMapPoint(id);
    if (!point) {
        AR_LOG_ERROR("SourceMapPointSet::makeObservationOutlier(): No map point with id %d", pointUid(id));
        return false;
    }
    return point->setObservationInlier(observation, false);
}

SourceMapPoint* SourceMapPointSet::getMapPoint(const MapPointId& id) { return mapPoints[id].get(); }

const SourceMapPoint* SourceMapPointSet::getMapPoint(const MapPointId& id) const { return mapPoints[id].get(); }

// Keeps the counter odd: 8 becomes 9, while 9 stays 9.
void SourceMapPointSet::resetUniqueIdCtr(uint32_t n) {
    idMutex.lock();
    uniqueIdCtr = n % 2 == 1 ? n : n + 1;
    idMutex.unlock();
}

// Looks at stored points only, so the result can be lower than the ids already handed out. An
// empty set gives 0.
uint32_t SourceMapPointSet::getMaximumUniqueMapPointId() const {
    uint32_t maximum = 0;
    for (SourceMapPointVectorWithUniqueId::const_iterator it = mapPoints.begin(); it != mapPoints.end(); ++it) {
        if (!(*it)) {
            AR::Common::logError("(*it).get() != NULL", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            continue;
        }
        const uint32_t uid = (*it)->getId().uniqueId.get();
        if (uid > maximum) maximum = uid;
    }
    return maximum;
}

// Walks through all points and goes on after a finding, so that one call logs every problem it can
// detect. The first pass only finds the largest keyframe id, which sizes the table for the second
// pass.
bool SourceMapPointSet::checkIntegrity() const {
    bool result = true;

    uint32_t maxKeyframeUid = 0;
    for (SourceMapPointVectorWithUniqueId::const_iterator it = mapPoints.begin(); it != mapPoints.end(); ++it) {
        if (!(*it)) continue;
        const SourceMapPoint::ObservationContainer& observations = (*it)->getObservations();
        for (SourceMapPoint::ObservationContainer::const_iterator o = observations.begin(); o != observations.end();
             ++o) {
            if (*o && (*o)->keyframeId.isUniqueIdValid() && (*o)->keyframeId.uniqueId.get() > maxKeyframeUid) {
                maxKeyframeUid = (*o)->keyframeId.uniqueId.get();
            }
        }
    }
    // For each keyframe, the observation of the current point seen there.
    AR::Common::Vector<uint16_t> seenIn;
    // Indexed directly by keyframe unique id, hence one entry more than the largest id. Without
    // any observation the table has a single entry.
    seenIn.assign_fast(maxKeyframeUid + 1, kFreeEntry);

    uint32_t numMptInls_temp = 0;
    for (SourceMapPointVectorWithUniqueId::const_iterator it = mapPoints.begin(); it != mapPoints.end(); ++it) {
        if (!(*it)) {
            AR_LOG_ERROR("SourceMapPointSet::checkIntegrity(): Map point iterator returned a NULL pointer");
            AR::Common::logError("false", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            result = false;
            continue;
        }
        const SourceMapPoint* mapPoint = it->get();
        const MapPointId& id = mapPoint->getId();
        if (!id.isUniqueIdValid()) {
            AR_LOG_ERROR("SourceMapPointSet::checkIntegrity(): Map point %d in slot %d has an invalid ID", pointUid(id),
                         static_cast<int>(id.slot.get()));
            AR::Common::logError("false", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            result = false;
        }
        if (!mapPoint->isInlier()) {
            if (!mapPoint->areAllObservationsOutliers()) {
                AR_LOG_ERROR("SourceMapPointSet::checkIntegrity(): Map point %d is an outlier, but it has inlier "
                             "observations",
                             pointUid(id));
                AR::Common::logError("false", __FILE__, __PRETTY_FUNCTION__, __LINE__);
                // The map readers refuse a map on a false result: a finding
                // must not pass.
                result = false;
            }
        } else {
            ++numMptInls_temp;
        }

        // The table describes one point at a time; entries left from the previous point would show
        // up as duplicates.
        for (uint32_t i = 0; i < seenIn.size(); ++i) seenIn[i] = kFreeEntry;
        uint32_t numInlObs_tmp = 0;
        const SourceMapPoint::ObservationContainer& observations = mapPoint->getObservations();
        for (SourceMapPoint::ObservationContainer::const_iterator o = observations.begin(); o != observations.end();
             ++o) {
            const SourceMapPoint::Observation* obs = *o;
            if (!obs) {
                AR_LOG_ERROR("Observations iterator returned a NULL pointer");
                AR::Common::logError("false", __FILE__, __PRETTY_FUNCTION__, __LINE__);
                result = false;
                continue;
            }
            if (!obs->inlier) continue;
            ++numInlObs_tmp;
            const KeyframeId& keyframe = obs->keyframeId;
            const int obsUid = static_cast<int>(obs->id.uniqueId.get());
            if (!keyframe.isUniqueIdValid()) {
                AR_LOG_ERROR("Observation %d of map point %d is active, but has no valid keyframe ID", obsUid,
                             pointUid(id));
                AR::Common::logError("false", __FILE__, __PRETTY_FUNCTION__, __LINE__);
                result = false;
                continue;
            }
            // In range because the first pass included this keyframe when it searched for the
            // largest id.
            uint16_t& entry = seenIn[keyframe.uniqueId.get()];
            if (entry != kFreeEntry) {
                AR_LOG_ERROR("Observation %d of map point %d is active and uses keyframe %d (slot %d), but observation "
                             "%d of the same map point is also in this keyframe",
                             obsUid, pointUid(id), static_cast<int>(keyframe.uniqueId.get()),
                             static_cast<int>(keyframe.slot.get()), static_cast<int>(entry));
                AR::Common::logError("false", __FILE__, __PRETTY_FUNCTION__, __LINE__);
                result = false;
            }
            // A later duplicate replaces the entry, so a third sighting in the same keyframe is
            // reported against the second.
            entry = obs->id.uniqueId.get();
        }
        // Outlier points are left out, since an inlier observation on them has already been
        // reported above.
        if (mapPoint->isInlier() && numInlObs_tmp != mapPoint->getNumInlierObservations()) {
            AR::Common::logError("numInlObs_tmp == mapPoint->getNumInlierObservations()", __FILE__,
                                 __PRETTY_FUNCTION__, __LINE__);
            AR_LOG_ERROR("Map point %zu has a mismatch between %zu inlier observations and numInlier counter (%zu)",
                         static_cast<size_t>(id.uniqueId.get()), static_cast<size_t>(numInlObs_tmp),
                         static_cast<size_t>(mapPoint->getNumInlierObservations()));
            AR::Common::logError("false", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            result = false;
        }
    }
    if (mapPoints.size() != stats.numCurrent) {
        AR::Common::logError("mapPoints.size() == stats.numCurrent", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        result = false;
    }
    if (numMptInls_temp != stats.getInliers()) {
        AR::Common::logError("numMptInls_temp == stats.getInliers()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        result = false;
    }
    return result;
}

// Divides the running position sum by the inlier count: a sum of (2, 4, 6) over 2 points gives (1,
// 2, 3). Without inliers the zero vector is returned after logging, so callers cannot tell it from
// a centroid at the origin.
AR::Math::Vec3F SourceMapPointSet::Stats::getMapPointInliersCentroid() const {
    if (numInliers == 0) {
        AR_LOG_ERROR("getMapPointInliersCentroid: num inliers is 0 - cannot compute centroid");
        return AR::Math::Vec3F(0.0f, 0.0f, 0.0f);
    }
    const double n = double(numInliers);
    return AR::Math::Vec3F(float(positionSum[0] / n), float(positionSum[1] / n), float(positionSum[2] / n));
}

void SourceMapPointSet::rebuildStats() {
    stats.clear();
    // The history restarts here: points that were added and removed earlier no longer count as
    // added.
    stats.numAdded = mapPoints.size();
    stats.numCurrent = mapPoints.size();
    // The inlier count and position sum are recounted as well: the integrity
    // check compares them with the stored points.
    for (SourceMapPointVectorWithUniqueId::const_iterator it = mapPoints.begin(); it != mapPoints.end(); ++it) {
        if (*it) countIn(**it);
    }
}

// Frees whole blocks, so records obtained from get() must not be used afterwards. The free list
// points into those blocks and has to be emptied with them.
void SourceMapPointSet::freePool() {
    poolMutex.lock();
    for (uint32_t i = 0; i < poolBlocks.size(); ++i) delete[] poolBlocks[i];
    poolBlocks.clear();
    poolFree.clear();
    poolIndex = 0;
    poolMutex.unlock();
}

// Returns the set to its starting state, including the id counter, so ids are handed out again
// from 1. The two mutexes are taken one after the other and never nested.
void SourceMapPointSet::clear() {
    mapPoints.clear();
    stats.clear();
    freePool();
    idMutex.lock();
    uniqueIdCtr = 1;
    idMutex.unlock();
}

// Prefers a released record, then the next unused one of the newest block, then a new block.
// Blocks do not move when the pool grows, so records keep their address until freePool. The result
// is null if no memory is available.
SourceMapPoint::Observation* SourceMapPointSet::get() {
    poolMutex.lock();
    SourceMapPoint::Observation* record = nullptr;
    if (poolFree.size() > 0) {
        // A reused record still holds its old contents, so it is reset before it is handed out.
        record = poolFree.back();
        poolFree.pop_back();
        *record = SourceMapPoint::Observation();
    } else {
        // poolIndex counts the records used in the newest block only; earlier blocks are used up
        // by then.
        if (poolBlocks.size() == 0 || poolIndex >= POOL_BLOCK_SIZE) {
            SourceMapPoint::Observation* block = new (std::nothrow) SourceMapPoint::Observation[POOL_BLOCK_SIZE];
            if (block) {
                poolBlocks.push_back(block);
                poolIndex = 0;
            }
        }
        // Tested again because the allocation may have failed, in which case poolIndex still
        // stands at the end of the old block.
        if (poolBlocks.size() > 0 && poolIndex < POOL_BLOCK_SIZE) record = &poolBlocks.back()[poolIndex++];
    }
    poolMutex.unlock();
    return record;
}

// Expects a record that came from get() and is released once. A record listed twice would later be
// given to two callers.
void SourceMapPointSet::release(SourceMapPoint::Observation* observation) {
    AR_ASSERT(observation!=nullptr);
    if (!observation) return;
    poolMutex.lock();
    poolFree.push_back(observation);
    poolMutex.unlock();
}

}  // namespace SLAM
