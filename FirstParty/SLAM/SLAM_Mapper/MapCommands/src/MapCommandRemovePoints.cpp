/*
 * Takes inlier points out of a map, or turns them into outliers, by two separate tests: their side
 * of a set of cut planes and their distance to a set of locations. execute() first records the ids
 * and positions of the inliers, then runs each test whose input list is not empty. Both tests mark
 * their finds in hit, and the counts are made from it at the end. One index addresses ids,
 * positions and hit throughout.
 */
#include "SLAM/Mapper/MapCommands/MapCommandRemovePoints.h"

#include "SLAM/Mapper/MapManager/MapManager.h"
#include "SLAM/Mapper/Mapper/Mapper.h"
#include "SLAM/Mapper/MapManager/MapperThreadObject.h"

#include "MapIdText.h"
#include "TargetMap.h"

#include "AR/Common/Logger.h"

#include <cstdio>

#include "AR/Common/Timing.h"

namespace SLAM {
namespace Mapper {

SLAM_MAPPER_DEFINE_TYPE(MapCommandRemovePoints, MapCommand)

MapCommandRemovePoints::MapCommandRemovePoints(const AR::Common::ArrayView<Plane>& cutPlanes)
    : MapCommand(MapId()), mMakeOutlier(false), radius(0.0f), numRemoved(0), numKept(0) {
    // The command keeps its own list of planes: cutMapBehindPlanes() passes a view of a local
    // vector that is gone by the time the queued command runs.
    planes.assign(cutPlanes.begin(), cutPlanes.end());
}

MapCommandRemovePoints::MapCommandRemovePoints(const AR::Common::ArrayView<AR::Math::Vec3F>& points, float r)
    : MapCommand(MapId()), mMakeOutlier(false), radius(0.0f), numRemoved(0), numKept(0) {
    setLocationConstraints(points, r);
}

// Replaces earlier locations and radius but leaves the planes alone, so a command that holds both
// kinds of input runs both passes.
void MapCommandRemovePoints::setLocationConstraints(const AR::Common::ArrayView<AR::Math::Vec3F>& points, float r) {
    locations.assign(points.begin(), points.end());
    radius = r;
}

AR::Common::String MapCommandRemovePoints::describeOutput(int result) {
    if (result == 1) return AR::Common::String("Success");
    if (result == -1) return AR::Common::String("Failure");
    return AR::Common::String("Undefined value");
}

AR::Common::String MapCommandRemovePoints::describe() {
    char text[256];
    std::snprintf(text, sizeof(text), "MapCommandRemovePoints: %lu cut planes", static_cast<unsigned long>(planes.size()));
    return AR::Common::String(text);
}

unsigned int MapCommandRemovePoints::getProperties() const { return 0; }

namespace {

// The inlier points, collected first: removing a point changes the set.
void collectInliers(const SourceMap& map, AR::Common::Vector<MapPointId>& ids,
                    AR::Common::Vector<AR::Math::Vec3F>& positions) {
    ids.clear();
    positions.clear();
    for (const SourceMapPoint::Ptr& point : map.getMapPointSet().getMapPoints()) {
        // Outliers are neither removed nor counted as kept.
        if (!point->isInlier()) continue;
        ids.push_back(point->getId());
        positions.push_back(point->getPosition());
    }
}

}  // namespace

int MapCommandRemovePoints::execute(Mapper* mapper) {
    // Reset before the map lookup, so a run that fails reports 0 and 0 and not the counts of an
    // earlier run.
    numRemoved = 0;
    numKept = 0;
    SourceMap* map = targetMap(mapper, getMapId());
    if (!map) return -1;
    AR::Common::Vector<MapPointId> ids;
    AR::Common::Vector<AR::Math::Vec3F> positions;
    // A point is counted once: removed by the first pass that hits it, kept
    // when no pass that ran hit it.
    AR::Common::Vector<uint8_t> hit;
    collectInliers(*map, ids, positions);
    hit.assign_fast(ids.size(), 0);
    // With neither planes nor locations no point is tested, and both counts stay 0 even if the map
    // has inliers.
    const bool anyPass = planes.size() > 0 || locations.size() > 0;

    if (planes.size() > 0) {
        for (uint32_t i = 0; i < ids.size(); ++i) {
            const AR::Math::Vec3F& p = positions[i];
            bool survives = false;
            // One plane with the point in front of it is enough to keep the point; it goes only if
            // it lies behind all of them. With planes at x = 0 and x = 5, both facing +x, a point
            // at x = 3 gives sides 3 and -2 and stays, while x = -1 gives -1 and -6 and goes.
            for (uint32_t k = 0; k < planes.size() && !survives; ++k) {
                const Plane& plane = planes[k];
                const float side = (p.getItem(0) - plane.px) * plane.nx + (p.getItem(1) - plane.py) * plane.ny +
                                   (p.getItem(2) - plane.pz) * plane.nz;
                // Only the sign counts, so the normal need not have unit length. A point exactly
                // on the plane gives 0 and survives.
                survives = side >= 0.0f;
            }
            if (survives) continue;
            hit[i] = 1;
            if (mMakeOutlier) {
                map->makeMapPointOutlier(ids[i]);
            } else {
                map->removeMapPoint(ids[i]);
            }
        }
    }
    if (locations.size() > 0) {
        AR::Common::Timing timing;
        timing.beginSection(true);
        const float r2 = radius * radius;
        int removedHere = 0;
        for (uint32_t i = 0; i < ids.size(); ++i) {
            // A point taken by the plane pass must not be removed or made an outlier a second
            // time.
            if (hit[i]) continue;
            const AR::Math::Vec3F& p = positions[i];
            for (uint32_t k = 0; k < locations.size(); ++k) {
                const float dx = p.getItem(0) - locations[k].getItem(0);
                const float dy = p.getItem(1) - locations[k].getItem(1);
                const float dz = p.getItem(2) - locations[k].getItem(2);
                // Comparing squares avoids a root, and the bound is strict: with radius 2, r2 is
                // 4, so a point 2 away stays and one 1.9 away (3.61) goes. A radius of 0 hits
                // nothing.
                if (dx * dx + dy * dy + dz * dz < r2) {
                    hit[i] = 1;
                    ++removedHere;
                    if (mMakeOutlier) {
                        map->makeMapPointOutlier(ids[i]);
                    } else {
                        map->removeMapPoint(ids[i]);
                    }
                    // One location in range settles the point; going on could remove the same id
                    // again.
                    break;
                }
            }
        }
        AR_LOG_INFO("Time to remove %d points based on location : %lf", removedHere,
                    static_cast<double>(timing.getDurationMilliseconds(true)));
    }
    if (anyPass) {
        for (uint32_t i = 0; i < hit.size(); ++i) {
            if (hit[i]) {
                // Points that were only made outliers count as removed too.
                ++numRemoved;
            } else {
                ++numKept;
            }
        }
    }
    AR_LOG_INFO("MapCommandRemovePoints::execute(): Removed %zu points and kept %zu points", numRemoved, numKept);
    return 1;
}

}  // namespace Mapper
}  // namespace SLAM
