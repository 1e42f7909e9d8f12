// The map-point positions of one target, indexed by map point id, so that a
// matched database feature leads to its 3-D point without the map.
#ifndef RELOCATOR_SOURCEPOINTSTORAGE_H
#define RELOCATOR_SOURCEPOINTSTORAGE_H

#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <cstdint>

namespace Relocator {

class SourcePointStorage {
public:
    static constexpr uint32_t INITIAL_SIZE = 16384;
    // Bits of PointData::flags.
    static constexpr uint32_t FLAG_POSITION_STORED = 1;
    static constexpr uint32_t FLAG_NOT_OUTLIER = 2;
    // The storage length is a 32-bit count that doubles: ids from here on
    // (the all-ones invalid id among them) cannot be stored.
    static constexpr uint32_t MAX_POINT_ID = 0x7FFFFFFFu;

    struct PointData {
        PointData() : position(0.0f, 0.0f, 0.0f), flags(FLAG_NOT_OUTLIER) {}
        AR::Math::Vec3F position;
        uint32_t flags;
    };
    typedef AR::Common::Vector<PointData> PointVector;

    // INITIAL_SIZE entries, each without a position and not an outlier.
    SourcePointStorage();

    // Grows the storage by doubling until it holds the id, stores the position,
    // sets FLAG_POSITION_STORED and raises the largest id. An id above
    // MAX_POINT_ID is reported and refused; so is an id the storage cannot grow
    // to. True when stored.
    bool setPos(uint32_t mapPointId, const AR::Math::Vec3F& position);

    // Clears FLAG_NOT_OUTLIER; false, and nothing changes, for an id beyond the storage.
    bool markOutlier(uint32_t mapPointId) {
        if (mapPointId >= points.size()) return false;
        points[mapPointId].flags &= ~FLAG_NOT_OUTLIER;
        return true;
    }

    const PointVector& getPoints() const { return points; }
    uint32_t size() const { return points.size(); }
    uint32_t getMaxPointId() const { return maxPointId; }

private:
    PointVector points;
    uint32_t maxPointId;
};

}  // namespace Relocator

#endif
