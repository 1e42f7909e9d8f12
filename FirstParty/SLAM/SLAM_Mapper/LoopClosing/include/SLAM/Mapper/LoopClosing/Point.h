// A map point as the loop closer's octree holds it: its position and unique
// id. The element is its own dereferencer: coordinate i is position i.
#ifndef SLAM_MAPPER_POINT_H
#define SLAM_MAPPER_POINT_H

#include "AR/CV/Orthtree.h"
#include "AR/Math/Vector.h"

#include <cstdint>

namespace SLAM {
namespace Mapper {

struct Point {
    AR::Math::Vec3F position;
    uint32_t uniqueId;

    static float get(const Point& p, int axis) { return p.position.getItem(size_t(axis)); }
};

static_assert(sizeof(Point) == 16, "position, then the unique id");

// The octree of the gap merging: 8 children per branch, 20 points per leaf.
typedef AR::CV::Orthtree<Point, Point, float, 3, 20, AR::CV::OrthtreeHelpers::NearestNeighborNodeBase<float, 3> >
    PointOctree;

}  // namespace Mapper
}  // namespace SLAM

#endif
