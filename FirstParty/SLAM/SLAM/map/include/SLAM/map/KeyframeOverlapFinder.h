// How much of one depth keyframe's surface another keyframe sees: the first
// keyframe's ICP feature points are projected into the second keyframe's camera
// and counted on a coarse 16 x 12 grid over its image. Scores of all keyframe
// pairs of a map are cached until the map is replaced or globally adjusted.
#ifndef SLAM_KEYFRAMEOVERLAPFINDER_H
#define SLAM_KEYFRAMEOVERLAPFINDER_H

#include "SLAM/common/Camera.h"
#include "SLAM/map/ICPFeatures.h"
#include "SLAM/common/Pose.h"

#include "AR/Common/String.h"
#include "AR/Common/TimeStamp.h"
#include "AR/Common/Timing.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace SLAM {

class SourceMap;

namespace KeyframeOverlapFinder_Helpers {

class ICPFeatureCoverage {
public:
    static constexpr int ROWS = 12;
    static constexpr int COLS = 16;
    typedef AR::Math::Matrix<int32_t, ROWS, COLS> Grid;

    ICPFeatureCoverage() { clear(); }

    void clear();
    // Counts the points (keyframe camera frame) that T moves in front of the
    // camera and that project into its image; (0, 0, 0) stands for no point.
    void add(const ICPFeatures::ReferenceVector& points, const Camera& camera, const Pose& T);
    // The same for observed ICP points: records with the `rejected` flag set are
    // left out, (0, 0, 0) counts like any point. Any record with a 3-float
    // `point` and a one-byte `rejected` flag will do.
    template <class OBSERVED_POINTS>
    void addUsedFeatures(const OBSERVED_POINTS& points, const Camera& camera, const Pose& T) {
        const Projector projector(camera);
        for (typename OBSERVED_POINTS::const_iterator it = points.begin(); it != points.end(); ++it) {
            if (it->rejected) continue;
            addPoint(projector, T, it->point.getItem(0), it->point.getItem(1), it->point.getItem(2));
        }
    }
    void add(const ICPFeatureCoverage& other);
    // Over the cells the other grid covers: its count where this grid is empty,
    // else 0.3 of it.
    float computeDiff(const ICPFeatureCoverage& other) const;
    // Points that landed in the image.
    int32_t getCoverage() const;
    int32_t getNumCellsToFill(int32_t threshold) const;

    const Grid& getGrid() const { return grid; }

private:
    // The camera's image-to-grid scales and intrinsics, taken once per call.
    struct Projector {
        explicit Projector(const Camera& c);
        const Camera& camera;
        float sx, sy, fx, fy, cx, cy;
    };
    void addPoint(const Projector& projector, const Pose& T, float x, float y, float z);

    Grid grid;
};

}  // namespace KeyframeOverlapFinder_Helpers

class KeyframeOverlapFinder {
public:
    // A pair whose projection lands this many points or fewer in the image does
    // not overlap.
    static constexpr int32_t MIN_COVERAGE = 76;

    typedef std::pair<std::pair<uint16_t, uint16_t>, int32_t> Score;
    typedef AR::Common::Vector<Score, AR::Common::VectorGrowConstant<16> > ScoreVector;

    KeyframeOverlapFinder();

    void clear();
    // Scores every keyframe pair of the map not yet in the table; the table is
    // emptied first when the map, its generation or its global adjustment
    // changed, or the map is at revision 1. Pairs with a keyframe that has no
    // ICP features score 0.
    void update(const SourceMap& map);
    // The score of (a, b), else of (b, a), else 0.
    int32_t getOverlapScore(uint16_t a, uint16_t b) const;

    const ScoreVector& getScores() const { return scores; }

private:
    // The position of (a, b) in the sorted table, or where it would go.
    ScoreVector::iterator lowerBound(uint16_t a, uint16_t b);
    ScoreVector::const_iterator find(uint16_t a, uint16_t b) const;

    ScoreVector scores;
    AR::Common::String cachedMapName;
    uint16_t cachedMapIndex;
    uint32_t cachedMapRevision;
    uint32_t cachedGbaRevision;
    uint32_t cachedLoopCloserRevision;
    AR::Common::TimeStamp cachedRevisionTime;
    float cachedScale;
    AR::Common::Timing overallTiming;
    AR::Common::Timing iterationTiming;
    AR::Common::Timing stepTiming;
};

}  // namespace SLAM

#endif
