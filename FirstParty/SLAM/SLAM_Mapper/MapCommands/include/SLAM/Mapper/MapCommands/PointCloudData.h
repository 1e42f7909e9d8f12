// The points of a map as a client reads them out: world position and unique id
// of every inlier map point, and the map revision they were taken from.
#ifndef SLAM_POINTCLOUDDATA_H
#define SLAM_POINTCLOUDDATA_H

#include "AR/Common/Vector.h"

#include <cstddef>
#include <cstdint>

namespace SLAM {

struct PointCloudData {
    struct Point {
        float x;
        float y;
        float z;
        uint32_t id;
    };
    PointCloudData() : revision(0) {}

    AR::Common::Vector<Point> points;
    uint32_t revision;
};
static_assert(sizeof(PointCloudData::Point) == 16, "a point is four 32-bit words");
static_assert(offsetof(PointCloudData::Point, id) == 12, "the id follows the position");

}  // namespace SLAM

#endif
