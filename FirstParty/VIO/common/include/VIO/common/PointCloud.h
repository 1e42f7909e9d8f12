// A request for the tracker's point cloud: the caller's array and capacity in,
// the number of points written and the cloud's revision out.
#ifndef VIO_POINTCLOUD_H
#define VIO_POINTCLOUD_H

#include <cstdint>

namespace VIO {

// 16 bytes: the boundary's map-point layout.
struct MapPoint {
    float translation[3];
    uint32_t id;
};
static_assert(sizeof(MapPoint) == 16, "map point is 16 bytes");

struct PointCloud {
    int32_t revision = 0;
    int32_t count = 0;
    MapPoint* points = nullptr;
    int32_t capacity = 0;
};

}  // namespace VIO

#endif
