// Merging the duplicated map points across the gap of a closed loop: the
// report's pairs join the point met again (first) and the tested side's point
// (second); near-duplicates elsewhere can be fused through the octree.
#include "SLAM/Mapper/LoopCloser/LoopCloser.h"

#include "SLAM/map/MapVoter.h"
#include "SLAM/Mapper/LoopClosing/LoopCloserHelper.h"
#include "SLAM/Mapper/LoopClosing/Point.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/Median.h"

#include <algorithm>
#include <cmath>

namespace SLAM {
namespace Mapper {

namespace {

// A strict limit: an error of exactly 10 pixels no longer agrees.
const float AGREEMENT_PIXELS = 10.0f;
// This and SEARCH_LIMIT are factors of gapOffsetMedian, not distances. They scale the search to
// how far apart the two sides of the gap turned out to be.
const float CLOSE_IN_SPACE = 0.5f;
const float SEARCH_LIMIT = 2.0f;
const float CLOSE_IN_IMAGE_PIXELS = 2.0f;
const uint32_t NEIGHBOURS_PER_POINT = 3;

// Every examined observation ends in exactly one of four ways: same keyframe, missing keyframe,
// too inaccurate, or agreeing. The first three are counted here, the last is left to the callers.
struct GapCounters {
    size_t merged = 0;
    size_t added = 0;
    size_t examined = 0;
    size_t sameKeyframe = 0;
    size_t missingKeyframe = 0;
    size_t tooInaccurate = 0;
};

// The report holds bare ids, and a point may have been removed since, even by an earlier pair of
// the same merge. Callers therefore check for null each time.
SourceMapPoint* pointByUid(SourceMap& map, unsigned int uid) {
    return map.getMapPointSet().getMapPoint(MapPointId(MapPointId::UniqueId(uid)));
}

bool hasObservationInKeyframe(const SourceMapPoint& point, const KeyframeId& keyframe) {
    for (const SourceMapPoint::Observation* o : point.getObservations())
        if (o->keyframeId.uniqueId == keyframe.uniqueId) return true;
    return false;
}

// Whether the partner's projection into the observation's keyframe lies closer
// than the agreement distance to the observation.
bool agrees(const SourceMapPoint& partner, const SourceKeyframe& kf, const SourceMapPoint::Observation& o) {
    const Camera* camera = kf.getIntrinsicCamera();
    // Without a camera nothing can be projected, and the observation counts as disagreeing; in
    // mergeGapMapPoints3x that means it is removed.
    if (!camera) return false;
    // The pose takes the map position into the keyframe's camera frame before it is projected.
    const AR::Math::Vec2F uv = LoopCloserHelper::projectToPixels(*camera, kf.getPose() * partner.getPosition());
    const float du = uv.getItem(0) - o.posPix.getItem(0), dv = uv.getItem(1) - o.posPix.getItem(1);
    // Plain pixel distance: offsets of 6 and 8 give 10, which is just rejected.
    const float e = std::sqrt(du * du + dv * dv);
    AR_LOG_INFO("Loop closer:: observation error length in pixels: %.4f, keyframe Id in ref set: %d", double(e),
                int(kf.getId().uniqueId.get()));
    return e < AGREEMENT_PIXELS;
}

// One observation of the reference-side point against its partner, counted;
// kf is the observation's keyframe once it was found.
enum Verdict { SKIPPED, AGREES, DISAGREES };
Verdict examine(const SourceMapPoint& partner, const SourceMapPoint::Observation& o, SourceKeyframeSet& keyframes,
                GapCounters& n, SourceKeyframe*& kf) {
    // The cheap tests come first. A keyframe that already observes the partner is skipped before
    // any projection, as it would otherwise hold two observations of one point.
    ++n.examined;
    kf = nullptr;
    if (hasObservationInKeyframe(partner, o.keyframeId)) {
        ++n.sameKeyframe;
        return SKIPPED;
    }
    kf = keyframes.getKeyframe(o.keyframeId);
    if (!kf) {
        ++n.missingKeyframe;
        return SKIPPED;
    }
    if (agrees(partner, *kf, o)) return AGREES;
    ++n.tooInaccurate;
    return DISAGREES;
}

// Returns the distance between the two points and logs it. Both points must still exist and have
// their old positions, so the callers run it before they remove or move anything.
float logOffset(const SourceMapPoint& ref, const SourceMapPoint& other) {
    const AR::Math::Vec3F& b = ref.getPosition();
    const AR::Math::Vec3F& a = other.getPosition();
    const AR::Math::Vec3F d = a - b;
    const float length = std::sqrt(d.getItem(0) * d.getItem(0) + d.getItem(1) * d.getItem(1) + d.getItem(2) * d.getItem(2));
    AR_LOG_INFO("Loop closer:: mergeGapMapPoints :: map point %d offset = %.4f %.4f %.4f offset length = %.4f  refMP "
                "location = %.4f %.4f %.4f other MP location = %.4f %.4f %.4f",
                int(ref.getId().uniqueId.get()), double(d.getItem(0)), double(d.getItem(1)), double(d.getItem(2)),
                double(length), double(b.getItem(0)), double(b.getItem(1)), double(b.getItem(2)),
                double(a.getItem(0)), double(a.getItem(1)), double(a.getItem(2)));
    return length;
}

void addCopiedObservation(SourceMapPoint& point, SourceKeyframe& kf, const SourceMapPoint::Observation& o,
                          size_t* added) {
    // An observation is stored on both sides, in the point and in the keyframe, and the keyframe's
    // entry carries the id the point has just handed out. The point therefore has to come first.
    const ObservationId id = point.addObservation(&kf, o.posPix, o.posCam, o.invDepth);
    // An outlier point gets the invalid id: nothing to register.
    if (!id.isUniqueIdValid()) return;
    kf.addObservation(SourceKeyframe::Observation(point.getId(), id, true));
    // The counter is optional; mergeGapMapPoints3x passes null because it counts agreeing
    // observations instead.
    if (added) ++*added;
}

}  // namespace

// Shared end of both merges. The median offset is the element of rank size / 2, which is rank 2
// for four offsets as well as for five. It stays in gapOffsetMedian as the length scale for
// mergeAdditionalMapPoints.
void LoopCloser::finishGapMerge(SourceMap& map, AR::Common::Vector<float>& offsets, size_t merged, size_t agreed,
                                size_t examined, size_t sameKeyframe, size_t missingKeyframe, size_t tooInaccurate) {
    // With nothing merged there is no median: the last one stays.
    if (offsets.size() > 0) gapOffsetMedian = AR::Math::quantile(offsets.begin(), offsets.end(), offsets.size() / 2);
    AR_LOG_INFO("LoopCloser::mergeGapMapPoints(): Merged %zu points out of %zu. Added %zu observations out of %zu "
                "(%zu same keyframes + %zu missing keyframes + %zu too inaccurate) - done in %.1fms",
                merged, size_t(report.inliers.size()), agreed, examined, sameKeyframe, missingKeyframe,
                tooInaccurate, double(timing.getDurationMilliseconds(true)));
    // Updated once, after all points and observations have changed. A map may have no voter.
    if (map.getMapVoter()) map.getMapVoter()->update(&map);
}

// Merges b into a: the observations of b that a's position explains are copied to a, then b is
// removed. The position of a does not change, so observations of b that disagree are lost with it.
void LoopCloser::mergeGapMapPoints(SourceMap& map) {
    timing.beginSection(true);
    GapCounters n;
    AR::Common::Vector<float> offsets;
    offsets.reserve(report.inliers.size());
    SourceKeyframeSet& keyframes = map.getKeyframeSet();
    for (const auto& pair : report.inliers) {
        SourceMapPoint* b = pointByUid(map, pair.observation);
        SourceMapPoint* a = pointByUid(map, pair.object);
        if (!a || !b) continue;
        size_t addedHere = 0;
        for (const SourceMapPoint::Observation* o : b->getObservations()) {
            SourceKeyframe* kf = nullptr;
            if (examine(*a, *o, keyframes, n, kf) == AGREES) addCopiedObservation(*a, *kf, *o, &addedHere);
        }
        n.added += addedHere;
        // No observation was taken over, so there is no evidence that the two are the same point.
        // Both stay, and their offset does not enter the median.
        if (addedHere == 0) continue;
        offsets.push_back(logOffset(*b, *a));
        // The id is copied out first, so that the removal does not work on a reference into the
        // point it removes.
        const MapPointId bId = b->getId();
        map.removeMapPoint(bId);
        ++n.merged;
    }
    finishGapMerge(map, offsets, n.merged, n.added, n.examined, n.sameKeyframe, n.missingKeyframe, n.tooInaccurate);
}

// Works the other way round from mergeGapMapPoints: b survives, loses the observations that
// contradict a, takes over a's observations and moves to a's position. The point a is only read.
void LoopCloser::mergeGapMapPoints3x(SourceMap& map) {
    timing.beginSection(true);
    GapCounters n;
    AR::Common::Vector<float> offsets;
    offsets.reserve(report.inliers.size());
    SourceKeyframeSet& keyframes = map.getKeyframeSet();
    AR::Common::Vector<std::pair<ObservationId, KeyframeId> > disagreeing;
    for (const auto& pair : report.inliers) {
        SourceMapPoint* b = pointByUid(map, pair.observation);
        SourceMapPoint* a = pointByUid(map, pair.object);
        if (!a || !b) continue;
        size_t agreeing = 0;
        // The list is reused for each pair; left uncleared, it would apply the ids of the previous
        // point to this one.
        disagreeing.clear();
        for (const SourceMapPoint::Observation* o : b->getObservations()) {
            SourceKeyframe* kf = nullptr;
            const Verdict verdict = examine(*a, *o, keyframes, n, kf);
            if (verdict == AGREES) ++agreeing;
            // Removed after the walk: the walk must not lose its place.
            if (verdict == DISAGREES) disagreeing.push_back(std::make_pair(o->id, o->keyframeId));
        }
        // Both sides of the link are removed, or the keyframe would keep an entry for an
        // observation the point no longer has.
        for (const auto& d : disagreeing) {
            b->removeObservation(d.first);
            if (SourceKeyframe* kf = keyframes.getKeyframe(d.second)) kf->removeObservation(b->getId());
        }
        n.added += agreeing;
        // Unlike in mergeGapMapPoints, a point without any agreeing observation is dropped from
        // the map. This also happens when all its observations were merely skipped, for example
        // because a is seen in the same keyframes.
        if (agreeing == 0) {
            const MapPointId bId = b->getId();
            map.removeMapPoint(bId);
            continue;
        }
        // Measured before setPosition below; afterwards the offset would be zero and pull the
        // median down.
        offsets.push_back(logOffset(*b, *a));
        for (const SourceMapPoint::Observation* o : a->getObservations()) {
            SourceKeyframe* kf = keyframes.getKeyframe(o->keyframeId);
            // Keyframes that still observe b are passed over, so each keyframe keeps at most one
            // observation of it from this loop.
            if (!kf || b->getObservationForKeyframe(kf->getId())) continue;
            addCopiedObservation(*b, *kf, *o, nullptr);
        }
        b->incPointRevision();
        b->setPosition(a->getPosition());
        ++n.merged;
    }
    finishGapMerge(map, offsets, n.merged, n.added, n.examined, n.sameKeyframe, n.missingKeyframe, n.tooInaccurate);
}

// Fuses inlier points that lie close together anywhere in the map, not just the pairs of the
// report. It relies on gapOffsetMedian and so belongs after a gap merge. While the median is still
// 0, only points at distance 0 get past the search limit, and those must then also pass the image
// test.
void LoopCloser::mergeAdditionalMapPoints(SourceMap* map) {
    if (!map) return;
    SourceMapPointSet& pointSet = map->getMapPointSet();
    AR::Common::Vector<Point> points;
    points.reserve(pointSet.getMapPoints().numSlots());
    // Inverted bounds, so that the first point sets both ends on each axis.
    float lo[3] = {1e20f, 1e20f, 1e20f}, hi[3] = {-1e20f, -1e20f, -1e20f};
    for (const SourceMapPoint::Ptr& p : pointSet.getMapPoints()) {
        if (!p->isInlier()) continue;
        points.push_back(Point{p->getPosition(), p->getId().uniqueId.get()});
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], p->getPosition().getItem(size_t(a)));
            hi[a] = std::max(hi[a], p->getPosition().getItem(size_t(a)));
        }
    }
    size_t byDistance = 0, byObservation = 0;
    if (points.size() > 0) {
        // The root excludes its lower faces: a margin on every side keeps the
        // extreme points inside.
        float centre[3], size[3];
        // The margin has a relative and a fixed part. An extent of 10 becomes 10.102, about 0.05
        // more on each side, while a flat axis with extent 0 still gets 0.002.
        for (int a = 0; a < 3; ++a) {
            centre[a] = 0.5f * (lo[a] + hi[a]);
            size[a] = (hi[a] - lo[a]) * 1.01f + 2e-3f;
        }
        PointOctree tree(centre, size, orthTreeAllocator);
        // The tree is handed addresses of elements in points, so the vector must not grow from
        // here on.
        for (const Point& p : points) tree.addPoint(&p);
        PointOctree::PointInformationVector nearest;
        // The points and the tree are a snapshot from before the first fusion. Ids are looked up
        // in the map again for both partners, as either may have gone in the meantime, and
        // distances remain those of the snapshot.
        for (const Point& p : points) {
            SourceMapPoint* ref = pointByUid(*map, p.uniqueId);
            if (!ref) continue;
            if (!tree.getKNearestNeighboursWithDistanceNR(&p, NEIGHBOURS_PER_POINT, nearest)) continue;
            for (const PointOctree::PointInformation& info : nearest) {
                // With a median of 0.2, neighbours beyond 0.4 are ignored, those nearer than 0.1
                // are fused at once, and those in between need support from the images.
                if (info.distance > SEARCH_LIMIT * gapOffsetMedian) continue;
                if (info.pointPtr->uniqueId == ref->getId().uniqueId.get()) {
                    AR::Common::logError("nearestPoints[j].pointPtr->uniqueId != refMpt->getId().uniqueId", __FILE__,
                                         __PRETTY_FUNCTION__, __LINE__);
                    continue;
                }
                SourceMapPoint* other = pointByUid(*map, info.pointPtr->uniqueId);
                if (!other) continue;
                if (info.distance < CLOSE_IN_SPACE * gapOffsetMedian) {
                    LoopCloserHelper::fuseMapPoint(*map, *ref, *other);
                    ++byDistance;
                    continue;
                }
                // For the middle range, look for keyframes that observe both points. Two image
                // positions less than 2 pixels apart in a single shared keyframe are enough to
                // fuse; points without a shared keyframe stay separate.
                size_t close = 0;
                for (const SourceMapPoint::Observation* o : other->getObservations()) {
                    const SourceMapPoint::Observation* mine = ref->getObservationForKeyframe(o->keyframeId);
                    if (!mine) continue;
                    const float du = mine->posPix.getItem(0) - o->posPix.getItem(0);
                    const float dv = mine->posPix.getItem(1) - o->posPix.getItem(1);
                    if (std::sqrt(du * du + dv * dv) < CLOSE_IN_IMAGE_PIXELS) ++close;
                }
                if (close >= 1) {
                    LoopCloserHelper::fuseMapPoint(*map, *ref, *other);
                    ++byObservation;
                }
            }
        }
    }
    AR_LOG_INFO("LoopCloser::mergeAdditionalMapPoints(): Fused %zu points due to small 3D distance and %zu points due "
                "to small observation distance in same keyframe",
                byDistance, byObservation);
}

}  // namespace Mapper
}  // namespace SLAM
