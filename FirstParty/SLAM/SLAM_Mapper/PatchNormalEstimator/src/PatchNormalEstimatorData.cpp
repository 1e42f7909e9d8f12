/*
 * Selects the points worth scoring for a reference keyframe and turns their scores into decisions
 * that build up over several runs. For each candidate the alive hypotheses are listed from its
 * record, the tester returns one score per list entry, and the decision adds these to the record's
 * sums. The list and the scores are buffers shared by all points and matched by position, so
 * points must be processed one at a time, with the listing, scoring and deciding in that order.
 * Records outlive the candidates, which each selection replaces.
 */
#include "SLAM/Mapper/PatchNormalEstimator/PatchNormalEstimatorData.h"

#include "SLAM/Mapper/Tasks/PointRecords.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/Matrix.h"

#include <cmath>
#include <cstddef>

namespace SLAM {
namespace Mapper {

namespace {

using AR::Math::Vec3F;

// A zero vector gives NaN components; the comparisons of the selection are false for NaN, so such
// a view is not chosen.
Vec3F unit(const Vec3F& v) {
    const float length = std::sqrt(AR::Math::dot(v, v));
    return Vec3F(v.getItem(0) / length, v.getItem(1) / length, v.getItem(2) / length);
}

// For a camera-to-world rotation this is the camera's viewing axis in world coordinates.
Vec3F column2(const AR::Math::Matrix33F& R) { return Vec3F(R.getItem(0, 2), R.getItem(1, 2), R.getItem(2, 2)); }

// Within 6 pixels of no border.
bool insideMargin(const AR::Math::Vec2F& pixel, float width, float height) {
    const float x = pixel.getItem(0);
    const float y = pixel.getItem(1);
    return x >= 6.0f && x <= width - 6.0f && y >= 6.0f && y <= height - 6.0f;
}

}  // namespace

// Needed for each record taken from the pool, as a handle given back by a removed point can be
// handed out again.
void PatchNormalEstimatorData::MapPointProcessingData::init() {
    for (uint32_t h = 0; h < PatchNormalHypotheses::NUM_HYPOTHESES; ++h) {
        scores[h] = 0.0f;
        alive[h] = 1;
    }
    numEvaluations = 0;
}

PatchNormalEstimatorData::PatchNormalEstimatorData(uint16_t generation)
    : lastReferenceKeyframeId(KeyframeId::INVALID_UNIQUEID.get()), mapGeneration(generation) {
    pool.reserveBlocks(POOL_RESERVED_BLOCKS);
    setHypothesisSizes(PatchNormalHypotheses::NUM_HYPOTHESES);
}

void PatchNormalEstimatorData::setHypothesisSizes(uint32_t n) {
    aliveHypotheses.clear();
    aliveHypotheses.reserve(n);
    for (uint32_t h = 0; h < n; ++h) aliveHypotheses.push_back(h);
}

// The callback returns each dropped record to the pool, which keeps index and pool in step.
void PatchNormalEstimatorData::releaseRecordsOfRemovedPoints(const SourceMapPointSet& points) {
    SLAM::Mapper::dropRecordsOfRemovedPoints(recordIndex, points, [this](uint32_t record) { pool.release(record); });
}

// Fails in three cases: the index names a handle no longer in use, the pool has none left, or the
// index cannot take the entry. The pointer holds until the record is released, which happens only
// in the read-out.
PatchNormalEstimatorData::MapPointProcessingData* PatchNormalEstimatorData::getMapPointProcessingData(
    const MapPointId& id) {
    const uint32_t uid = id.uniqueId.get();
    AR::Common::FlatMap<uint32_t, uint32_t>::iterator found = recordIndex.find(uid);
    if (found != recordIndex.end()) {
        if (pool.isInUse(found->second)) return &pool.getObject(found->second);
    } else {
        const ProcessingPool::ObjectHandle handle = pool.acquire();
        if (handle != ProcessingPool::INVALID_HANDLE && recordIndex.insert(std::make_pair(uid, handle)).second) {
            AR_ASSERT(pool.isInUse(handle));
            if (pool.isInUse(handle)) {
                MapPointProcessingData& record = pool.getObject(handle);
                record.init();
                return &record;
            }
        }
    }
    AR_LOG_ERROR("PatchNormalFinderData::getMapPointProcessingData(): Failed to retrieve or create MapPointData for map "
                 "point with id %zu",
                 static_cast<size_t>(uid));
    return nullptr;
}

// Checks each observation of the reference from the cheapest test on, then looks through the
// point's other observations for the best second view. At most one candidate results per
// observation.
void PatchNormalEstimatorData::selectMapPoints(const SourceKeyframe& reference,
                                               const SourceKeyframeVectorWithUniqueId& keyframes,
                                               const SourceMapPointVectorWithUniqueId& mapPoints, float cosMinAngle,
                                               float cosMaxAngle) {
    candidates.clear();
    const Pose& referencePose = reference.getPose();
    const Vec3F referenceCentre = reference.getInversePose().translation();
    for (const SourceKeyframe::Observation& record : reference.getObservations()) {
        const SourceMapPoint* point = mapPoints[record.mapPointId].get();
        if (!point || !point->isInlier()) continue;
        const SourceMapPoint::Observation* own = point->getObservation(record.observationId);
        if (!own || !own->inlier) continue;
        const uint8_t status = point->getNormalStatus();
        // Points with a confident, settled or given-up status are finished; a tentative normal is
        // still refined by further keyframes.
        if (status != SourceMapPoint::AVERAGE_VIEWING_DIRECTION && status != SourceMapPoint::TENTATIVE_NORMAL) continue;

        const Vec3F p = point->getPosition();
        const Vec3F v = unit(referenceCentre - p);
        const float referenceDepth = (referencePose * p).getItem(2);
        // Written as a negation so that a NaN depth is rejected as well.
        if (!(referenceDepth > 0.0f)) continue;

        // The size is taken from the first observing keyframe that has an image and serves for the
        // margin test of all the point's observations.
        float width = 0.0f;
        float height = 0.0f;
        for (const SourceMapPoint::Observation* o : point->getObservations()) {
            const SourceKeyframe* keyframe = keyframes[o->getKeyframeId()].get();
            if (!keyframe || keyframe->isCamerImageEmpty()) continue;
            const AR::CV::Image8& level0 = (*keyframe->getCameraImage())[0];
            width = static_cast<float>(level0.size().getItem(0));
            height = static_cast<float>(level0.size().getItem(1));
            break;
        }
        if (width * height == 0.0f) continue;

        // Lies above any cosine, so the first view that passes is taken. The widest angle has the
        // smallest cosine: of 0.9, 0.6 and 0.3, the first is taken, the second replaces it and the
        // third falls below the 65 degree limit.
        float smallest = 2.0f;
        const SourceMapPoint::Observation* chosen = nullptr;
        const SourceKeyframe* chosenKeyframe = nullptr;
        bool behind = false;
        // The reference's own observation is met here too, but its cosine of 1 fails the minimum
        // angle.
        for (const SourceMapPoint::Observation* o : point->getObservations()) {
            const SourceKeyframe* keyframe = keyframes[o->getKeyframeId()].get();
            if (!keyframe || !o->inlier || keyframe->isCamerImageEmpty()) continue;
            if (!insideMargin(o->posPix, width, height)) continue;
            const Vec3F centre = keyframe->getInversePose().translation();
            // The offset from the camera centre projected on the viewing axis, which equals z in
            // that camera's frame.
            const float depth = AR::Math::dot(p - centre, column2(keyframe->getInversePose().rotation()));
            // One inlier view that has the point behind its camera casts doubt on the position, so
            // the whole point is dropped, even if a good view was already found.
            if (depth <= 0.0f) {
                behind = true;
                break;
            }
            const float c = AR::Math::dot(v, unit(centre - p));
            const float r = depth / referenceDepth;
            // The larger of the ratio and its inverse, so that nearer and farther views are
            // treated alike: depths 2 and 8 give 4 and are rejected, 6 and 4 give 1.5 and pass.
            const float s = r > 1.0f / r ? r : 1.0f / r;
            if (c < smallest && s <= 3.0f && c <= cosMinAngle && c >= cosMaxAngle) {
                smallest = c;
                chosen = o;
                chosenKeyframe = keyframe;
            }
        }
        if (behind || !chosen) continue;
        const SourceMapPoint::Observation* again = point->getObservation(chosen->getId());
        if (!again || !again->inlier) continue;

        PatchNormalTester::MapPointData candidate;
        candidate.assign(*point, reference, *chosenKeyframe, record.observationId, chosen->getId());
        // Tests the angle again on the copied poses and position, which are what the scoring will
        // use.
        if (isThisGoodMapptKFObsPair(candidate, cosMinAngle)) candidates.push_back(candidate);
    }
}

bool PatchNormalEstimatorData::isThisGoodMapptKFObsPair(const PatchNormalTester::MapPointData& candidate,
                                                        float cosMinAngle) {
    const Pose& a = candidate.referencePose;
    const Pose& b = candidate.otherPose;
    // With a world-to-camera pose the camera centre is -R^T t, so this sum is the ray from the
    // centre to the point.
    const Vec3F rayA = unit(candidate.position + a.rotation().T() * a.translation());
    const Vec3F rayB = unit(candidate.position + b.rotation().T() * b.translation());
    return cosMinAngle > AR::Math::dot(rayA, rayB);
}

void PatchNormalEstimatorData::processMapPoint(PatchNormalTester::MapPointData& candidate,
                                               const PatchNormalTester::CameraList& cameras,
                                               PatchNormalTester& tester, float killLevel, float marginLevel,
                                               float bestLevel, uint32_t minEvaluations) {
    // The record is found or made by id, so the evidence continues from earlier reference
    // keyframes.
    MapPointProcessingData* record = getMapPointProcessingData(candidate.mapPointId);
    if (!record) return;
    aliveHypotheses.clear();
    for (uint32_t h = 0; h < PatchNormalHypotheses::NUM_HYPOTHESES; ++h) {
        // Dropped hypotheses are left out and cost no more warps or searches; the list stays in
        // ascending order.
        if (record->alive[h]) aliveHypotheses.push_back(h);
    }
    tester.evaluateHypotheses(candidate, cameras, aliveHypotheses, hypothesisScores);
    evaluateNCCScores(*record, killLevel, marginLevel, bestLevel, minEvaluations, candidate.normal, candidate.status);
}

// Compares sums with limits that grow with the number of evaluations, which amounts to comparing
// averages without dividing.
void PatchNormalEstimatorData::evaluateNCCScores(MapPointProcessingData& record, float killLevel, float marginLevel,
                                                 float bestLevel, uint32_t minEvaluations, Vec3F& normal,
                                                 uint8_t& status) {
    const uint32_t n = record.numEvaluations + 1u;
    const float N = static_cast<float>(n);
    // With a single survivor the runner-up stays at -1, so the lead is large and only the level
    // counts. With no survivor both stay at -1, the lead is 0 and nothing is decided.
    float best = -1.0f;
    float second = -1.0f;
    uint32_t winner = 0;
    const uint32_t count = aliveHypotheses.size() < hypothesisScores.size() ? aliveHypotheses.size()
                                                                             : hypothesisScores.size();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t h = aliveHypotheses[i];
        if (h >= PatchNormalHypotheses::NUM_HYPOTHESES) continue;
        record.scores[h] += hypothesisScores[i];
        // A dropped hypothesis never returns. A failed score of -0.99 drops one at the first
        // evaluation, but after four scores of 0.9 the sum is 2.61 against a limit of 2.5 and it
        // stays.
        if (killLevel * N > record.scores[h]) {
            record.alive[h] = 0;
        } else if (record.scores[h] >= best) {
            // The runner-up is the best before the last improvement.
            second = best;
            // An equal sum also comes here and makes the lead 0, so a tie at the top leaves the
            // point undecided.
            best = record.scores[h];
            winner = h;
        }
    }
    record.numEvaluations = n;
    normal = Vec3F(0.0f, 0.0f, 0.0f);
    status = SourceMapPoint::NULL_ESTIMATE;
    const float lead = best - second;
    if (lead <= marginLevel * N || best <= bestLevel * N) {
        // From the 11th evaluation on a point without a clear winner is given up; until then it
        // stays open for the next reference.
        if (n > 10) status = SourceMapPoint::ESTIMATION_GIVEN_UP;
        return;
    }
    normal = PatchNormalHypotheses::getNormal(winner);
    status = SourceMapPoint::TENTATIVE_NORMAL;
    const float bestTimesN = bestLevel * N;
    // Confident needs twice the margin and 1.1 times the level. With 3 evaluations, sums of 2.7
    // and 2.6 pass: the lead of 0.1 exceeds 0.06 and 2.7 exceeds 2.64.
    if (lead > 2.0f * marginLevel * N && n > minEvaluations &&
        static_cast<double>(best) > 1.1 * static_cast<double>(bestTimesN)) {
        status = SourceMapPoint::CONFIDENT_NORMAL;
    } else if (n > 4 && static_cast<double>(best) > 0.9 * static_cast<double>(n)) {
        // From the 5th evaluation on an average above 0.9 makes up for a narrow lead.
        status = SourceMapPoint::CONFIDENT_NORMAL;
    } else if (n > 7) {
        // From the 8th evaluation on a winner that is still not confident is accepted as it is,
        // which ends the selection of this point.
        status = SourceMapPoint::SETTLED_NORMAL;
    }
}

}  // namespace Mapper
}  // namespace SLAM
