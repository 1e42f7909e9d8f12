/*
 * Groups feature matches by target and lets them vote for where each target's centroid lies in the
 * camera image, so that matches agreeing on one place can be told from the rest.
 * analyseAndVoteForCenter() drives this: it votes, keeps the best targets, adds back discarded
 * matches that fit, and moves fitting ones to the front. Voting and the later fit test share
 * lineSegments() and the same grid, so both judge a match alike. Targets that drop out keep their
 * map entry with an empty list. No lock is taken here, so the caller must keep the feature set
 * unchanged meanwhile.
 */
#include "Relocator/RelocatorHelper.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/TimeStamp.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Relocator {

namespace {

constexpr float kHalfPi = 1.5707964f;
constexpr float kTwoPi = 6.2831855f;
// One 1024th, so 1024 orientation units make a full turn.
constexpr float kOrientationUnit = 0.0009765625f;
// Shorter distances in the keyframe say nothing about direction.
constexpr float kMinReferenceDistance = 5.0f;

// The stored value is read as signed: 256 gives a quarter turn, and 65280 reads as -256 and gives
// a quarter turn the other way.
float orientationAngle(uint16_t orientation) { return float(int16_t(orientation)) * kTwoPi * kOrientationUnit; }

// The grid cell of a pixel coordinate: split * trunc(v) / size in integers.
// False for an empty image and for a coordinate no integer holds.
bool cellOf(float v, int split, int size, int& cell) {
    // The limit is the largest float below 2^31. The comparison is written in the negated form so
    // that NaN fails it too.
    if (size <= 0 || !(v > -2147483520.0f && v < 2147483520.0f)) return false;
    // Truncation is towards zero, here and in the division below. With 16 cells over 640 pixels,
    // 319.9 becomes 319 and lands in cell 7, while -30 gives -480 / 640 and lands in cell 0. Cells
    // beyond the grid are possible and are left to the users of the result.
    const int32_t t = int32_t(v);
    // 32-bit arithmetic whenever the product fits, as it does for image pixels.
    if (split >= 0 && split <= 4096 && t > -524288 && t < 524288) {
        // The bounds keep this from overflowing: 4096 * 524287 is just below 2^31.
        cell = split * t / size;
        return true;
    }
    cell = int(int64_t(split) * int64_t(t) / int64_t(size));
    return true;
}

struct LineCells {
    int r0, c0, r1, c1;
};

// Index 0 is the far end and index 1 the near end; rows come from y and columns from x. The first
// failing coordinate stops the work, so the cells are complete only when the result is true.
bool cellsOf(const RelocatorHelper::VotingLine& line, int splitWidth, int splitHeight, int width, int height,
             LineCells& cells) {
    return cellOf(line.farY, splitHeight, height, cells.r0) && cellOf(line.farX, splitWidth, width, cells.c0) &&
           cellOf(line.nearY, splitHeight, height, cells.r1) && cellOf(line.nearX, splitWidth, width, cells.c1);
}

// A map point's stored position, when its id lies within the store.
bool pointPosition(const Target& target, uint32_t mapPointId, AR::Math::Vec3F& position) {
    const SourcePointStorage::PointVector& points = target.points.getPoints();
    if (mapPointId >= points.size()) return false;
    position = points[mapPointId].position;
    return true;
}

// The pixel of a map position in the keyframe's level-0 image; false when it
// projects to no finite pixel.
bool project(const Keyframe& keyframe, const AR::Math::Vec3F& x, float& u, float& v) {
    // Undoes the keyframe's pose: subtracting the translation and applying the transposed rotation
    // takes a map position into the camera's frame. There (1, 0, 2) with focal length 500 and
    // principal point 320 gives u = 500 * 1 / 2 + 320 = 570.
    const AR::Math::Vec3F d = x - keyframe.pose.translation();
    const AR::Math::Vec3F c = keyframe.pose.rotation().T() * d;
    const float z = c.getItem(2);
    u = keyframe.camera.focalLength.getItem(0) * c.getItem(0) / z + keyframe.camera.principalPoint.getItem(0);
    v = keyframe.camera.focalLength.getItem(1) * c.getItem(1) / z + keyframe.camera.principalPoint.getItem(1);
    // A depth of zero leads to infinity or NaN and is refused here. The sign of the depth is not
    // tested.
    return std::isfinite(u) && std::isfinite(v);
}

// Finds a target's voting matrix by the identifier written during the vote, or gives -1 when no
// matrix carries it.
int findMatrix(const RelocatorHelper::Voting& voting, const TargetIdentifier& identifier) {
    for (size_t i = 0; i < voting.mTargetVotes.size(); ++i)
        if (voting.mTargetVotes[i].identifier == identifier) return int(i);
    return -1;
}

}  // namespace

