// An observer of the mapper's source maps: after each mapper cycle the map
// manager tells every registered observer which maps, keyframes and map points
// were added, changed or removed since the cycle before. Called on the mapper
// thread with the map manager's list lock held: an observer must not call the
// map manager. The vectors and the pointers in them live only for the call.
#ifndef SLAM_MAPPER_IMAPOBSERVER_H
#define SLAM_MAPPER_IMAPOBSERVER_H

#include "SLAM/common/MapId.h"
#include "SLAM/map/SourceKeyframe.h"
#include "SLAM/map/SourceMap.h"
#include "SLAM/map/SourceMapPoint.h"

#include "AR/Common/Vector.h"

#include <cstdint>

namespace SLAM {
namespace Mapper {

class IMapObserver {
public:
    typedef AR::Common::Vector<const SourceKeyframe*> KeyframeVector;
    typedef AR::Common::Vector<const SourceMapPoint*> MapPointVector;
    typedef AR::Common::Vector<uint32_t> MapPointUniqueIdVector;

    virtual ~IMapObserver() {}

    // A map whose id (name and generation) was not there at the previous check.
    virtual void onMapAdded(SourceMap* map) = 0;
    // After the keyframe and point news of a map that changed.
    virtual void onMapChanged(SourceMap* map) = 0;
    // An id of the previous check that no map carries any more.
    virtual void onMapRemoved(const MapId& mapId) = 0;
    virtual void onKeyframeAdded(SourceMap* map, const SourceKeyframe* keyframe) = 0;
    virtual void onKeyframeRemoved(SourceMap* map, uint16_t keyframeUniqueId) = 0;
    // Keyframes whose revision changed.
    virtual void onKeyframesUpdated(SourceMap* map, const KeyframeVector& keyframes) = 0;
    virtual void onMapPointsAdded(SourceMap* map, const MapPointVector& mapPoints) = 0;
    virtual void onMapPointsRemoved(SourceMap* map, const MapPointUniqueIdVector& mapPointIds) = 0;
    // Map points whose observation or position revision changed.
    virtual void onMapPointsUpdated(SourceMap* map, const MapPointVector& mapPoints) = 0;
};

// The registered observers, in registration order; never null.
typedef AR::Common::Vector<IMapObserver*> MapObserverVector;

}  // namespace Mapper
}  // namespace SLAM

#endif
