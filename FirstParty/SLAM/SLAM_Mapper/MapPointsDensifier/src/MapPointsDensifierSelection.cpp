// From the scored candidates of one keypoint to at most one new point: the
// local maxima of the scores along the line, the clear winner, its good
// observations and its triangulation from all of them.
#include "SLAM/Mapper/MapPointsDensifier/MapPointsDensifierHelper.h"

#include "DensifierGeometry.h"

#include "AR/CV/Geometry/MidPoint.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

#include <algorithm>
#include <cmath>

namespace SLAM {
namespace Mapper {

using AR::Math::Vec2F;
using AR::Math::Vec3F;
using namespace DensifierGeometry;

namespace {

// A runner-up at this fraction of the best or above makes the choice ambiguous.
constexpr float AMBIGUITY_RATIO = 0.9f;
// The keypoint's own observation counts too, so a winner needs at least two further observations
// that pass the score limit.
constexpr uint32_t MIN_POINT_OBSERVATIONS = 3;

}  // namespace

// Alternates between climbing and descending along the line and emits one entry per climb. Scores
// 1, 3, 3, 3, 2, 4 give index 2 (the middle of the flat top, plateauWidth 2) and then index 5.
// Falling scores 3, 2, 1 give index 0, because a climb may have no steps.
void MapPointsDensifierHelper::calculateLocalMaxima(const ScoreIndexMapVector& scores, ScoreIndexMapVector& maxima) {
    maxima.clear();
    const uint32_t n = scores.size();
    if (n == 0) {
        AR::Common::logError("scores.size() > 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    if (n == 1) {
        maxima.push_back(scores[0]);
        return;
    }
    // Two equal scores leave maxima empty, which fillScoreMap then reports as no choice. Entries
    // copied here keep the plateauWidth they came with.
    if (n == 2) {
        if (scores[0].scoreSum > scores[1].scoreSum) maxima.push_back(scores[0]);
        if (scores[1].scoreSum > scores[0].scoreSum) maxima.push_back(scores[1]);
        return;
    }
    uint32_t i = 0;
    while (i < n - 1) {
        // Counts equal steps, not entries: three equal scores make 2. Any rise resets it, so only
        // a flat run that ends at the top is measured.
        uint32_t plateau = 0;
        while (i + 1 < n && scores[i + 1].scoreSum >= scores[i].scoreSum) {
            plateau = scores[i + 1].scoreSum == scores[i].scoreSum ? plateau + 1 : 0;
            ++i;
        }
        // The middle of the flat top.
        const uint32_t top = i - plateau / 2;
        // j becomes one past the end of the descent. It stays at n when the climb reached the last
        // score, which makes i = n - 1 below and ends the loop. The descent also accepts equal
        // scores, so a flat valley is consumed here and cannot enter the next plateau count.
        uint32_t j = n;
        if (i + 1 < n) {
            j = i + 1;
            while (j + 1 < n && scores[j + 1].scoreSum <= scores[j].scoreSum) ++j;
            ++j;
        }
        ScoreIndexMap maximum = scores[top];
        maximum.plateauWidth = plateau;
        maxima.push_back(maximum);
        // The next climb starts at the bottom of the valley.
        i = j - 1;
    }
}

// Reorders maxima in place, best first. A candidateIndex of -1 stands for "no winner", and
// extractPoint refuses it.
void MapPointsDensifierHelper::fillScoreMap(ScoreIndexMapVector& maxima, ScoreIndexMap& best) {
    if (maxima.size() == 0) {
        best.scoreSum = 0.0f;
        best.candidateIndex = -1;
        return;
    }
    std::sort(maxima.begin(), maxima.end(),
              [](const ScoreIndexMap& a, const ScoreIndexMap& b) { return a.scoreSum > b.scoreSum; });
    // With a best of 10, a runner-up of 9 is rejected and one of 8.9 is accepted. The negated
    // comparison also rejects two zero scores, whose quotient is NaN.
    if (maxima.size() >= 2 && !(maxima[1].scoreSum / maxima[0].scoreSum < AMBIGUITY_RATIO)) {
        best.scoreSum = 0.0f;
        best.candidateIndex = -1;
        return;
    }
    best = maxima[0];
}

// Appends one point to result and returns true, or returns false with result untouched. The winner
// is copied, so candidates keeps its weak observations.
bool MapPointsDensifierHelper::extractPoint(const PointDataVector& candidates, const ScoreIndexMap& best,
                                            float minScore, CameraList cameras, PointDataVector& result) const {
    // The sign is tested first, because -1 converted to unsigned would be a huge index.
    if (best.candidateIndex < 0 || uint32_t(best.candidateIndex) >= candidates.size()) return false;
    const PointData& winner = candidates[uint32_t(best.candidateIndex)];
    if (winner.observations.size() == 0) return false;
    // Observation 0 is the keypoint itself and is kept without a score test, so both loops start
    // at 1. Weak observations cannot widen the angle, since they take no part in the
    // triangulation.
    float widest = 0.0f;
    for (uint32_t k = 1; k < winner.observations.size(); ++k) {
        const Observation& o = winner.observations[k];
        if (o.score >= minScore) widest = std::max(widest, o.angle);
    }
    // The angle must be strictly above the limit. It is compared as stored;
    // verifyCandidatesWithNCC stores radians.
    if (!(widest > config.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.extraAngle)) return false;
    PointData point;
    point.position = winner.position;
    point.observations.push_back(winner.observations[0]);
    for (uint32_t k = 1; k < winner.observations.size(); ++k) {
        if (winner.observations[k].score >= minScore) point.observations.push_back(winner.observations[k]);
    }
    if (point.observations.size() < MIN_POINT_OBSERVATIONS) {
        AR_LOG_ERROR("MapPointsDensifierHelper::extractPoint(): Point has less than 3 observations");
        return false;
    }
    // Refinement comes before the push, so a point that cannot be triangulated never reaches
    // result.
    if (!refine3DPoint(point, cameras)) return false;
    result.push_back(point);
    return true;
}

// Replaces the position by one computed from all observation rays. The caller must keep the
// observation count within MAX_OBSERVATIONS, the fixed size of the arrays below, and every
// keyframe pointer valid.
bool MapPointsDensifierHelper::refine3DPoint(PointData& point, CameraList cameras) {
    const uint32_t count = point.observations.size();
    if (count == 0) return false;
    Vec3F origins[MAX_OBSERVATIONS];
    Vec3F directions[MAX_OBSERVATIONS];
    float weights[MAX_OBSERVATIONS];
    const Vec3F& X = point.position;
    for (uint32_t k = 0; k < count; ++k) {
        const KeyframeInfo& keyframe = *point.observations[k].keyframe;
        const Vec3F& c = centreOf(keyframe);
        origins[k] = c;
        directions[k] =
            rayDirection(keyframe, pixelToImagePlane(cameraOf(cameras, keyframe), point.observations[k].pixel));
        // Over the first two world coordinates only.
        const float dx = c.getItem(0) - X.getItem(0);
        const float dy = c.getItem(1) - X.getItem(1);
        // Nearer cameras weigh more: an offset of (3, 4) gives 0.2, whatever the third coordinate
        // is.
        weights[k] = 1.0f / std::sqrt(dx * dx + dy * dy);
    }
    Vec3F refined;
    if (!AR::CV::MidPoint::manyPoints<float>(origins, directions, weights, count, refined, false)) return false;
    // The refined point must lie in front of every camera that observes it; a NaN depth fails as
    // well.
    for (uint32_t k = 0; k < count; ++k) {
        if (!(depthIn(*point.observations[k].keyframe, refined) > 0.0f)) return false;
    }
    // Written only after all checks, so a failed refinement leaves the old position in place.
    point.position = refined;
    return true;
}

}  // namespace Mapper
}  // namespace SLAM
