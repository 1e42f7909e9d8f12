/*
 * Holds a selection of keyframes and points of a map as id lists, with one bit mask per list,
 * indexed by slot, for quick membership tests. reset comes first and ties the slice to a map; the
 * add methods then append an id and mark its slot.
 */
#include "SLAM/map/SourceMapSlice.h"

#include "SLAM/map/SourceMap.h"

#include "AR/Common/FlatSet.h"

namespace SLAM {

void SourceMapSlice::reset(SourceMap* sourceMap) {
    map = sourceMap;
    keyframeIds.clear();
    mapPointIds.clear();
    if (sourceMap) {
        // Sized to the slots of the map, so that the add methods seldom need to grow the mask.
        keyframeMask.reset(sourceMap->getKeyframeSet().getKeyframes().numSlots());
        mapPointMask.reset(sourceMap->getMapPointSet().getMapPoints().numSlots());
    } else {
        keyframeMask.reset(keyframeMask.size());
        mapPointMask.reset(mapPointMask.size());
    }
}

// Appends without looking for duplicates; callers ask the mask first. An id without a valid slot
// is listed but not marked.
void SourceMapSlice::addKeyframe(const KeyframeId& id) {
    keyframeIds.push_back(id);
    const uint32_t slot = id.slot.get();
    if (!id.isSlotValid()) return;
    // Slot 40 with a mask of 32 bits grows it to 41.
    if (slot >= keyframeMask.size()) keyframeMask.resize(slot + 1);
    keyframeMask.set(slot, true);
}

void SourceMapSlice::addMapPoint(const MapPointId& id) {
    mapPointIds.push_back(id);
    const uint32_t slot = id.slot.get();
    if (!id.isSlotValid()) return;
    if (slot >= mapPointMask.size()) mapPointMask.resize(slot + 1);
    mapPointMask.set(slot, true);
}

bool SourceMapSlice::hasKeyframeSlot(uint32_t slot) const { return slot < keyframeMask.size() && keyframeMask.get(slot); }

bool SourceMapSlice::hasMapPointSlot(uint32_t slot) const { return slot < mapPointMask.size() && mapPointMask.get(slot); }

// Unites both slices by unique id. The ids are collected first because the lists of this slice are
// rebuilt from them. An id that the map cannot resolve stays in the list without its slot.
void SourceMapSlice::merge(const SourceMapSlice& other) {
    AR::Common::FlatSet<uint16_t> keyframeUids;
    AR::Common::FlatSet<uint32_t> pointUids;
    const SourceMapSlice* slices[2] = {this, &other};
    for (const SourceMapSlice* slice : slices) {
        for (uint32_t i = 0; i < slice->keyframeIds.size(); ++i) keyframeUids.insert(slice->keyframeIds[i].uniqueId.get());
        for (uint32_t i = 0; i < slice->mapPointIds.size(); ++i) pointUids.insert(slice->mapPointIds[i].uniqueId.get());
    }
    keyframeIds.clear();
    mapPointIds.clear();
    for (AR::Common::FlatSet<uint16_t>::const_iterator it = keyframeUids.begin(); it != keyframeUids.end(); ++it) {
        KeyframeId id((KeyframeId::UniqueId(*it)));
        const SourceKeyframe* keyframe = map ? map->getKeyframeSet().getKeyframe(id) : nullptr;
        keyframeIds.push_back(keyframe ? keyframe->getId() : KeyframeId(KeyframeId::UniqueId(*it)));
    }
    for (AR::Common::FlatSet<uint32_t>::const_iterator it = pointUids.begin(); it != pointUids.end(); ++it) {
        MapPointId id((MapPointId::UniqueId(*it)));
        const SourceMapPoint* point = map ? map->getMapPointSet().getMapPoint(id) : nullptr;
        mapPointIds.push_back(point ? point->getId() : MapPointId(MapPointId::UniqueId(*it)));
    }
}

}  // namespace SLAM