// Looks the target up with both the unique id and the slot stored in the database feature. The
// result can be null, and the callers below test for it.
const Target* RelocatorHelper::targetOf(const FeatureSet& featureSet, const FeatureCorrespondence& c) {
    return featureSet.getTarget(TargetIdWithSlot(c.object->targetUniqueId, c.object->targetSlot));
}

// The result is true in all cases, so a caller learns from the map whether anything was assigned.
// Matches whose target is not found are left out.
bool RelocatorHelper::splitCorrespondencesPerTarget(const FeatureSet* featureSet,
                                                    const FeatureCorrespondenceVector& correspondences,
                                                    TargetCorrespondencesMap& map) {
    map.clear();
    AR_ASSERT(featureSet != NULL);
    if (!featureSet || correspondences.size() == 0) return true;
    // With a single target the look-up of the first match decides for all, which saves one look-up
    // per match. If that look-up fails, the loop below tries them one by one.
    if (featureSet->getTargets().size() == 1) {
        const Target* target = targetOf(*featureSet, correspondences[0]);
        if (target) {
            FeatureCorrespondenceVector& list = map[target->identifier];
            list.append(correspondences.begin(), correspondences.end());
            return true;
        }
    }
    for (const FeatureCorrespondence& c : correspondences) {
        const Target* target = targetOf(*featureSet, c);
        if (target) map[target->identifier].push_back(c);
    }
    return true;
}

// Leaves one match per pair of map point and camera feature, the one with the smallest distance,
// and leaves the list in order of distance. The scratch list takes over the input and its old
// content is lost. False means that the list was empty. Among equal distances the survivor is not
// fixed, since std::sort is not stable.
bool RelocatorHelper::filterDuplicates(FeatureCorrespondenceVector& list, FeatureCorrespondenceVector& scratch) {
    list.swap(scratch);
    list.resize(0);
    std::sort(scratch.begin(), scratch.end(), [](const FeatureCorrespondence& a, const FeatureCorrespondence& b) {
        return a.metadata.distance < b.metadata.distance;
    });
    // The first of each (map point, camera feature) pair in distance order
    // survives: sorting the pairs with their positions finds them at once.
    thread_local std::vector<std::pair<uint64_t, uint32_t> > pairs;
    // One buffer per thread: the memory is reused between calls without being shared by threads.
    thread_local std::vector<uint8_t> keep;
    pairs.clear();
    for (uint32_t i = 0; i < scratch.size(); ++i) {
        const FeatureCorrespondence& c = scratch[i];
        // The map point fills the upper 32 bits and the camera feature the lower: point 2 with
        // feature 7 gives 2 * 2^32 + 7 = 8589934599. The position in distance order goes along as
        // the second sort key.
        pairs.emplace_back((uint64_t(c.object->mapPointId) << 32) | c.observation->id, i);
    }
    std::sort(pairs.begin(), pairs.end());
    keep.assign(scratch.size(), 0);
    // Equal pairs lie side by side with the smallest position first, so the head of each run is
    // the nearest match. Marking positions instead of copying at once preserves the distance order
    // for the loop below.
    for (size_t i = 0; i < pairs.size(); ++i)
        if (i == 0 || pairs[i].first != pairs[i - 1].first) keep[pairs[i].second] = 1;
    for (uint32_t i = 0; i < scratch.size(); ++i)
        if (keep[i]) list.push_back(scratch[i]);
    return list.size() > 0;
}

