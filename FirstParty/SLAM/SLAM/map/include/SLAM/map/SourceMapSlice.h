// A part of one source map that a mapper step or a map copy works on: chosen
// keyframes (a primary keyframe followed by its secondaries) and map points,
// with bit masks over their slots for quick membership tests.
#ifndef SLAM_SOURCEMAPSLICE_H
#define SLAM_SOURCEMAPSLICE_H

#include "SLAM/common/MapIdentifiers.h"

#include "AR/Common/BitField.h"

#include <cstdint>

namespace SLAM {

class SourceMap;

class SourceMapSlice {
public:
    SourceMapSlice() : map(nullptr) {}

    // Empties both lists; with a map, sizes the masks to its slot counts. All
    // bits clear.
    void reset(SourceMap* sourceMap);
    // The union of both slices' ids, each once, slots looked up again in this
    // slice's map (invalid when it no longer has them); order unspecified. The
    // masks are left as they were.
    void merge(const SourceMapSlice& other);

    // Appends the keyframe and sets its bit, growing the mask when needed.
    void addKeyframe(const KeyframeId& id);
    // Appends the point and sets its bit, growing the mask when needed.
    void addMapPoint(const MapPointId& id);

    SourceMap* getMap() const { return map; }
    const KeyframeIdVector& getKeyframeIds() const { return keyframeIds; }
    const MapPointIdVector& getMapPointIds() const { return mapPointIds; }
    const AR::Common::BitField& getKeyframeMask() const { return keyframeMask; }
    const AR::Common::BitField& getMapPointMask() const { return mapPointMask; }
    AR::Common::BitField& getMapPointMask() { return mapPointMask; }
    // Set in the mask (false beyond it).
    bool hasKeyframeSlot(uint32_t slot) const;
    bool hasMapPointSlot(uint32_t slot) const;

private:
    SourceMap* map;
    KeyframeIdVector keyframeIds;
    MapPointIdVector mapPointIds;
    AR::Common::BitField keyframeMask;
    AR::Common::BitField mapPointMask;
};

}  // namespace SLAM

#endif
