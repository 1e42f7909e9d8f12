// Loop tests of the relocaliser's feature database.
#include "Relocator/LoopDetector.h"

#include "AR/CV/Geometry/PolygonUtil.h"
#include "AR/Common/ArrayView.h"
#include "AR/Common/Logger.h"
#include "AR/Math/Rotation.h"

#include <algorithm>
#include <cmath>

namespace Relocator {

namespace {

// The column order must match the argument order in NumpyDumpLoopDetectInfo. The array is
// initialised from constants, so it is ready when s_openDumpAtLoad builds the dump during static
// initialisation.
const char* kDebugColumns[7] = {"TokFId", "ToMpId", "ToPredictedloc", "ToMeasuredloc",
                                "FromKfId", "FromMpId", "FromMeasuredLoc"};

// Keyframe features searched in the tree: ratio search, tighter than for camera features.
const SearchParams kLoopSearchParams = {1, 0.3f, 0.0f, 20, 0.15f};

constexpr uint32_t kPairBuckets = 8;
constexpr float kThresholdPixels = 5.0f;
constexpr float kConfidence = 0.99f;
constexpr float kOutlierRate = 0.9f;
constexpr uint32_t kMinIterations = 100;
constexpr uint32_t kMaxIterations = 1000;
constexpr float kStrengthScale = 4095.0f;
constexpr uint32_t kStrengthLimit = 4096;
constexpr uint32_t kIndexBits = 20;
constexpr uint32_t kMinSamplingRange = 60;
constexpr uint32_t kSimilarityTestArg = 30;

// The dump exists from load time on, as its first use may come late.
struct OpenDumpAtLoad {
    OpenDumpAtLoad() { LoopDetector::getDebugDump(); }
} s_openDumpAtLoad;

// Map point ids index the point array directly. An id past its end, or a point without the
// stored-position flag, gives false and leaves out untouched.
bool knownPoint(const Target& target, uint32_t id, AR::Math::Vec3F& out) {
    if (id >= target.points.size()) return false;
    const SourcePointStorage::PointData& point = target.points.getPoints()[id];
    if (!(point.flags & SourcePointStorage::FLAG_POSITION_STORED)) return false;
    out = point.position;
    return true;
}

AR::Math::Vec2F posOf(const FeatureDB& f) { return AR::Math::Vec2F(float(f.pos.getItem(0)), float(f.pos.getItem(1))); }

}  // namespace

LoopDetector::DebugDump& LoopDetector::getDebugDump() {
    static DebugDump dump(AR::Common::ArrayView<const char*>(kDebugColumns, 7), "LoopDetect.npy");
    return dump;
}

LoopDetector::LoopDetector()
    : dbgNumpyDump(false),
      pairs(kPairBuckets),
      verifyByThreePointPose(true),
      inliers(nullptr),
      maxCandidateId(0),
      maxTestedId(0),
      maxQuality(0.0f) {}

// Runs the stages in order: reference check, matching, pose verification, coverage check, report.
// A failed reference check returns with the status it set and leaves the match and inlier counts
// unwritten, while later failures still reach createReport. Results are appended to the report's
// vectors, which are not cleared here.
void LoopDetector::testKeyframe(const AR::Common::String& mapName, uint16_t keyframeId,
                                const AR::Common::FlatSet<unsigned short>& ignored, const FeatureSet& featureSet,
                                const AR::CV::Camera<float>& camera, ILoopDetector::Report& report) {
    stopwatch.beginSection(true);
    // Reset before anything can fail: it points at the index list of the solver used last, and
    // those indices refer to the candidates of that earlier test.
    inliers = nullptr;
    const Target* target = featureSet.getTarget(mapName);
    report.keyframeId = keyframeId;
    const Keyframe* keyframe = checkReferenceKeyframe(target, keyframeId, report);
    if (!keyframe) return;
    matchKeyframeFeatures(keyframe, keyframeId, ignored, featureSet);
    bool verified = verifyByThreePointPose
                        ? verifyCorrespondencesUsingThreePointPose(target, keyframe, camera, report)
                        : verifyCorrespondencesUsingAbsoluteOrientiation(target, keyframe, camera, report);
    if (verified) verified = checkProjectedArea(keyframe, camera);
    createReport(verified, report);
    if (dbgNumpyDump) NumpyDumpLoopDetectInfo();
}

const Keyframe* LoopDetector::checkReferenceKeyframe(const Target* target, uint16_t keyframeId,
                                                     ILoopDetector::Report& report) {
    AR_LOG_INFO("Loop closure : Check Reference kf %d", int(keyframeId));
    if (!target) {
        report.status = ILoopDetector::Report::NO_TARGET;
        AR_LOG_INFO("LoopDetector::checkIncomingKeyframe(): Cannot find target for the map");
        return nullptr;
    }
    const Keyframe* keyframe = target->getKeyframe(keyframeId);
    if (!keyframe) {
        report.status = ILoopDetector::Report::KEYFRAME_MISSING;
        AR_LOG_INFO("LoopDetector::checkIncomingKeyframe(): Cannot find keyframe %d in map with id '%s'",
                    int(keyframeId), target->name.c_str());
        return nullptr;
    }
    if (keyframe->features.size() == 0) {
        report.status = ILoopDetector::Report::KEYFRAME_WITHOUT_FEATURES;
        AR_LOG_INFO("LoopDetector::checkIncomingKeyframe(): Found keyframe %d in map with id '%s', but it is empty",
                    int(keyframeId), target->name.c_str());
        return nullptr;
    }
    AR_LOG_INFO("LoopDetector::testKeyframe(): Found keyframe %d with %zu features in map with id '%s'",
                int(keyframeId), size_t(keyframe->features.size()), target->name.c_str());
    return keyframe;
}

// Searches the tree with each feature of the keyframe and gathers the matches by pair of map
// points. Several features may support one pair, so distance holds a sum until preparePairs turns
// it into a mean. The pairs keep pointers to database and keyframe features, so they last only as
// long as those stay in place.
void LoopDetector::matchKeyframeFeatures(const Keyframe* keyframe, uint16_t keyframeId,
                                         const AR::Common::FlatSet<unsigned short>& ignored,
                                         const FeatureSet& featureSet) {
    pairs.clear();
    // Sized up front for twice the features (maximum load 1), so matching does not rehash.
    const size_t wanted = 2 * size_t(keyframe->features.size());
    // Ten features ask for 20 buckets, so 8 doubles to 16 and then to 32.
    if (!(pairs.bucket_count() > wanted)) {
        size_t buckets = pairs.bucket_count();
        while (buckets < wanted) buckets *= 2;
        pairs.rehash(buckets);
    }
    candidatePositions.clear();
    testedPositions.clear();
    const UnivKMeansTree& tree = featureSet.getTree();
    UnivKMeansTree::BlockVector blocks;
    UnivKMeansTree::CountVector counts;
    for (uint32_t i = 0; i < keyframe->features.size(); ++i) {
        const FeatureDB& q = keyframe->features[i];
        matches.clear();
        tree.search(q, blocks, counts, kLoopSearchParams);
        featureSet.match<FeatureDB>(&q, blocks, counts, MATCH_THRESHOLD, scratch, matches, nullptr);
        for (uint32_t m = 0; m < matches.size(); ++m) {
            const FeatureDB* c = matches[m].obj();
            // Skips matches that tell nothing about a loop: the same map point, which would only
            // pair a point with itself, features of the tested keyframe, and those of the caller's
            // ignored keyframes.
            if (c->mapPointId == q.mapPointId || c->keyframeId == keyframeId ||
                ignored.find(c->keyframeId) != ignored.end())
                continue;
            // The tested point takes the high 32 bits and the candidate the low ones, so order
            // matters: tested point 2 and candidate 5 give 2 * 2^32 + 5 = 8589934597, while 5 and
            // 2 give another key.
            const uint64_t key = (uint64_t(q.mapPointId) << 32) | uint64_t(c->mapPointId);
            PairMap::iterator entry = pairs.find(key);
            if (entry == pairs.end()) {
                Pair fresh;
                fresh.object = c;
                fresh.observation = &q;
                fresh.metadata.distance = 0.0f;
                fresh.metadata.numMatches = 0;
                fresh.metadata.quality = 0.0f;
                entry = pairs.insert(PairMap::value_type(key, fresh)).first;
                if (entry == pairs.end()) continue;
            }
            // A pair keeps the object and observation of its first match; later matches add only
            // to the count and the distance sum.
            entry->second.metadata.numMatches += 1;
            entry->second.metadata.distance += matches[m].meta().distance;
        }
    }
}

// Moves a map point into the keyframe's camera by the inverse of its pose, using the transposed
// rotation, then divides by depth and applies the lens distortion. Focal length and principal
// point are not applied, so the result is in normalised image coordinates, not pixels.
AR::Math::Vec2F LoopDetector::project(const Keyframe& keyframe, const AR::CV::Camera<float>& camera,
                                      const AR::Math::Vec3F& point) {
    const AR::Math::Vec3F p = keyframe.pose.rotation().T() * (point - keyframe.pose.translation());
    return camera.distort(AR::Math::Vec2F(p.getItem(0) / p.getItem(2), p.getItem(1) / p.getItem(2)));
}

// Turns the gathered pairs into parallel arrays: entry i of candidates, candidatePositions,
// testedPositions and, if withPose is set, poseCorrespondences describes the same pair, so an
// inlier index addresses them all. Run it once per matching, as it divides the distance sums in
// place. Pairs with an unknown point are logged and left out, yet the result is still true, so
// fewer than MIN_PAIRS entries may come out.
bool LoopDetector::preparePairs(const Target* target, ILoopDetector::Report& report, bool withPose,
                                const Keyframe* keyframe, const AR::CV::Camera<float>& camera) {
    candidates.clear();
    candidatePositions.clear();
    testedPositions.clear();
    poseCorrespondences.clear();
    maxCandidateId = 0;
    maxTestedId = 0;
    maxQuality = 0.0f;
    if (pairs.size() < MIN_PAIRS) {
        AR_LOG_INFO("LoopDetector::verifyCorrespondencesUsingAbsoluteOrientiation(): Found too few (%zu) matches "
                    "(in %.3fs)",
                    size_t(pairs.size()), double(stopwatch.getDuration(true)));
        return false;
    }
    for (PairMap::iterator entry = pairs.begin(); entry != pairs.end(); ++entry) {
        Pair& pair = entry->second;
        LoopDetectCorrInfo& info = pair.metadata;
        // numMatches is at least 1, since a pair is counted right after its insertion. Quality
        // grows with the root of the count: four matches whose distances sum to 0.4 have a mean of
        // 0.1 and score 2 * 0.9 = 1.8, while a single match at 0.1 scores 0.9.
        info.distance = info.distance / float(info.numMatches);
        info.quality = std::sqrt(float(info.numMatches)) * (1.0f - info.distance);
        const uint32_t candidateId = pair.obj()->mapPointId;
        const uint32_t testedId = pair.obs()->mapPointId;
        AR::Math::Vec3F A, B;
        if (!knownPoint(*target, candidateId, A)) {
            AR_LOG_ERROR("LoopDetector::verifyCorrespondencesUsingAbsoluteOrientiation(): Could not find point with %d",
                         int(candidateId));
            continue;
        }
        if (!knownPoint(*target, testedId, B)) {
            AR_LOG_ERROR("LoopDetector::verifyCorrespondencesUsingAbsoluteOrientiation(): Could not find point with %d",
                         int(testedId));
            continue;
        }
        candidatePositions.push_back(A);
        testedPositions.push_back(B);
        // This points at the map's own entry, so pairs must not be altered until the report and
        // the dump are done.
        candidates.push_back(&pair);
        AR::CV::Correspondence<unsigned int, unsigned int, float> c;
        c.object = candidateId;
        c.observation = testedId;
        c.metadata = 0.0f;
        report.correspondences.push_back(c);
        if (!withPose) continue;
        PoseCorrespondence p;
        p.object = A;
        // The observation is the tested point's stored position projected into the keyframe, not
        // the feature's measured position.
        p.observation = project(*keyframe, camera, B);
        p.metadata.strength = 0;
        p.metadata.viewDir = AR::Math::Vec3F(0.0f, 0.0f, 0.0f);
        p.metadata.hasViewDir = false;
        p.metadata.pointId = candidateId;
        p.metadata.camId = testedId;
        poseCorrespondences.push_back(p);
        maxCandidateId = std::max(maxCandidateId, candidateId);
        maxTestedId = std::max(maxTestedId, testedId);
        maxQuality = std::max(maxQuality, info.quality);
    }
    return true;
}

// Finds by RANSAC the rigid pose that makes candidate points project where their tested partners
// do, then carries it over to map coordinates. Scale is fixed at 1. False means too few pairs or
// no pose found, and leaves the report's transformation as it was.
bool LoopDetector::verifyCorrespondencesUsingThreePointPose(const Target* target, const Keyframe* keyframe,
                                                            const AR::CV::Camera<float>& camera,
                                                            ILoopDetector::Report& report) {
    if (!preparePairs(target, report, true, keyframe, camera)) return false;
    // A best quality of zero would be a zero divisor below, so 1 replaces it. With a best quality
    // of 1.8, a pair of quality 0.9 gets the strength 0.9 * 4095 / 1.8 = 2047.5, cut to 2047.
    const float quality = maxQuality == 0.0f ? 1.0f : maxQuality;
    for (uint32_t i = 0; i < poseCorrespondences.size(); ++i)
        poseCorrespondences[i].metadata.strength =
            uint32_t(std::trunc(candidates[i]->metadata.quality * kStrengthScale / quality));
    // Converts the pixel threshold to normalised units with the mean inverse focal length: with
    // both focal lengths at 500, 5 * (0.002 + 0.002) / 2 = 0.01.
    const float threshold = kThresholdPixels * (1.0f / camera.focalLength.getItem(0) +
                                                1.0f / camera.focalLength.getItem(1)) / 2.0f;
    solver.inlierThreshold = threshold;
    solver.minSampleDistance = threshold;
    solver.confidence = kConfidence;
    solver.outlierRate = kOutlierRate;
    solver.minIterations = kMinIterations;
    solver.maxIterations = kMaxIterations;
    solver.minInliers = MIN_INLIERS;
    solver.filterById = true;
    solver.maxPointId = maxCandidateId;
    solver.maxCamId = maxTestedId;
    const uint32_t n = poseCorrespondences.size();
    // This also guards the accesses to element 0 below, which need a list that is not empty.
    // inliers is still null on this path, so the report counts none.
    if (n < MIN_INLIERS + 3) return false;
    solver.generateSortedIndices(&poseCorrespondences[0], n, kStrengthLimit, kIndexBits);
    inliers = &solver.bestInliers;
    AR::Math::SE3<float> P;
    // The last argument is 60 or an eighth of the pairs, whichever is larger, but at most n: 40
    // pairs give 40, 200 give 60 and 800 give 100.
    if (!solver.ransacInternal(&poseCorrespondences[0], P, std::min(n, std::max(n / 8, kMinSamplingRange))))
        return false;
    // P takes candidate points into the keyframe's camera; after the keyframe
    // pose they land on the tested keyframe's points.
    const AR::Math::SE3<float>& K = keyframe->pose;
    AR::Math::Matrix<float, 3, 3> R = K.rotation() * P.rotation();
    AR::Math::enforceRotation(R);
    report.transformation = AR::Math::SE3<float>(R, K.rotation() * P.translation() + K.translation());
    report.scale = 1.0f;
    return true;
}

// The alternative to the three-point pose: it works on the two sets of 3D points and also
// estimates a scale. The solver is handed the inverse keyframe pose as well, and null in place of
// an empty array.
bool LoopDetector::verifyCorrespondencesUsingAbsoluteOrientiation(const Target* target, const Keyframe* keyframe,
                                                                  const AR::CV::Camera<float>& camera,
                                                                  ILoopDetector::Report& report) {
    if (!preparePairs(target, report, false, keyframe, camera)) return false;
    similarity.inlierThreshold = kThresholdPixels * (1.0f / camera.focalLength.getItem(0) +
                                                     1.0f / camera.focalLength.getItem(1)) / 2.0f;
    similarity.confidence = kConfidence;
    similarity.outlierRate = kOutlierRate;
    const AR::Math::SE3<float> start = keyframe->pose.inverse();
    AR::Math::SE3<float> pose;
    float scale = 1.0f;
    inliers = &similarity.bestInliers;
    if (!similarity.getSimilarityRansac2D(candidatePositions.size() ? &candidatePositions[0] : nullptr,
                                          testedPositions.size() ? &testedPositions[0] : nullptr, nullptr,
                                          candidatePositions.size(), start, pose, scale, kSimilarityTestArg))
        return false;
    report.transformation = pose;
    report.scale = scale;
    return true;
}

// Measures how much of the image the inliers cover, as the area of the convex hull around the
// tested points' pixel positions. Fewer than three points, or a hull with fewer than three
// corners, count as zero area.
bool LoopDetector::checkProjectedArea(const Keyframe* keyframe, const AR::CV::Camera<float>& camera) {
    AR::Common::Vector<AR::Math::Vec2F> pixels;
    const uint32_t n = inliers ? inliers->size() : 0;
    for (uint32_t k = 0; k < n; ++k) {
        const AR::Math::Vec2F x = project(*keyframe, camera, testedPositions[(*inliers)[k]]);
        pixels.push_back(AR::Math::Vec2F(x.getItem(0) * camera.focalLength.getItem(0) + camera.principalPoint.getItem(0),
                                         x.getItem(1) * camera.focalLength.getItem(1) + camera.principalPoint.getItem(1)));
    }
    float area = 0.0f;
    if (pixels.size() >= 3) {
        const AR::Common::Vector<int> hull = AR::CV::PolygonUtil::computeConvexHull(&pixels[0], pixels.size());
        if (hull.size() >= 3) {
            // Shoelace formula, with the modulo closing the outline and fabs making the winding
            // irrelevant. A square of 100 by 100 pixels sums to 20000, so its area is 10000, about
            // 0.033 of a 640 by 480 image.
            double sum = 0.0;
            for (uint32_t i = 0; i < hull.size(); ++i) {
                const AR::Math::Vec2F& a = pixels[uint32_t(hull[i])];
                const AR::Math::Vec2F& b = pixels[uint32_t(hull[(i + 1) % hull.size()])];
                sum += double(a.getItem(0)) * b.getItem(1) - double(b.getItem(0)) * a.getItem(1);
            }
            area = float(std::fabs(sum) / 2.0);
        }
    }
    const float ratio = area / (camera.imageSize.getItem(0) * camera.imageSize.getItem(1));
    return acceptCoverage(ratio);
}

bool LoopDetector::acceptCoverage(float ratio) {
    // A verified loop whose inliers spread over more than the low ratio of the
    // image passes at once. Holding a partial view back for a later test that
    // covers more loses the loop whenever no such test comes: back at a place,
    // the tracker takes up the old points within a keyframe or two, and from
    // then on no keyframe is left that shares no points with the old ones.
    return ratio > LOW_COVERAGE_RATIO;
}

void LoopDetector::createReport(bool verified, ILoopDetector::Report& report) {
    const uint32_t count = inliers ? inliers->size() : 0;
    const size_t numPairs = pairs.size();
    // The second limit is taken from all gathered pairs, including those preparePairs left out,
    // and is truncated: if the fraction were 0.25, 50 pairs would give 12.5, cut to 12, so 13
    // inliers would be needed.
    if (verified && count >= MIN_INLIERS && count > uint32_t(MIN_INLIER_FRACTION * float(numPairs))) {
        for (uint32_t k = 0; k < count; ++k) {
            const Pair& pair = *candidates[(*inliers)[k]];
            AR::CV::Correspondence<unsigned int, unsigned int, float> c;
            c.object = pair.obj()->mapPointId;
            c.observation = pair.obs()->mapPointId;
            c.metadata = 0.0f;
            report.inliers.push_back(c);
        }
        AR_LOG_INFO("LoopDetector::testKeyframe(): Found a loop with %zu inliers (out of %zu matches) in %.3fs",
                    size_t(count), size_t(candidates.size()), double(stopwatch.getDuration(true)));
        report.status = ILoopDetector::Report::LOOP_FOUND;
    } else {
        AR_LOG_INFO("LoopDetector::testKeyframe(): Found %zu matches, but could not find a loop (in %.3fs)",
                    size_t(candidates.size()), double(stopwatch.getDuration(true)));
        report.status = ILoopDetector::Report::NO_LOOP_VERIFIED;
    }
    // Written for either outcome. A test without a loop can still report inliers, since inliers is
    // pointed at the solver's list before the solver runs. numMatches counts pairs of map points,
    // not single feature matches.
    report.numInliers = uint32_t(count);
    report.numMatches = uint32_t(numPairs);
}

// Writes a row per inlier, with the tested keyframe's feature as "to" and the matched database
// feature as "from". It needs candidates and inliers from the same test.
void LoopDetector::NumpyDumpLoopDetectInfo() {
    const uint32_t count = inliers ? inliers->size() : 0;
    DebugDump& dump = getDebugDump();
    for (uint32_t k = 0; k < count; ++k) {
        const Pair& pair = *candidates[(*inliers)[k]];
        const FeatureDB& to = *pair.obs();
        const FeatureDB& from = *pair.obj();
        dump.dump(to.keyframeId, to.mapPointId, posOf(to), posOf(to), from.keyframeId, from.mapPointId, posOf(from));
    }
}

}  // namespace Relocator