bool RelocatorHelper::filterDuplicatesAllTargets(TargetCorrespondencesMap& map, FeatureCorrespondenceVector& scratch) {
    if (map.empty()) return false;
    bool any = false;
    for (TargetCorrespondencesMap::value_type& entry : map)
        if (entry.second.size() > 0 && filterDuplicates(entry.second, scratch)) any = true;
    return any;
}

void RelocatorHelper::removeTargetsWithTooLittleCorrespondences(TargetCorrespondencesMap& map, size_t minCount) {
    for (TargetCorrespondencesMap::value_type& entry : map) {
        // A list of exactly minCount matches stays: with 8 as the limit, 7 are emptied and 8 kept.
        // The entry itself remains, and countCandidateTargets() does not count it while its list
        // is empty.
        if (entry.second.size() == 0 || entry.second.size() >= minCount) continue;
        AR_LOG_INFO("Removing target DS%i Target%i", int(entry.first.dataSet), int(entry.first.target));
        entry.second.resize(0);
    }
}

size_t RelocatorHelper::countTotalNbCorrespondences(const TargetCorrespondencesMap& map) {
    size_t n = 0;
    for (const TargetCorrespondencesMap::value_type& entry : map) n += entry.second.size();
    return n;
}

size_t RelocatorHelper::countCandidateTargets(const TargetCorrespondencesMap& map) {
    size_t n = 0;
    for (const TargetCorrespondencesMap::value_type& entry : map) n += entry.second.size() > 0 ? 1 : 0;
    return n;
}

// Appends to the output without emptying it, so the caller does that first. The result tells
// whether there were discarded matches at all, not whether some belonged to this target.
bool RelocatorHelper::getDiscardedCorrespondencesForTarget(const FeatureCorrespondenceVector& discarded,
                                                           const TargetIdentifier& identifier,
                                                           const FeatureSet& featureSet,
                                                           FeatureCorrespondenceVector& out) {
    if (discarded.size() == 0) return false;
    for (const FeatureCorrespondence& c : discarded) {
        const Target* target = targetOf(featureSet, c);
        if (target && target->identifier == identifier) out.push_back(c);
    }
    return true;
}

RelocatorHelper::VotingLineVector RelocatorHelper::getLineSegments(const FeatureCorrespondence& c,
                                                                   const AR::Math::Vec3F& P,
                                                                   const AR::Math::Vec3F& Q,
                                                                   const Keyframe& keyframe, const Camera& camera,
                                                                   int numScales, int scale) {
    VotingLineVector lines;
    // A negative count is raised to 0 first, as converting it to unsigned would ask for a huge
    // reserve.
    lines.reserve(uint32_t(std::max(numScales, 0)));
    lineSegments(c, P, Q, keyframe, camera, numScales, scale, lines);
    return lines;
}

