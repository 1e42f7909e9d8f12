/*
 * Stores 3D positions in an array indexed directly by map point id, marks each written slot with a
 * flag so that gaps can be told apart, and tracks the highest id written.
 */
#include "Relocator/SourcePointStorage.h"

#include "AR/Common/LogError.h"

namespace Relocator {

SourcePointStorage::SourcePointStorage() : maxPointId(0) { points.resize(INITIAL_SIZE); }

bool SourcePointStorage::setPos(uint32_t mapPointId, const AR::Math::Vec3F& position) {
    AR_ASSERT(mapPointId<=MAX_POINT_ID);
    if (mapPointId > MAX_POINT_ID) return false;
    if (mapPointId >= points.size()) {
        // Doubles until the id fits, in 64 bits so the doubling cannot wrap: from a size of 1024,
        // id 3000 leads to 4096.
        uint64_t length = points.size() > 0 ? points.size() : INITIAL_SIZE;
        while (length <= mapPointId) length *= 2;
        points.resize(static_cast<uint32_t>(length));
        // A failed allocation has been reported by the vector, which kept its size.
        if (mapPointId >= points.size()) return false;
    }
    PointData& entry = points[mapPointId];
    entry.position = position;
    entry.flags |= FLAG_POSITION_STORED;
    if (mapPointId > maxPointId) maxPointId = mapPointId;
    return true;
}

}  // namespace Relocator
