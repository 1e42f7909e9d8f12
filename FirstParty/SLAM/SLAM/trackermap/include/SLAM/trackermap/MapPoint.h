// A map point of a tracker-side map copy: id, position, normal, creation frame
// and bundle-adjustment count in one word, creation source, and a view of its
// observations in the map's one observation pool.
#ifndef SLAM_MAPPOINT_H
#define SLAM_MAPPOINT_H

#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/map/SourceMapPoint.h"

#include "AR/Common/BitField.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <cstdint>

namespace SLAM {

class Map;

class MapPoint {
public:
    static constexpr uint32_t CREATION_FRAME_MASK = 0x00FFFFFFu;

    struct Observation {
        Observation() : posPix(0.0f, 0.0f), posCam(0.0f, 0.0f), observationId(0xFFFF), keyframeId(0xFFFF) {}
        AR::Math::Vec2F posPix;  // full-resolution pixels
        AR::Math::Vec2F posCam;
        ObservationId::UniqueId observationId;
        KeyframeId::UniqueId keyframeId;
    };

    // A map point and the direction it was seen in.
    struct Sighting {
        uint32_t mapPointId;
        AR::Math::Vec3F direction;
    };
    typedef AR::Common::Vector<Sighting> SightingVector;

    MapPoint();
    // The source point with those of its inlier observations whose keyframe slot
    // is set in keyframeSlots, appended to the map's observation pool.
    MapPoint(const SourceMapPoint& mapPoint, const AR::Common::BitField& keyframeSlots, Map& map);

    // Linear search of the point's observations; null when absent.
    const Observation* getObservation(ObservationId::UniqueId observationId) const;
    uint32_t getCreationFrameIndex() const { return creationAndBA & CREATION_FRAME_MASK; }
    uint32_t getNumBundleAdjustedObservations() const { return creationAndBA >> 24; }
    uint8_t getCreationSource() const { return creationSource; }
    MapPointId::UniqueId getUniqueId() const { return uniqueId; }
    const AR::Math::Vec3F& getPosition() const { return position; }
    const AR::Math::Vec3F& getPatchNormal() const { return patchNormal; }
    const Observation* getObservations() const { return observationsBegin; }
    uint32_t getNumObservations() const { return numObservations; }

private:
    friend class MapCopier;

    MapPointId::UniqueId uniqueId;
    AR::Math::Vec3F position;
    AR::Math::Vec3F patchNormal;
    uint32_t creationAndBA;
    const Observation* observationsBegin;
    uint32_t numObservations;
    uint8_t creationSource;
};

}  // namespace SLAM

#endif