// Predicts where the target's centroid Q lies in the camera image, given one match of map point P.
// The offset between both in the keyframe is turned by the difference in feature orientation and
// stretched by the size ratio. The remaining uncertainty in size makes it a line, cut into
// numScales pieces. A negative scale asks for all pieces, another value for that one. The output
// is emptied first, so after a failure it holds no lines.
void RelocatorHelper::lineSegments(const FeatureCorrespondence& c, const AR::Math::Vec3F& P, const AR::Math::Vec3F& Q,
                                   const Keyframe& keyframe, const Camera& camera, int numScales, int scale,
                                   VotingLineVector& lines) {
    lines.resize(0);
    if (scale >= numScales) {
        AR_LOG_ERROR("getLineSegment(): scale larger than numScales limit");
        return;
    }
    const FeatureDB& db = *c.object;
    const FeatureCam& cam = *c.observation;
    if (db.inlier == 0) return;
    float uc = 0, vc = 0, up = 0, vp = 0;
    if (!project(keyframe, Q, uc, vc) || !project(keyframe, P, up, vp)) return;
    if (uc == up && vc == vp) return;
    const float du = up - uc;
    const float dv = vp - vc;
    // Image rows grow downwards, so dv is negated to get an angle that turns counter-clockwise.
    // The minus signs at the y coordinates below turn it back.
    const float a = std::atan2(-dv, du);
    const float len = std::sqrt(du * du + dv * dv);
    if (len < kMinReferenceDistance) return;
    // Expected length in the camera image per pixel in the keyframe. With equal feature scales,
    // focal lengths of 600 for the camera and 500 for the keyframe give 1.2.
    const float s = (db.scale / cam.scale) * (camera.focalLength.getItem(0) / keyframe.camera.focalLength.getItem(0));

    float b = a + kHalfPi;
    if (b < 0.0f) b += kTwoPi;
    if (b > kTwoPi) b -= kTwoPi;
    b = b - orientationAngle(db.orientation);
    if (b < 0.0f) b += kTwoPi;
    // The quarter turn added above cancels out here, and the wraps shift by full turns that sine
    // and cosine ignore. What remains is the direction from centroid to point plus the camera
    // feature's orientation minus the stored one.
    const float theta = b + orientationAngle(cam.orientation) - kHalfPi;
    const float cosTheta = std::cos(theta);
    const float sinTheta = std::sin(theta);

    // A single requested piece runs through the same loop with first and last one apart, so it
    // gets the same ends as when all are built.
    const int first = scale < 0 ? 0 : scale;
    const int last = scale < 0 ? numScales : scale + 1;
    for (int k = first; k < last; ++k) {
        // The pieces span factors from 0.5 to 2.0, and each is widened by a tenth at both ends so
        // that neighbours overlap. With three scales, piece 0 runs from 0.45 to 1.1 and piece 1
        // from 0.9 to 1.65.
        const float nearFactor = (float(k) / float(numScales) * 1.5f + 0.5f) * 0.9f;
        const float farFactor = (float(k + 1) / float(numScales) * 1.5f + 0.5f) * 1.1f;
        // Negative because the angle points from the centroid to the feature and the way back is
        // wanted. If the point lies 40 pixels above the centroid in the keyframe, with size ratio
        // 1 and equal orientations, a camera feature at (300, 200) gives a near end at y = 218 and
        // a far end at y = 244 for factors 0.45 and 1.1.
        const float rNear = -len * s * nearFactor;
        const float rFar = -len * s * farFactor;
        VotingLine line;
        line.farX = cam.pos.getItem(0) + rFar * cosTheta;
        line.farY = cam.pos.getItem(1) - rFar * sinTheta;
        line.nearX = cam.pos.getItem(0) + rNear * cosTheta;
        line.nearY = cam.pos.getItem(1) - rNear * sinTheta;
        line.camFeatureId = cam.id;
        line.keyframeId = db.keyframeId;
        line.featureIndex = db.featureIndex;
        line.targetSlot = db.targetSlot;
        line.targetUniqueId = db.targetUniqueId;
        line.scaleIndex = k;
        lines.push_back(line);
    }
    return;
}

bool RelocatorHelper::doesCorrespondenceFitHypothesis(const Voting& voting, const AR::Math::Vector<int, 3>& hypothesis,
                                                      const Target& target, const FeatureCorrespondence& c) {
    VotingLineVector lines;
    return fits(voting, hypothesis, target, c, lines);
}

