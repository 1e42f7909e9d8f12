// The coarse depth picture of the map points expected in a new keyframe: their
// depths drawn at a quarter of the image resolution with the interest-point
// filter's stamp, and per grid cell the range of depths drawn, from which the
// keypoint detectors judge whether a map point hides behind others. After
// CROWDED points a cell takes a further point only where it lies in front.
#ifndef SLAM_DEPTHMASK_H
#define SLAM_DEPTHMASK_H

#include "SLAM/common/Camera.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/records/ObservedMapPoint.h"
#include "SLAM/common/Pose.h"
#include "SLAM/map/SourceMapPoint.h"
#include "SLAM/map/SourceMapPointSet.h"
#include "SLAM/records/TrackingResults.h"

#include "AR/CV/Image/Image.h"
#include "AR/Common/LogError.h"
#include "AR/Math/Vector.h"

#include <algorithm>
#include <cstring>

namespace SLAM {

// The border the keypoint detectors keep: 5 pixels, bounds included.
inline bool isInsideBorder(const AR::Math::Vec2F& p, const Camera& camera) {
    const float w = camera.imageSize.getItem(0);
    const float h = camera.imageSize.getItem(1);
    return p.getItem(0) >= 5.0f && p.getItem(0) <= w - 5.0f && p.getItem(1) >= 5.0f && p.getItem(1) <= h - 5.0f;
}

template <int GRID_WIDTH, int GRID_HEIGHT, int CROWDED>
class DepthMask {
public:
    static constexpr int NUM_CELLS = GRID_WIDTH * GRID_HEIGHT;
    static constexpr int MASK_SHIFT = 2;
    static constexpr float EMPTY_MIN_DEPTH = 1e37f;

    struct Cell {
        unsigned count;
        float minDepth;
        float maxDepth;
        float threshold;
        // Map points sent to verification in this cell.
        unsigned counter;
    };

    DepthMask() : size(0, 0), scale{0.0f, 0.0f} { clear(); }
    ~DepthMask() = default;
    DepthMask(const DepthMask&) = delete;
    DepthMask& operator=(const DepthMask&) = delete;

    void setSize(const AR::Math::Vec2I& newSize) {
        size = newSize;
        const AR::CV::PixelPos maskSize(newSize.getItem(0) >> MASK_SHIFT, newSize.getItem(1) >> MASK_SHIFT);
        depth.allocPixels(maskSize, AR::Common::MEMORY_ALIGNMENT_16);
        scale[0] = float(GRID_WIDTH) / float(newSize.getItem(0));
        scale[1] = float(GRID_HEIGHT) / float(newSize.getItem(1));
        clear();
    }

    void clear() {
        if (depth.pixels() != nullptr) {
            const int w = depth.size().getItem(0);
            for (int y = 0; y < depth.size().getItem(1); ++y) std::fill(depth.pixels(0, y), depth.pixels(0, y) + w, 0.0f);
        }
        for (Cell& c : cells) c = Cell{0u, EMPTY_MIN_DEPTH, 0.0f, 0.0f, 0u};
    }

    // The filter's stamp geometry, keeping the nearest depth per pixel; false
    // when the clipped stamp is at most one pixel wide or high.
    bool drawToMask(const AR::Math::Vec2I& m, float z) {
        const int w = depth.size().getItem(0);
        const int h = depth.size().getItem(1);
        if (depth.pixels() == nullptr) return false;
        const int x0 = std::max(m.getItem(0) - 2, 0);
        const int x1 = m.getItem(0) + 2 < w ? m.getItem(0) + 2 : w - 1;
        const int y0 = std::max(m.getItem(1) - 2, 0);
        const int y1 = m.getItem(1) + 2 < h ? m.getItem(1) + 2 : h - 1;
        if (x1 <= x0 || y1 <= y0) return false;
        const bool whole = x1 - x0 == 4 && y1 - y0 == 4;
        for (int y = y0; y <= y1; ++y) {
            const bool edgeRow = whole && (y == y0 || y == y1);
            float* row = depth.pixels(0, y);
            for (int x = edgeRow ? x0 + 1 : x0; x <= (edgeRow ? x1 - 1 : x1); ++x) {
                float& d = row[x];
                d = d == 0.0f ? z : std::min(d, z);
            }
        }
        return true;
    }

