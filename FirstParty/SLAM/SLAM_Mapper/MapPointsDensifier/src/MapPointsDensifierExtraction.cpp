// The densifier's processing: the ranking of the slice's keyframes and the
// extraction of new points, the keypoints shared out over the worker pool.
#include "SLAM/Mapper/MapPointsDensifier/MapPointsDensifier.h"

#include "DensifierGeometry.h"

#include "SLAM/common/PixelGeometry.h"

#include "AR/Common/Logger.h"
#include "AR/Common/WorkerPool.h"
#include "AR/Math/VectorFunctions.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace SLAM {
namespace Mapper {

using AR::Math::Matrix33F;
using AR::Math::Vec2F;
using AR::Math::Vec3F;
using namespace DensifierGeometry;

namespace {

// The bounds of a normalisation start here.
constexpr float START_MINIMUM = 1e9f;
// Real scale measures are squares and so never negative, which keeps this marker apart from them.
constexpr float NO_SCALE = -1.0f;
// Verification scores below this fraction of the NCC threshold are low.
constexpr float LOW_SCORE_FRACTION = 0.8f;

// The ranking measures of one keyframe of the slice.
struct FrameMeasures {
    const MapPointsDensifierHelper::KeyframeInfo* info;
    float distance;
    float coverage;
    // Squared difference of the mean point distances of the reference and this keyframe, or
    // NO_SCALE where this keyframe has none.
    float scale;
    float score;
};

// Scales one measure to 0..1 over the slice. The maximum starts at 0, so measures are expected not
// to be negative. Without any value the range is meaningless; the scale bounds are read just for
// frames that added to them.
struct Bounds {
    float minimum = START_MINIMUM;
    float maximum = 0.0f;
    void add(float v) {
        minimum = std::min(minimum, v);
        maximum = std::max(maximum, v);
    }
    // A range of 0 divides by 1.
    float range() const { return maximum - minimum != 0.0f ? maximum - minimum : 1.0f; }
};

Matrix33F crossMatrix(const Vec3F& t) {
    return Matrix33F(0.0f, -t.getItem(2), t.getItem(1), t.getItem(2), 0.0f, -t.getItem(0), -t.getItem(1), t.getItem(0),
                     0.0f);
}

// p1^T F p0 = 0 for a pixel p0 of a and its match p1 of b (lens distortion left out).
Matrix33F fundamentalMatrix(const MapPointsDensifierHelper::KeyframeInfo& a,
                            const MapPointsDensifierHelper::KeyframeInfo& b,
                            MapPointsDensifierHelper::CameraList cameras) {
    // M and t take points from a's camera to b's. The essential matrix [t]x M relates image-plane
    // points, and the inverse camera matrices on both sides carry that relation over to pixels.
    Matrix33F M;
    Vec3F t;
    relativePose(a, b, M, t);
    const Matrix33F E = crossMatrix(t) * M;
    return cameraOf(cameras, b).invCameraMatrix.T() * E * cameraOf(cameras, a).invCameraMatrix;
}

}  // namespace

// Scores the slice's keyframes against the reference and fills densificationFrames with the
// reference first and the others by falling score. The entries point into helper 0's records,
// which must be filled before and not rebuilt while the list is in use. An unknown reference
// leaves the list empty.
void MapPointsDensifier::getDensificationFrames(const KeyframeId& reference) {
    densificationFrames.clear();
    const Helper& records = *densifierHelpers[0];
    const Helper::KeyframeInfo* referenceInfo = records.findKeyframeInfo(reference);
    if (!referenceInfo) return;
    const float referenceScale = records.calcAvgDistance(reference);
    const Vec3F& referenceCentre = centreOf(*referenceInfo);
    const Helper::CameraList cameraList(cameras.begin(), cameras.size());

    AR::Common::Vector<FrameMeasures> frames;
    frames.reserve(records.getKeyframeInfos().size());
    Bounds distances, coverages, scales;
    for (const Helper::KeyframeInfo& info : records.getKeyframeInfos()) {
        if (&info == referenceInfo) continue;
        // An interrupted ranking leaves the list empty, which makes extractNewPoints return at
        // once.
        if (exitFlag) {
            AR_LOG_INFO("MapPointsDensifier::getDensificationFrames(): Leaving early due to shallExitASAP()");
            densificationFrames.clear();
            return;
        }
        FrameMeasures m;
        m.info = &info;
        m.distance = AR::Math::length(Vec3F(referenceCentre - centreOf(info)));
        const Camera& camera = cameraOf(cameraList, info);
        m.coverage =
            records.calculateCoverage(reference, info.id, camera.imageSize.getItem(0) * camera.imageSize.getItem(1));
        const float s = records.calcAvgDistance(info.id);
        // An average of 0 means the keyframe has no points with a known position. Otherwise,
        // averages of 5 and 3 give (5 - 3)^2 = 4; squaring treats nearer and farther views alike.
        m.scale = s > 0.0f ? (referenceScale - s) * (referenceScale - s) : NO_SCALE;
        m.score = 0.0f;
        distances.add(m.distance);
        coverages.add(m.coverage);
        if (m.scale != NO_SCALE) scales.add(m.scale);
        frames.push_back(m);
    }
    const Config_Vesko::MapperSettings::AsynchronousMapperTaskManagerSettings::MapPointsDensifierSettings::
        KeyframeEvalSettings& weights = config.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.KeyframeEval;
    for (FrameMeasures& m : frames) {
        // Each score lies in 0..1 with 1 as the best: the nearest frame, the largest coverage, the
        // most similar scale. Distances 1, 2 and 3 have range 2 and score 1, 0.5 and 0. A frame
        // without a scale gets 0, like the worst one.
        const float distanceScore = 1.0f - (m.distance - distances.minimum) / distances.range();
        const float coverageScore = (m.coverage - coverages.minimum) / coverages.range();
        const float scaleScore = m.scale == NO_SCALE ? 0.0f : 1.0f - (m.scale - scales.minimum) / scales.range();
        m.score = weights.distanceWeight * distanceScore + weights.overlapWeight * coverageScore +
                  weights.scaleWeight * scaleScore;
    }
    std::sort(frames.begin(), frames.end(),
              [](const FrameMeasures& a, const FrameMeasures& b) { return a.score > b.score; });
    // extractNewPoints depends on this order: index 0 supplies the keypoints, index 1 is searched
    // along epipolar lines, and the rest verify the candidates found there.
    densificationFrames.push_back(referenceInfo);
    for (const FrameMeasures& m : frames) densificationFrames.push_back(m.info);
}

// Observation 0 is the reference itself and is skipped. With nccThreshold 80, a score of 80 or
// more is valid, one below 64 is low and the rest are middle. For minNumObservations 3 a candidate
// needs two valid scores, more valid than low ones, and a mean of the valid scores above
// scoreThreshold.
void MapPointsDensifier::calculateFinalScores(const Helper::PointDataVector& candidates, float nccThreshold,
                                              float scoreThreshold, int minNumObservations,
                                              Helper::ScoreIndexMapVector& out) {
    out.clear();
    for (uint32_t i = 0; i < candidates.size(); ++i) {
        const Helper::PointData& c = candidates[i];
        if (c.observations.size() < 2) continue;
        float sum = 0.0f;
        uint32_t valid = 0, low = 0, middle = 0;
        for (uint32_t k = 1; k < c.observations.size(); ++k) {
            const float s = c.observations[k].score;
            if (s >= nccThreshold) {
                sum += s;
                ++valid;
            } else if (s < LOW_SCORE_FRACTION * nccThreshold) {
                ++low;
            } else {
                ++middle;
            }
        }
        // Signed 64-bit values keep a minimum of 0 from wrapping round to a huge unsigned number.
        // Without a valid score, valid > low already fails.
        if (int64_t(valid) >= int64_t(minNumObservations) - 1 && valid > low && sum > float(valid) * scoreThreshold) {
            out.push_back(Helper::ScoreIndexMap{sum, int32_t(i), valid, low, middle, 0});
        }
    }
}

// Measures b's pixel against the epipolar segment of a's pixel, bounded by the two test depths.
// The result depends on direction, as the pose runs from a to b.
float MapPointsDensifier::computeEpipolarDistance(const Helper::Observation& a, const Helper::Observation& b) const {
    const Helper::CameraList cameraList(cameras.begin(), cameras.size());
    Matrix33F R;
    Vec3F t;
    relativePose(*a.keyframe, *b.keyframe, R, t);
    return epipolarDistance(cameraOf(cameraList, *a.keyframe), cameraOf(cameraList, *b.keyframe), R, t, a.pixel,
                            b.pixel, epipolarTestMinDepth, epipolarTestInfinityDepth);
}

void MapPointsDensifier::rejectStereoInconsistent(Helper::PointData& point) const {
    // Partners of a stereo group must see the point on each other's epipolar
    // segment; each pair is tested from both sides.
    for (Helper::Observation& o : point.observations) {
        for (const KeyframeId& partner : o.keyframe->stereoPairIds) {
            if (partner.uniqueId == o.keyframe->id.uniqueId) continue;
            for (Helper::Observation& o2 : point.observations) {
                if (!(o2.keyframe->id.uniqueId == partner.uniqueId)) continue;
                // Both scores drop to 0 but the observations stay, so their number does not
                // change. The other direction is tested when the outer loop reaches the partner,
                // provided its list names this keyframe.
                if (computeEpipolarDistance(o, o2) > epipolarPixDistanceThreshold) {
                    o.score = 0.0f;
                    o2.score = 0.0f;
                }
                break;
            }
        }
    }
}

// Needs the ranking of getDensificationFrames. The reference's keypoints are detected on the
// calling thread, the workers then write what they find into one slot of results per keypoint, and
// the filled slots become newPoints.
void MapPointsDensifier::extractNewPoints() {
    const Config_Vesko::MapperSettings::AsynchronousMapperTaskManagerSettings::MapPointsDensifierSettings& settings =
        config.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier;
    const uint32_t n = densificationFrames.size();
    if (n <= 1 || int64_t(settings.minNumObservations) > int64_t(n)) return;
    extractionTiming.beginSection(true);
    const Helper::CameraList cameraList(cameras.begin(), cameras.size());
    const Helper::KeyframeInfo& reference = *densificationFrames[0];
    const Helper::KeyframeInfo& best = *densificationFrames[1];
    densifierHelpers[0]->detectKeypoints(&reference, cameraOf(cameraList, reference), keypoints);
    event.mappointDensifier_numMappointsCandidate = int32_t(keypoints.size());
    const Matrix33F F = fundamentalMatrix(reference, best, cameraList);

    // Nearer frames weigh more; all at the reference's centre weigh 1.
    frameWeights.resize(n);
    frameWeights[0] = 1.0f;
    float dmin = START_MINIMUM, dmax = 0.0f;
    for (uint32_t i = 1; i < n; ++i) {
        const float d = AR::Math::length(Vec3F(centreOf(reference) - centreOf(*densificationFrames[i])));
        frameWeights[i] = d;
        dmin = std::min(dmin, d);
        dmax = std::max(dmax, d);
    }
    // Distances 2, 3 and 4 give weights 1, 0.75 and 0.5. Dividing by the largest distance rather
    // than by the range leaves the farthest frame a weight of dmin / dmax instead of 0.
    for (uint32_t i = 1; i < n; ++i) frameWeights[i] = dmax > 0.0f ? 1.0f - (frameWeights[i] - dmin) / dmax : 1.0f;

    const uint32_t count = keypoints.size();
    // Shrinking to 0 first makes all the slots fresh, empty points; otherwise a keypoint without a
    // result could show a point of the previous run.
    results.resize(0);
    results.resize(count);
    const uint32_t parts = numKeypointParts(count);
    if (parts > 0) {
        // Workers draw part numbers from this counter until none are left. The job refers to
        // locals of this method, so the dispatch must not return before the jobs end.
        std::atomic<uint32_t> nextPart(0);
        const auto job = [this, &nextPart, parts, count, &F](int w) {
            // Helper 0 serves the calling thread. A worker needs a helper of its own because
            // candidates, scores and result are scratch memory without locks.
            Helper& helper = *densifierHelpers[1 + uint32_t(w)];
            for (;;) {
                const uint32_t part = nextPart.fetch_add(1);
                if (part >= parts) return;
                uint32_t first = 0, last = 0;
                keypointPart(count, part, first, last);
                extractPart(helper, first, last, F);
            }
        };
        AR::Common::WorkerPoolPool::Scoped pool = AR::Common::WorkerPoolPool::get().getScopedRealPool();
        pool->realDispatch(job, 1, numJobs < NUM_JOBS ? numJobs : NUM_JOBS);
    }

    // Gathering by slot keeps the points in keypoint order, whichever worker found them.
    newPoints.clear();
    for (const Helper::PointData& point : results) {
        if (!point.isEmpty()) newPoints.push_back(point);
    }
    AR_LOG_INFO("MapPointsDensifier::extractNewPoints(): Found %zu new points in %.2fms using keyframe 1 as reference",
                size_t(newPoints.size()), double(extractionTiming.getDurationMilliseconds(true)));
}

// Handles keypoints first to last, both included. Apart from its own helper it writes just the
// slots of these keypoints, so parts that do not overlap need no lock.
void MapPointsDensifier::extractPart(Helper& helper, uint32_t first, uint32_t last, const Matrix33F& F) {
    const Config_Vesko::MapperSettings::AsynchronousMapperTaskManagerSettings::MapPointsDensifierSettings& settings =
        config.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier;
    const Helper::CameraList cameraList(cameras.begin(), cameras.size());
    const uint32_t n = densificationFrames.size();
    const Helper::KeyframeInfo& reference = *densificationFrames[0];
    const Helper::KeyframeInfo& best = *densificationFrames[1];
    const float nccThreshold = float(settings.PointEval.nccThreshold);
    const float scoreThreshold = float(settings.PointEval.scoreThreshold);
    helper.candidates.reserve(RESERVED_CANDIDATES);
    for (uint32_t k = first; k <= last; ++k) {
        // Slots not reached stay empty; points found before the exit are still gathered.
        if (exitFlag) {
            AR_LOG_INFO("MapPointsDensifier::extractNewPoints(): Leaving early due to shallExitASAP()");
            return;
        }
        const Vec2F& keypoint = keypoints[k];
        // The searches append and compare new matches with earlier candidates, so leftovers of the
        // previous keypoint could suppress matches.
        helper.candidates.clear();
        if (settings.useNewMethod) {
            helper.searchEpipolarLineWithNCCnew(reference, keypoint, best, frameWeights[1], cameraList, MIN_SCORE_NCC,
                                                settings.minFactDepth, helper.candidates);
        } else {
            helper.searchEpipolarLineWithNCCold(reference, keypoint, best, F, frameWeights[1], cameraList,
                                                MIN_SCORE_NCC, helper.candidates);
        }
        for (uint32_t i = 2; i < n; ++i) {
            Helper::verifyCandidatesWithNCC(reference, *densificationFrames[i], keypoint, frameWeights[i], cameraList,
                                            MIN_SCORE_NCC, helper.candidates);
        }
        calculateFinalScores(helper.candidates, nccThreshold, scoreThreshold, settings.minNumObservations,
                             helper.scores);
        if (helper.scores.size() == 0) continue;
        Helper::calculateLocalMaxima(helper.scores, helper.maxima);
        Helper::ScoreIndexMap winner{0.0f, -1, 0, 0, 0, 0};
        Helper::fillScoreMap(helper.maxima, winner);
        if (winner.candidateIndex < 0) continue;
        helper.result.clear();
        if (!helper.extractPoint(helper.candidates, winner, nccThreshold, cameraList, helper.result)) continue;
        Helper::PointData& point = helper.result[0];
        // This comes before the copy so that results holds the zeroed scores.
        rejectStereoInconsistent(point);
        results[k] = point;
        AR_LOG_VERBOSE("MapPointsDensifier::extractNewPoints(): Found new point at <%3d, %3d> in kf %d",
                       int(helper.candidates[0].observations[0].pixel.getItem(0)),
                       int(helper.candidates[0].observations[0].pixel.getItem(1)), int(reference.id.uniqueId.get()));
    }
}

}  // namespace Mapper
}  // namespace SLAM
