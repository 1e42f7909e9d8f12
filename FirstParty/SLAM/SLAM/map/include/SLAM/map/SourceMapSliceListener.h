// Where the mapper's tasks report the keyframes and map points they changed, so
// that the relocator's feature database follows the map.
#ifndef SLAM_SOURCEMAPSLICELISTENER_H
#define SLAM_SOURCEMAPSLICELISTENER_H

#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/map/SourceMapSlice.h"

namespace SLAM {

class SourceMapSliceListener {
public:
    virtual ~SourceMapSliceListener() {}
    virtual void listen(const KeyframeIdVector& keyframeIds, const MapPointIdVector& mapPointIds) = 0;
    virtual void listen(const SourceMapSlice& slice) = 0;
};

}  // namespace SLAM

#endif
