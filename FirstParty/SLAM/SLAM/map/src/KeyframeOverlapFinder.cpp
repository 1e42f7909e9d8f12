/*
 * Scores how many of one keyframe's ICP points another keyframe would see, and keeps the scores
 * sorted by id pair so that a later update computes just the missing pairs. The update walks the
 * pairs of keyframes in a map, moves the points of the first into the camera of the second, counts
 * on a coarse grid those that land in the image, and stores the count where a binary search says
 * it belongs. Score queries read this list and compute nothing, so an update has to come first.
 */
#include "SLAM/map/KeyframeOverlapFinder.h"

#include "SLAM/map/SourceMap.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

#include <algorithm>
#include <cmath>

namespace SLAM {

namespace KeyframeOverlapFinder_Helpers {

namespace {

// The grid index of a scaled image coordinate, or -1 outside [0, limit].
int cellIndex(float scaled, int limit) {
    // Truncation toward zero puts -0.5 in cell 0; non-finite values fail here.
    if (!(scaled > -1.0f && scaled < static_cast<float>(limit + 1))) return -1;
    // With an image 640 wide, pixel x = 320 scales to 320 * 16 / 640 = 8 and falls in column 8.
    return static_cast<int>(scaled);
}

}  // namespace

ICPFeatureCoverage::Projector::Projector(const Camera& c)
    : camera(c),
      sx(16.0f / c.imageSize.getItem(0)),
      sy(12.0f / c.imageSize.getItem(1)),
      fx(c.focalLength.getItem(0)),
      fy(c.focalLength.getItem(1)),
      cx(c.principalPoint.getItem(0)),
      cy(c.principalPoint.getItem(1)) {}

void ICPFeatureCoverage::clear() {
    for (int r = 0; r < ROWS; ++r) {
        for (int c = 0; c < COLS; ++c) grid.getItem(r, c) = 0;
    }
}

// T takes the point into the camera's frame; dividing by depth, distorting and applying focal
// length and principal point give a pixel, which sx and sy turn into grid units. A point outside
// the grid leaves the counts as they are.
void ICPFeatureCoverage::addPoint(const Projector& projector, const Pose& T, float x, float y, float z) {
    const AR::Math::Vec3F q = T.rotation() * AR::Math::Vec3F(x, y, z) + T.translation();
    // The division by depth would mirror a point behind the camera, and it could then land inside
    // the image.
    if (q.getItem(2) < 0.0f) return;
    const Camera::Vec2 distorted =
        projector.camera.distort(Camera::Vec2(q.getItem(0) / q.getItem(2), q.getItem(1) / q.getItem(2)));
    const int column = cellIndex((projector.fx * distorted.getItem(0) + projector.cx) * projector.sx, COLS - 1);
    if (column < 0) return;
    const int row = cellIndex((projector.fy * distorted.getItem(1) + projector.cy) * projector.sy, ROWS - 1);
    if (row < 0) return;
    grid.getItem(row, column) += 1;
}

void ICPFeatureCoverage::add(const ICPFeatures::ReferenceVector& points, const Camera& camera, const Pose& T) {
    const Projector projector(camera);
    for (uint32_t i = 0; i < points.size(); ++i) {
        const float x = points[i].getItem(0), y = points[i].getItem(1), z = points[i].getItem(2);
        // The extractor leaves (0, 0, 0) where it found no point.
        if (x == 0.0f && y == 0.0f && z == 0.0f) continue;
        addPoint(projector, T, x, y, z);
    }
}

void ICPFeatureCoverage::add(const ICPFeatureCoverage& other) {
    for (int r = 0; r < ROWS; ++r) {
        for (int c = 0; c < COLS; ++c) grid.getItem(r, c) += other.grid.getItem(r, c);
    }
}

// Weighs what the other grid has against this one, so the result is not symmetric. Points in cells
// that are empty here count in full, points in cells already filled count 0.3 each: 10 in an empty
// cell and 10 in a filled one give 10 + 3 = 13.
float ICPFeatureCoverage::computeDiff(const ICPFeatureCoverage& other) const {
    float diff = 0.0f;
    for (int r = 0; r < ROWS; ++r) {
        for (int c = 0; c < COLS; ++c) {
            const int32_t count = other.grid.getItem(r, c);
            if (count <= 0) continue;
            diff += grid.getItem(r, c) == 0 ? static_cast<float>(count) : 0.3f * static_cast<float>(count);
        }
    }
    return diff;
}

// Sums points, not filled cells: 50 points in a single cell give 50.
int32_t ICPFeatureCoverage::getCoverage() const {
    int32_t sum = 0;
    for (int r = 0; r < ROWS; ++r) {
        for (int c = 0; c < COLS; ++c) sum += grid.getItem(r, c);
    }
    return sum;
}

// Counts the cells holding fewer than threshold points; a threshold of 1 gives the number of empty
// cells.
int32_t ICPFeatureCoverage::getNumCellsToFill(int32_t threshold) const {
    int32_t cells = 0;
    for (int r = 0; r < ROWS; ++r) {
        for (int c = 0; c < COLS; ++c) cells += grid.getItem(r, c) < threshold ? 1 : 0;
    }
    return cells;
}

}  // namespace KeyframeOverlapFinder_Helpers

KeyframeOverlapFinder::KeyframeOverlapFinder()
    : cachedMapIndex(0), cachedMapRevision(0), cachedGbaRevision(0), cachedLoopCloserRevision(0), cachedScale(1.0f) {}

void KeyframeOverlapFinder::clear() { scores.clear(); }

// Returns the first entry whose id pair is not less than (a, b), which is also where that pair has
// to be inserted. It relies on scores being sorted by pair, first id before second.
KeyframeOverlapFinder::ScoreVector::iterator KeyframeOverlapFinder::lowerBound(uint16_t a, uint16_t b) {
    const std::pair<uint16_t, uint16_t> key(a, b);
    return std::lower_bound(scores.begin(), scores.end(), key,
                            [](const Score& entry, const std::pair<uint16_t, uint16_t>& k) { return entry.first < k; });
}

KeyframeOverlapFinder::ScoreVector::const_iterator KeyframeOverlapFinder::find(uint16_t a, uint16_t b) const {
    // The cast is needed just to call the non-const lowerBound, which changes nothing in scores.
    ScoreVector::iterator it = const_cast<KeyframeOverlapFinder*>(this)->lowerBound(a, b);
    if (it != scores.end() && it->first.first == a && it->first.second == b) return it;
    return scores.end();
}

// A pair is stored in the order in which update met its keyframes, so both orders are tried. A
// result of 0 stands for an unknown pair as well as for one with too little overlap.
int32_t KeyframeOverlapFinder::getOverlapScore(uint16_t a, uint16_t b) const {
    ScoreVector::const_iterator it = find(a, b);
    if (it != scores.end()) return it->second;
    it = find(b, a);
    return it != scores.end() ? it->second : 0;
}

void KeyframeOverlapFinder::update(const SourceMap& map) {
    overallTiming.beginSection(true);
    const MapId& mapId = map.getMapId();
    // Old scores survive an ordinary change of map revision. They are dropped when no map name was
    // cached, when the name or generation differs, when the revision is 1, or when the GBA
    // revision has moved.
    const bool keep = cachedMapName.length() > 0 && cachedMapName == mapId.id.getId() &&
                      cachedMapIndex == mapId.generation && map.getMapRevision() != 1 &&
                      cachedGbaRevision == map.getGbaRevision();
    if (!keep) scores.clear();
    cachedMapName = mapId.id.getId();
    cachedMapIndex = mapId.generation;
    cachedMapRevision = map.getMapRevision();
    cachedGbaRevision = map.getGbaRevision();
    cachedLoopCloserRevision = map.getLoopCloserRevision();
    cachedRevisionTime = map.getRevisionTimeStamp();
    cachedScale = map.getMapScaleFactor();

    float iterationMs = 0.0f, findMs = 0.0f, computeMs = 0.0f, insertMs = 0.0f;
    int innerIterations = 0;
    KeyframeOverlapFinder_Helpers::ICPFeatureCoverage coverage;
    const SourceKeyframeVectorWithUniqueId& keyframes = map.getKeyframeSet().getKeyframes();
    for (SourceKeyframeVectorWithUniqueId::const_iterator k1 = keyframes.begin(); k1 != keyframes.end(); ++k1) {
        iterationTiming.beginSection(true);
        const SourceKeyframe& first = **k1;
        const uint16_t id1 = first.getId().uniqueId.get();
        // Starting at k1 takes each pair once and includes the keyframe paired with itself: 4
        // keyframes give 4 + 3 + 2 + 1 = 10 passes.
        for (SourceKeyframeVectorWithUniqueId::const_iterator k2 = k1; k2 != keyframes.end(); ++k2) {
            ++innerIterations;
            const SourceKeyframe& second = **k2;
            const uint16_t id2 = second.getId().uniqueId.get();

            stepTiming.beginSection(true);
            // Searched afresh on each pass, because the insertion below can invalidate earlier
            // iterators. Nothing touches scores between here and that insertion, so position still
            // holds there.
            ScoreVector::iterator position = lowerBound(id1, id2);
            const bool present = position != scores.end() && position->first.first == id1 && position->first.second == id2;
            stepTiming.endSection();
            findMs += stepTiming.getDurationMilliseconds(false);
            if (present) continue;

            stepTiming.beginSection(true);
            int32_t score = 0;
            // Keyframes without ICP features (not made from depth) overlap nothing.
            if (first.getICPFeatures() && second.getICPFeatures()) {
                // The grid is shared by the whole loop and would otherwise still hold the previous
                // pair's points.
                coverage.clear();
                const Pose& P2 = second.getPose();
                const Pose& Q1 = first.getInversePose();
                // Chains the inverse pose of the first with the pose of the second: R = R2 * R1inv
                // and t = R2 * t1inv + t2. A point thus goes from the first camera through the map
                // frame into the second camera.
                const Pose T(static_cast<const AR::Math::Matrix33F&>(P2.rotation()) *
                                 static_cast<const AR::Math::Matrix33F&>(Q1.rotation()),
                             P2.rotation() * Q1.translation() + P2.translation());
                const Camera& camera = map.getCamera(static_cast<int>(second.getCameraIndex()));
                coverage.add(first.getICPFeatures()->pointsNormals, camera, T);
                score = coverage.getCoverage();
                // Weak overlaps become 0 but are stored all the same, so the pair is found next
                // time instead of being projected again.
                if (score <= MIN_COVERAGE) score = 0;
            }
            stepTiming.endSection();
            computeMs += stepTiming.getDurationMilliseconds(false);

            stepTiming.beginSection(true);
            scores.insert(position, Score(std::pair<uint16_t, uint16_t>(id1, id2), score));
            stepTiming.endSection();
            insertMs += stepTiming.getDurationMilliseconds(false);
        }
        iterationTiming.endSection();
        iterationMs += iterationTiming.getDurationMilliseconds(false);
    }
    overallTiming.endSection();
    AR_LOG_INFO("KeyframeOverlapFinder::update(),overall,%.2fms,it,%.4fms,%d,find,%.4fms,compute,%.4fms,insert,%.4fms",
                static_cast<double>(overallTiming.getDurationMilliseconds(false)), static_cast<double>(iterationMs),
                innerIterations, static_cast<double>(findMs), static_cast<double>(computeMs),
                static_cast<double>(insertMs));
}

}  // namespace SLAM
