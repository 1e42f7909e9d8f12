/*
 * Holds the tracker's copy of a map and answers lookups by id. Keyframes and map points are filled
 * in from outside; updateInternals must then run, because the lookups go through the id list and
 * the hash index that it builds. An index lookup signals a missing id by returning the container's
 * size, which the pointer lookups turn into null. Stereo groups are kept in two tables, from
 * secondary to primary and from primary to secondaries.
 */
#include "SLAM/trackermap/Map.h"

#include "AR/Common/LogError.h"

namespace SLAM {

Map::Map()
    : mapPointIndexById(RESERVED_MAP_POINTS),
      mapRevision(0),
      gbaRevision(0),
      loopCloserRevision(0),
      structureChangeCounter(0),
      revisionTimeStamp(AR::Common::TimeStamp::current()),
      mapScaleFactor(1.0f),
      numSourceKeyframes(0),
      numSourceMapPoints(0),
      activeKeyframeGroupId(0) {
    mapPoints.reserve(RESERVED_MAP_POINTS);
    observations.reserve(RESERVED_OBSERVATIONS);
    anchors.reserve(RESERVED_ANCHORS);
}

void Map::clear() {
    keyframes.clear();
    // Goes together with the keyframes: getKeyframeIndex asserts that both lists have the same
    // length.
    keyframesIds.clear();
    mapPoints.clear();
    mapPointIndexById.clear();
    observations.clear();
    anchors.clear();
    primaryOfSecondary.clear();
    stereoKeyframeGroups.clear();
    mapRevision = 0;
    gbaRevision = 0;
    loopCloserRevision = 0;
    structureChangeCounter = 0;
    numSourceKeyframes = 0;
    numSourceMapPoints = 0;
    keyframeSetStats.clear();
    revisionTimeStamp = AR::Common::TimeStamp::current();
    mapScaleFactor = 1.0f;
}

bool Map::isInitialized(unsigned int mode) const {
    // Mode 3 is satisfied by keyframes alone, since the second test still applies when there are
    // no points. Mode 0 gives false.
    if ((mode & 1u) && mapPoints.size() > 0 && keyframes.size() > 0) return true;
    return (mode & 2u) && keyframes.size() > 0;
}

uint32_t Map::getMapPointIndex(MapPointId::UniqueId uniqueId) const {
    AR::Common::FlatMap<MapPointId::UniqueId, uint32_t>::const_iterator found = mapPointIndexById.find(uniqueId);
    if (found == mapPointIndexById.end()) return mapPoints.size();
    // The bound is tested first so that a stale index is never used to read. A mismatch is
    // reported but the index is still returned, which is why getMapPoint checks the range again.
    if (found->second >= mapPoints.size() || !(mapPoints[found->second].getUniqueId() == uniqueId)) {
        AR::Common::logError("mapPoints[it->second].getUniqueId()==uniqueId", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    return found->second;
}

const MapPoint* Map::getMapPoint(MapPointId::UniqueId uniqueId) const {
    const uint32_t index = getMapPointIndex(uniqueId);
    return index < mapPoints.size() ? &mapPoints[index] : nullptr;
}

uint32_t Map::getKeyframeIndex(KeyframeId::UniqueId uniqueId) const {
    AR_ASSERT(keyframes.size()==keyframesIds.size());
    // Until updateInternals has run, the lists can differ in length, so the search stays within
    // the shorter one.
    const uint32_t n = keyframesIds.size() < keyframes.size() ? keyframesIds.size() : keyframes.size();
    for (uint32_t i = 0; i < n; ++i) {
        if (keyframesIds[i] == uniqueId) {
            AR_ASSERT(keyframes[i].getUniqueId()==uniqueId);
            return i;
        }
    }
    return keyframes.size();
}

const Keyframe* Map::getKeyframe(KeyframeId::UniqueId uniqueId) const {
    const uint32_t index = getKeyframeIndex(uniqueId);
    return index < keyframes.size() ? &keyframes[index] : nullptr;
}

Map::StereoUniqueIdVector Map::getStereoPairKeyframeIds(KeyframeId::UniqueId uniqueId) const {
    StereoUniqueIdVector result;
    const Keyframe* keyframe = getKeyframe(uniqueId);
    KeyframeId::UniqueId primary = uniqueId;
    // A secondary, or an id without a keyframe in the copy, has to be led to its primary through
    // the table.
    if (!keyframe || !keyframe->isPrimaryCamera()) {
        const PrimaryOfSecondaryTable::const_iterator recorded = primaryOfSecondary.find(uniqueId.get());
        if (recorded == primaryOfSecondary.end()) return result;
        primary = recorded->second;
    }
    const StereoKeyframeGroupTable::const_iterator group = stereoKeyframeGroups.find(primary.get());
    // With primary 5 and secondary 6, asking for either gives {6, 5}. A primary without a recorded
    // group gives only itself.
    if (group != stereoKeyframeGroups.end()) result = group->second;
    // A group of two secondaries leaves no room: reported, the secondaries stay.
    result.push_back(primary);
    return result;
}

Map::KeyframePointerVector Map::getKeyframesByGroup(int groupId) const {
    KeyframePointerVector result;
    for (uint32_t i = 0; i < keyframes.size(); ++i) {
        // The pointers refer to the map's own storage and hold only until the keyframes are
        // cleared or refilled.
        if (keyframes[i].keyframeGroupId == groupId) result.push_back(&keyframes[i]);
    }
    return result;
}

void Map::addStereoKeyframeGroup(KeyframeId::UniqueId primary, const StereoUniqueIdVector& secondaries) {
    for (uint32_t i = 0; i < secondaries.size(); ++i) {
        // Both tables need the group: without this entry a secondary could not find its primary,
        // and without the one below the primary would have no secondaries.
        primaryOfSecondary.insert(PrimaryOfSecondaryTable::value_type(secondaries[i].get(), primary));
    }
    stereoKeyframeGroups.insert(StereoKeyframeGroupTable::value_type(primary.get(), secondaries));
}

void Map::updateInternals() {
    // Position i must belong to keyframe i, since a position found in this list is used as the
    // keyframe's index.
    keyframesIds.resize(keyframes.size());
    for (uint32_t i = 0; i < keyframesIds.size(); ++i) keyframesIds[i] = keyframes[i].getUniqueId();

    mapPointIndexById.clear();
    const uint32_t numPoints = mapPoints.size();
    uint64_t buckets = mapPointIndexById.bucket_count();
    // Makes room before the insertions. With 1024 buckets and 3000 points the count doubles to
    // 2048, then 4096; with exactly 1024 points it becomes 2048. The 64-bit count keeps the
    // doubling from wrapping at 32 bits.
    if (buckets <= numPoints) {
        do {
            buckets *= 2;
        } while (buckets < numPoints);
        mapPointIndexById.rehash(static_cast<uint32_t>(buckets));
    }
    for (uint32_t i = 0; i < numPoints; ++i) {
        // For points with ids 7, 8, 7 the index ends with 7 at 2 and 8 at 1.
        std::pair<AR::Common::FlatMap<MapPointId::UniqueId, uint32_t>::iterator, bool> inserted =
            mapPointIndexById.insert(std::make_pair(mapPoints[i].getUniqueId(), i));
        // A repeated id points at its last copy.
        if (!inserted.second && inserted.first != mapPointIndexById.end()) inserted.first->second = i;
    }
}

}  // namespace SLAM
