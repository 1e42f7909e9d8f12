// What the mapping side publishes to a tracker: map points to be tracked as
// slice features and the map's anchors. Both lists are double-buffered: the
// mapping side writes the half that is not published, then publishes it by
// setting its offset and size. A reader uses only [offset, offset + size) and
// never the list counts, which stay at capacity.
#ifndef VIO_SLAMMAPPERDATA_H
#define VIO_SLAMMAPPERDATA_H

#include "AR/Common/SmallVector.h"
#include "VIO/features/SLAMMapPointData.h"
#include "VIO/common/SensorFusionTypes.h"

#include <cstdint>

namespace VIO {

// One anchor of the map as the tracker's front end sees it; same fields as
// the map copy's anchor.
struct AnchorPoint {
    uint32_t id = 0;
    uint32_t revision = 0;  // map revision of the anchor's last update
    SE3Pose pose;           // map frame
};

struct SLAMMapperData {
    static constexpr uint32_t MAP_POINT_CAPACITY = 4000;
    static constexpr uint32_t ANCHOR_CAPACITY = 200;
    // Each half of a list holds one publication.
    static constexpr uint32_t MAP_POINT_HALF = MAP_POINT_CAPACITY / 2;
    static constexpr uint32_t ANCHOR_HALF = ANCHOR_CAPACITY / 2;
    // Offset of a list with nothing published yet.
    static constexpr int32_t NONE_PUBLISHED = -1;

    // Every slot in its empty state: map-point ids all ones, anchors at identity.
    SLAMMapperData() {
        mapPointsData.resize(MAP_POINT_CAPACITY);
        anchorData.resize(ANCHOR_CAPACITY);
    }

    bool allocated = true;
    int32_t mapPointsDataOffset = NONE_PUBLISHED;  // 0 or 2000
    uint32_t mapPointsDataSize = 0;                // at most 2000
    int32_t loopClosureRevision = 0;
    int32_t maxEvenMapPointId = 0;
    int32_t anchorDataOffset = NONE_PUBLISHED;  // 0 or 100
    uint32_t anchorDataSize = 0;                // at most 100
    AR::Common::SmallVector<SLAMMapPointData, MAP_POINT_CAPACITY> mapPointsData;
    AR::Common::SmallVector<AnchorPoint, ANCHOR_CAPACITY> anchorData;
};

}  // namespace VIO

#endif