    // Draws the map points of the observations (inliers only) and, with
    // usePositions, those of positions/ids, at their pixels inside the border.
    void build(const SourceMapPointSet& points, const Pose& pose, const ObservedMapPointVector& observations,
               const Camera& camera, const Vec2FVector& positions, const MapPointUniqueIdVector& ids,
               bool usePositions) {
        for (uint32_t i = 0; i < observations.size(); ++i) {
            const ObservedMapPoint& o = observations[i];
            if (!isInsideBorder(o.posPix, camera)) continue;
            const SourceMapPoint* p = points.getMapPoint(MapPointId(MapPointId::UniqueId(o.mapPointId)));
            if (p == nullptr || !p->isInlier()) continue;
            drawPoint(*p, pose, o.posPix);
        }
        if (!usePositions) return;
        for (uint32_t i = 0; i < positions.size(); ++i) {
            if (!isInsideBorder(positions[i], camera)) continue;
            if (i >= ids.size()) {
                AR::Common::logError("block!=0 && index<numItems", __FILE__, __PRETTY_FUNCTION__, __LINE__);
                return;
            }
            const SourceMapPoint* p = points.getMapPoint(MapPointId(ids[i]));
            if (p == nullptr) continue;
            drawPoint(*p, pose, positions[i]);
        }
    }

    // A tenth of each cell's depth range; a cell without drawn points gets a
    // large negative value, and no point tested later lies in one.
    void computeThresholds() {
        for (Cell& c : cells) c.threshold = (c.maxDepth - c.minDepth) / float(CROWDED);
    }

    // The cell of a pixel, or null outside the grid.
    Cell* cellOf(const AR::Math::Vec2F& p) {
        const int cx = int(p.getItem(0) * scale[0]);
        const int cy = int(p.getItem(1) * scale[1]);
        if (cx < 0 || cx >= GRID_WIDTH || cy < 0 || cy >= GRID_HEIGHT) return nullptr;
        return &cells[cy * GRID_WIDTH + cx];
    }
    // The depth drawn at a pixel's mask position; 0 (after the image report)
    // outside the picture.
    float depthAt(const AR::Math::Vec2F& p) const {
        const int mx = int(p.getItem(0)) >> MASK_SHIFT;
        const int my = int(p.getItem(1)) >> MASK_SHIFT;
        if (p.getItem(0) < 0.0f || p.getItem(1) < 0.0f || mx >= depth.size().getItem(0) ||
            my >= depth.size().getItem(1)) {
            AR::Common::logError(mx >= 0 && mx < depth.size().getItem(0) ? "nY >= 0 && nY<(int)(mSize(1))"
                                                                          : "nX >= 0 && nX<(int)(mSize(0))",
                                 __FILE__, __PRETTY_FUNCTION__, __LINE__);
            return 0.0f;
        }
        return depth.at(mx, my);
    }

    const AR::Math::Vec2I& getSize() const { return size; }
    const AR::CV::Image<float>& getDepthImage() const { return depth; }
    const Cell& getCell(int cx, int cy) const { return cells[cy * GRID_WIDTH + cx]; }

private:
    void drawPoint(const SourceMapPoint& point, const Pose& pose, const AR::Math::Vec2F& pixel) {
        const float z = (pose * point.getPosition()).getItem(2);
        Cell* c = cellOf(pixel);
        if (c == nullptr) return;
        if (c->count >= unsigned(CROWDED) && !(z < depthAt(pixel))) return;
        const AR::Math::Vec2I m(int(pixel.getItem(0)) >> MASK_SHIFT, int(pixel.getItem(1)) >> MASK_SHIFT);
        if (drawToMask(m, z)) {
            c->minDepth = std::min(c->minDepth, z);
            c->maxDepth = std::max(c->maxDepth, z);
        }
        ++c->count;
    }

    AR::Math::Vec2I size;
    float scale[2];
    Cell cells[NUM_CELLS];
    AR::CV::Image<float> depth;
};

}  // namespace SLAM

#endif