// Rebuilds the match's line for the hypothesis' scale and walks its cells in search of one next to
// the hypothesis. The hypothesis holds row, column and scale in this order. The caller's line
// buffer is overwritten, which spares an allocation per match.
bool RelocatorHelper::fits(const Voting& voting, const AR::Math::Vector<int, 3>& hypothesis, const Target& target,
                           const FeatureCorrespondence& c, VotingLineVector& lines) {
    AR::Math::Vec3F P(0.0f, 0.0f, 0.0f);
    if (!pointPosition(target, c.object->mapPointId, P)) return false;
    const Keyframe* keyframe = target.getKeyframe(c.object->keyframeId);
    if (!keyframe) return false;
    const int I = hypothesis.getItem(0), J = hypothesis.getItem(1), K = hypothesis.getItem(2);
    lineSegments(c, P, target.centroid, *keyframe, keyframe->camera, voting.splitAlongDepth, K, lines);
    // A negative scale index yields one line per scale, and one beyond the limit yields none.
    // Unless the grid has a single scale, both end here.
    if (lines.size() != 1) return false;
    LineCells cells;
    if (!cellsOf(lines[0], voting.splitAlongWidth, voting.splitAlongHeight, voting.imgWidth, voting.imgHeight, cells))
        return false;
    // Ends in one row: no finite slope, and no vote was cast for it.
    if (cells.r0 == cells.r1) return false;
    // Columns per row, hence the division by the row difference, which the test above keeps from
    // being zero.
    const float s = float(cells.c1 - cells.c0) / float(cells.r1 - cells.r0);
    // The walk takes the lower column and stops before the upper one: ends in columns 2 and 5 give
    // 2, 3 and 4. Columns outside the grid are cut off, and ends in one column leave nothing to
    // walk.
    const int end = std::min(voting.splitAlongWidth, std::max(cells.c0, cells.c1));
    for (int x = std::max(std::min(cells.c0, cells.c1), 0); x < end; ++x) {
        int y = 0;
        if (!Voting::rowAt(s, cells.r0, cells.c0, x, y)) continue;
        // One cell of tolerance on all sides: for row 4 and column 6 the rows 3 to 5 and columns 5
        // to 7 count as a fit.
        if (std::abs(y - I) <= 1 && std::abs(x - J) <= 1) return true;
    }
    return false;
}

bool RelocatorHelper::pruneCorrespondenceGivenHypothesis(const Voting& voting, FeatureCorrespondenceVector& list,
                                                         const AR::Math::Vec3F& hypothesis, const Target& target) {
    AR::Math::Vector<int, 3> cell;
    for (int i = 0; i < 3; ++i) {
        const float v = hypothesis.getItem(i);
        // Converting a float that no int can hold is undefined, so such values and NaN become -1.
        // Others are truncated, 3.9 to 3.
        cell.getItem(i) = (v > -2147483520.0f && v < 2147483520.0f) ? int(v) : -1;
    }
    uint32_t kept = 0;
    // Compacts the list in place and keeps its order. The write index never passes the read index,
    // so no match is overwritten before it was tested.
    for (uint32_t i = 0; i < list.size(); ++i)
        if (doesCorrespondenceFitHypothesis(voting, cell, target, list[i])) list[kept++] = list[i];
    list.resize(kept);
    return true;
}

float RelocatorHelper::computeWeightCorrespondences(const FeatureCorrespondence& c, int method) {
    const uint32_t n = c.metadata.numMatches;
    switch (method) {
        case METHOD_WEIGHT_CONSTANT:
            return 1.0f;
        case METHOD_WEIGHT_INVERSE_MATCHES_X100:
            // Rarer matches weigh more, with 1 as the floor: 4 matches give 25, and 200 would give
            // 0.5 and are raised to 1.
            return std::max(100.0f / float(n), 1.0f);
        case METHOD_WEIGHT_INVERSE_MATCHES:
            return std::max(1.0f / float(n), 1.0f);
        case METHOD_WEIGHT_EXPONENTIAL:
            // One match weighs 1 and five weigh exp(-1), about 0.37. With a count of 0 the
            // unsigned subtraction wraps to 4294967295, and the weight becomes 0.
            return std::exp(-0.25f * float(uint32_t(n - 1)));
        default:
            AR_LOG_ERROR("Relocator::computeWeightCorrespondences() : invalid method");
            AR_ASSERT(false);
            return 0.0f;
    }
}

// False means that there was nothing to vote on or no feature set, and the map is then unchanged.
// True says just that the vote was run: the lists may all be empty afterwards, so the caller has
// to look at the map.
bool RelocatorHelper::analyseAndVoteForCenter(const FeatureSet* featureSet, TargetCorrespondencesMap& map,
                                              const FeatureCorrespondenceVector& discarded,
                                              const AR::CV::ImagePyramid<unsigned char, 8>& pyramid,
                                              const Config_Vesko& configuration, int minCount) {
    const size_t totalBefore = countTotalNbCorrespondences(map);
    const size_t targetsBefore = countCandidateTargets(map);
    if (totalBefore == 0 || targetsBefore == 0 || !featureSet) return false;
    if (minCount > 0) removeTargetsWithTooLittleCorrespondences(map, size_t(minCount));

    const AR::Common::TimeStamp start = AR::Common::TimeStamp::current();
    const AR::CV::Image<unsigned char>& level0 = pyramid.level(0);
    const int width = level0.size().getItem(0);
    const int height = level0.size().getItem(1);
    // One matrix per map entry, including entries with an empty list, so that an entry's position
    // in the map is also the number of its matrix.
    Voting voting(int(map.size()), width, height, GRID_COLUMNS, GRID_ROWS, NUM_SCALES);
    VotingLineVector lines;
    lines.reserve(NUM_SCALES);

    // Vote.
    int i = 0;
    // The counter advances in the loop header together with the iterator, so the continue
    // statements below cannot put entry and matrix out of step.
    for (TargetCorrespondencesMap::iterator entry = map.begin(); entry != map.end(); ++entry, ++i) {
        const FeatureCorrespondenceVector& list = entry->second;
        if (list.size() == 0) continue;
        const TargetIdentifier& identifier = entry->first;
        AR_LOG_INFO("target is %i %i", int(identifier.dataSet), int(identifier.target));
        const Target* target = featureSet->getTarget(identifier);
        if (!target)
            AR_LOG_ERROR("Error - target is id %i not found in map of targets",
                         int(identifier.dataSet) * 65536 + int(identifier.target));
        AR_LOG_INFO("size is %zu ", size_t(list.size()));
        // The later steps find the matrix through this identifier with findMatrix().
        voting.mTargetVotes[size_t(i)].identifier = identifier;
        if (!target) continue;
        for (uint32_t k = 0; k < list.size(); ++k) {
            const FeatureCorrespondence& c = list[k];
            AR::Math::Vec3F P(0.0f, 0.0f, 0.0f);
            if (!pointPosition(*target, c.object->mapPointId, P)) continue;
            const Keyframe* keyframe = target->getKeyframe(c.object->keyframeId);
            if (!keyframe) continue;
            // The scale of -1 asks for the lines of all scales, so one match votes once per scale
            // that lands in usable cells.
            lineSegments(c, P, target->centroid, *keyframe, keyframe->camera, NUM_SCALES, -1, lines);
            for (const VotingLine& line : lines) {
                LineCells cells;
                if (!cellsOf(line, GRID_COLUMNS, GRID_ROWS, width, height, cells)) continue;
                // The same test stands in fits(); the two must stay alike, or matches would be
                // judged by lines that cast no vote.
                if (cells.r0 == cells.r1) continue;
                voting.incLineSegment(i, cells.r0, cells.c0, cells.r1, cells.c1, line.scaleIndex, int(k), 1.0f);
            }
        }
    }

    // Keep the winners.
    const int numToVoteFor = configuration.Features.numTargetsToVoteFor;
    const std::vector<Voting::TargetScore> best = voting.findMaxsWithScore(numToVoteFor, 0.0f);
    for (const Voting::TargetScore& pair : best) AR_LOG_INFO("target %i score %f", int(pair.first.target), pair.second);
    for (TargetCorrespondencesMap::value_type& entry : map) {
        if (entry.second.size() == 0) continue;
        bool winner = false;
        // Bounded by the configured number and by the targets found. A configured number of 0
        // leaves no winner, and all lists are emptied.
        for (int n = 0; n < numToVoteFor && size_t(n) < best.size(); ++n)
            if (best[size_t(n)].first == entry.first) winner = true;
        if (!winner) entry.second.resize(0);
    }
    const size_t totalVoted = countTotalNbCorrespondences(map);
    const size_t targetsVoted = countCandidateTargets(map);
    AR_LOG_INFO(
        "Relocator::analyseAndVoteForCenter(): Clustering from %zu to %zu correspondences (%zu to %zu candidate "
        "targets)\n",
        totalBefore, totalVoted, targetsBefore, targetsVoted);

    // Add back the discarded correspondences that fit the winning cell.
    int addedAll = 0;
    FeatureCorrespondenceVector collected;
    for (TargetCorrespondencesMap::value_type& entry : map) {
        if (entry.second.size() == 0) continue;
        const Target* target = targetOf(*featureSet, entry.second[0]);
        if (!target) continue;
        // The helper appends, so what was collected for the previous target has to go first.
        collected.resize(0);
        getDiscardedCorrespondencesForTarget(discarded, target->identifier, *featureSet, collected);
        const int matrix = findMatrix(voting, target->identifier);
        if (matrix < 0) continue;
        AR::Math::Vector<int, 3> cell(0, 0, 0);
        // The cell is filled through the three references as row, column and scale, the order
        // fits() reads. A maximum of 0 means that no vote was cast, so there is no cell to compare
        // with.
        if (voting.findMaxForTarget(matrix, cell.getItem(0), cell.getItem(1), cell.getItem(2)) <= 0.0f) continue;
        int added = 0;
        for (const FeatureCorrespondence& c : collected) {
            if (!fits(voting, cell, *target, c, lines)) continue;
            entry.second.push_back(c);
            ++added;
        }
        AR_LOG_INFO("Dataset %i Target %i Num added %i out of %zu", int(entry.first.dataSet),
                    int(entry.first.target), added, size_t(collected.size()));
        addedAll += added;
    }
    AR_LOG_INFO("Num added %i", addedAll);
    AR_LOG_INFO(
        "Relocator::vote(): Adding discarded correspondences from %zu to %zu correspondences (%zu to %zu candidate "
        "targets)\n",
        totalVoted, countTotalNbCorrespondences(map), targetsVoted, countCandidateTargets(map));

    // Comes after the adding back, since a returned match may repeat a pair that is already in the
    // list. Removing duplicates can shrink a list below the minimum, hence the second check of the
    // count.
    if (configuration.Features.filterDuplicates) {
        FeatureCorrespondenceVector scratch;
        for (TargetCorrespondencesMap::value_type& entry : map)
            if (entry.second.size() > 0) filterDuplicates(entry.second, scratch);
        if (minCount > 0) removeTargetsWithTooLittleCorrespondences(map, size_t(minCount));
    }

    // Fitting correspondences first.
    FeatureCorrespondenceVector others;
    // Has to be the last step on the lists, because the sort in filterDuplicates() would undo this
    // order.
    for (TargetCorrespondencesMap::value_type& entry : map) {
        FeatureCorrespondenceVector& list = entry.second;
        if (list.size() == 0) continue;
        const Target* target = targetOf(*featureSet, list[0]);
        if (!target) continue;
        const int matrix = findMatrix(voting, target->identifier);
        if (matrix < 0) continue;
        AR::Math::Vector<int, 3> cell(0, 0, 0);
        if (voting.findMaxForTarget(matrix, cell.getItem(0), cell.getItem(1), cell.getItem(2)) > 0.0f) {
            others.resize(0);
            uint32_t fitting = 0;
            for (uint32_t k = 0; k < list.size(); ++k) {
                // Fitting matches move up in place while the others wait in a second list, and
                // both groups keep their order: A, B, C, D with A and C fitting become A, C, B, D.
                if (fits(voting, cell, *target, list[k], lines))
                    list[fitting++] = list[k];
                else
                    others.push_back(list[k]);
            }
            // The two groups together are as long as the list, so this fills exactly the places
            // after the fitting ones.
            for (uint32_t k = 0; k < others.size(); ++k) list[fitting + k] = others[k];
        }
        AR_LOG_INFO("Dataset %i Target %i has %zu corres", int(entry.first.dataSet), int(entry.first.target),
                    size_t(list.size()));
    }

    AR_LOG_INFO("Center point voting in %lf\n",
                (AR::Common::TimeStamp::current().getAsSeconds() - start.getAsSeconds()) * 1000.0);
    return true;
}

}  // namespace Relocator
