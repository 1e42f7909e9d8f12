/*
 * Thins out a map's keyframes by finding those that show much the same surface as a better one.
 * Each keyframe gets a score from its viewing direction, its number of observations and, if asked,
 * its sharpness; then the keyframes are taken from the best score down and their image patches
 * compared with those already kept. The steps share one table holding a keyframe pointer, score
 * and status for each keyframe. Scoring must precede selection, and selection must precede
 * removal, which is optional. Log lines and small text files report the outcome.
 */
#include "SLAM/Mapper/MapCommands/MapCommandPruneTrackingKeyframe.h"

#include "SLAM/Mapper/MapManager/MapManager.h"
#include "SLAM/Mapper/Mapper/Mapper.h"
#include "SLAM/Mapper/MapManager/MapperThreadObject.h"

#include "MapIdText.h"
#include "TargetMap.h"

#include "SLAM/mappointfinder/WarpingMatrix.h"

#include "AR/CV/Image/Blur.h"
#include "AR/CV/Image/ImageOps.h"
#include "AR/CV/Match/NCCPatch8x8.h"
#include "AR/Common/FileSystem.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/OutFile.h"
#include "AR/Common/TimeStamp.h"
#include "AR/Math/Conversion.h"
#include "arFile.h"

#include <cmath>
#include <cstdio>

namespace SLAM {
namespace Mapper {

SLAM_MAPPER_DEFINE_TYPE(MapCommandPruneTrackingKeyframe, MapCommand)

namespace {

// The first two files are diagnostics: if either cannot be opened, the run goes on without it.
// Failing to open the third makes execute return -1 when results are to be written.
const char* const kCentreFile = "centre.csv";
const char* const kDataFile = "data.csv";
const char* const kResultsFile = "trackingPruningOutput.txt";

double milliseconds() { return AR::Common::TimeStamp::current().getAsMilliseconds(); }

// Reports an entry that has neither of the two final statuses. It does not stop anything: both
// callers go on and treat that keyframe as kept.
void reportStatus() {
    AR::Common::logError("(iter->second.mStatus == TO_DISCARD) || (iter->second.mStatus == TO_KEEP)", __FILE__,
                         __PRETTY_FUNCTION__, __LINE__);
}

// Unit vector of v; a zero vector is reported and comes back as it is.
AR::Math::Vec3F unit(const AR::Math::Vec3F& v) {
    const float len = std::sqrt(v.getItem(0) * v.getItem(0) + v.getItem(1) * v.getItem(1) + v.getItem(2) * v.getItem(2));
    // The negated comparison also catches a NaN length, which a test for len <= 0 would let
    // through to the division.
    if (!(len > 0.0f)) {
        AR::Common::logError("length>0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return v;
    }
    return AR::Math::Vec3F(v.getItem(0) / len, v.getItem(1) / len, v.getItem(2) / len);
}

// World to camera from the camera-to-world rotation R and camera centre c.
Pose worldToCamera(const SourceKeyframe& keyframe) {
    const Pose& cameraToWorld = keyframe.getInversePose();
    // The transpose of a rotation is its inverse, so Rt * (x - c) splits into Rt * x and the
    // translation -(Rt * c). With no rotation and a centre at (0, 0, 5), the translation is (0, 0,
    // -5), and the centre itself maps to the origin.
    const AR::Math::Matrix33F Rt = cameraToWorld.rotation().T();
    return Pose(Rt, -(Rt * cameraToWorld.translation()));
}

}  // namespace

// The defaults weigh by sharpness and write the results but do not remove anything, so a default
// run reports which keyframes could go and leaves them in the map.
MapCommandPruneTrackingKeyframe::MapCommandPruneTrackingKeyframe()
    : MapCommandPruneTrackingKeyframe(true, false, true, 110, 50, 0.0f) {}

MapCommandPruneTrackingKeyframe::MapCommandPruneTrackingKeyframe(bool weightByBlur, bool removeKeyframes,
                                                                 bool writeResults, int32_t nccThreshold,
                                                                 int32_t minMatchCount, float minScore)
    : MapCommand(MapId()),
      mWeightByBlur(weightByBlur),
      mRemoveKeyframes(removeKeyframes),
      mWriteResults(writeResults),
      mNCCThreshold(nccThreshold),
      mMinMatchCount(minMatchCount),
      mMinScore(minScore) {}

AR::Common::String MapCommandPruneTrackingKeyframe::describeOutput(int result) {
    if (result == 1) return AR::Common::String("Succeeded pruning tracking keyframe");
    if (result == -1) return AR::Common::String("Failed to prune tracking keyframe");
    return AR::Common::String("Undefined value");
}

AR::Common::String MapCommandPruneTrackingKeyframe::describe() {
    char text[255];
    std::snprintf(text, sizeof(text), "MapCommandPruneTrackingKeyframe: id '%s' (generation %d)",
                  mapIdText(getMapId()), mapIdGeneration(getMapId()));
    return AR::Common::String(text);
}

// The property is returned whatever mRemoveKeyframes says, so a run that only reports is announced
// in the same way as one that removes.
unsigned int MapCommandPruneTrackingKeyframe::getProperties() const { return PROPERTY_REMOVES_KEYFRAMES; }

int MapCommandPruneTrackingKeyframe::execute(Mapper* mapper) {
    const double start = milliseconds();
    SourceMap* map = targetMap(mapper, getMapId());
    if (!map) {
        AR_LOG_ERROR("MapCommandPruneTrackingKeyframe::execute() : Invalid map id (%s)", mapIdText(getMapId()));
        return -1;
    }
    KeyframeIdDataMap data;
    if (!initialiseProcessingData(map, data)) {
        AR_LOG_ERROR("MapCommandPruneTrackingKeyframe::execute() : initialisation failed");
        return -1;
    }
    const double initialised = milliseconds();
    if (!selectTrackingKeyframeSubsetNCC(map, data)) {
        AR_LOG_ERROR("MapCommandPruneTrackingKeyframe::execute() : select tracking subset failed");
        return -1;
    }
    const double selected = milliseconds();
    // Has to run before the removal loop: it prints each keyframe's centre through mKeyframe, and
    // the loop clears that pointer for discarded entries.
    printBenchmarkingData(data);
    if (mRemoveKeyframes) {
        for (KeyframeIdDataMap::iterator iter = data.begin(); iter != data.end(); ++iter) {
            if (iter->second.mStatus != TO_DISCARD && iter->second.mStatus != TO_KEEP) reportStatus();
            if (iter->second.mStatus == TO_DISCARD) {
                map->removeKeyframeGroup(iter->first.id);
                // The entry stays in the table so that its score and verdict can still be
                // reported, but its pointer must not be followed once the group has been removed.
                iter->second.mKeyframe = nullptr;
            }
        }
    }
    printData(data);
    if (mWriteResults && !writePruningResults(AR::Common::Path(kResultsFile), data)) return -1;
    const double end = milliseconds();
    AR_LOG_INFO("Tracking pruning : ");
    AR_LOG_INFO("total time     : %.1lf", end - start);
    AR_LOG_INFO("init time      : %.1lf", initialised - start);
    AR_LOG_INFO("select time    : %.1lf", selected - initialised);
    AR_LOG_INFO("Succeeded pruning tracking keyframe");
    return 1;
}

// Fills the table with one scored entry per keyframe. The centroid of the inlier points comes
// first, because viewing directions are measured from it. A missing map, a map without inlier
// points or a null keyframe ends the run with false; in the last case the table may already be
// partly filled.
bool MapCommandPruneTrackingKeyframe::initialiseProcessingData(SourceMap* map, KeyframeIdDataMap& data) {
    if (!data.empty()) AR::Common::logError("nKeyframeData.empty()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    if (!map) {
        AR::Common::logError("nMap != NULL", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        AR_LOG_ERROR("MapCommandPruneTrackingKeyframe::initialiseProcessingData(): no map");
        return false;
    }
    float sum[3] = {0.0f, 0.0f, 0.0f};
    uint32_t numInliers = 0;
    for (const SourceMapPoint::Ptr& point : map->getMapPointSet().getMapPoints()) {
        if (!point->isInlier()) continue;
        for (int k = 0; k < 3; ++k) sum[k] += point->getPosition().getItem(k);
        ++numInliers;
    }
    // Without this check the centroid would be divided by zero.
    if (numInliers == 0) {
        AR_LOG_ERROR("MapCommandPruneTrackingKeyframe::initialiseProcessingData(): no points");
        return false;
    }
    const AR::Math::Vec3F centroid(sum[0] / float(numInliers), sum[1] / float(numInliers), sum[2] / float(numInliers));
    const ARFilePath centrePath = {kCentreFile, nullptr};
    if (FILE* centre = arFileOpen(&centrePath, AR_FILE_WRITE | AR_FILE_CREATE | AR_FILE_TRUNCATE)) {
        std::fprintf(centre, "%f,%f,%f\n", static_cast<double>(centroid.getItem(0)),
                     static_cast<double>(centroid.getItem(1)), static_cast<double>(centroid.getItem(2)));
        std::fclose(centre);
    }

    const SourceMapPointSet& points = map->getMapPointSet();
    for (const SourceKeyframe::Ptr& keyframePtr : map->getKeyframeSet().getKeyframes()) {
        SourceKeyframe* keyframe = keyframePtr.get();
        if (!keyframe) {
            AR_LOG_ERROR("MapCommandPruneTrackingKeyframe::initialiseProcessingData(): Got null keyframe");
            return false;
        }
        KeyframeData& entry = data[KeyframeKey(keyframe->getId())];
        entry = KeyframeData();
        entry.mKeyframe = keyframe;
        entry.mStatus = PROCESSING;
        // The inverse pose is camera to world, so its translation is the camera centre. v then
        // points from the middle of the point cloud towards the camera.
        const AR::Math::Vec3F& c = keyframe->getInversePose().translation();
        const AR::Math::Vec3F v = unit(AR::Math::Vec3F(c.getItem(0) - centroid.getItem(0),
                                                       c.getItem(1) - centroid.getItem(1),
                                                       c.getItem(2) - centroid.getItem(2)));
        float minX = 0.0f, minY = 0.0f, maxX = 0.0f, maxY = 0.0f;
        const SourceKeyframe::ImageStackPtr& stack = keyframe->getCameraImage();
        const bool hasImage = stack && stack->size() > 0;
        if (hasImage) {
            // The minimum starts at the image size and the maximum at zero, so observed pixels
            // pull both inwards. In a 640 by 480 image, observations at (100, 50) and (300, 200)
            // give the box (100, 50) to (300, 200), the area whose sharpness is measured.
            minX = static_cast<float>((*stack)[0].size().getItem(0));
            minY = static_cast<float>((*stack)[0].size().getItem(1));
        }
        float normalSum = 0.0f;
        uint32_t count = 0;
        for (const SourceKeyframe::Observation& observation : keyframe->getObservations()) {
            const SourceMapPoint* point = points.getMapPoint(observation.mapPointId);
            if (!point) continue;
            const SourceMapPoint::Observation* record = point->getObservation(observation.observationId);
            // The observation and the point carry separate inlier flags and both must hold. A
            // point whose normal was not estimated has no direction to compare with v.
            if (!record || !record->inlier || !point->isInlier() ||
                point->getNormalStatus() == SourceMapPoint::NULL_ESTIMATE) {
                continue;
            }
            const float x = record->posPix.getItem(0), y = record->posPix.getItem(1);
            if (x < minX) minX = x;
            if (y < minY) minY = y;
            if (x > maxX) maxX = x;
            if (y > maxY) maxY = y;
            const AR::Math::Vec3F n = unit(point->getPatchNormal());
            normalSum += 1.0f + n.getItem(0) * v.getItem(0) + n.getItem(1) * v.getItem(1) + n.getItem(2) * v.getItem(2);
            ++count;
        }
        // Each summand is 1 plus a cosine, so it lies between 0 and 2, and dividing by twice the
        // count brings the mean into 0 to 1. Cosines of 1, 0.5 and 0 give 2 + 1.5 + 1 = 4.5, and
        // 4.5 / 6 = 0.75. The check on count keeps a keyframe without usable observations from
        // dividing by zero.
        float normalTerm = count > 0 ? normalSum / (2.0f * static_cast<float>(count)) : 0.0f;
        // A keyframe without a level-0 image has no sharpness to weigh by.
        if (mWeightByBlur) {
            normalTerm *= hasImage ? AR::CV::Blur::calculateBlurRMS(
                                         (*stack)[0], AR::Math::Vec2I(static_cast<int>(minX), static_cast<int>(minY)),
                                         AR::Math::Vec2I(static_cast<int>(maxX), static_cast<int>(maxY)))
                                   : 0.0f;
        }
        // The factor is the keyframe's own observation count, not the filtered count used for the
        // mean. Without sharpness weighting, a term of 0.75 and 200 observations score 150.
        entry.mScore = normalTerm * static_cast<float>(keyframe->getNumObservations());
        // A negative minimum acts as zero, and a score equal to the limit is discarded too, so a
        // score of 0 does not survive. Entries marked here are passed over by
        // selectNextBestKeyframe and so are not compared with others.
        if (entry.mScore <= (mMinScore > 0.0f ? mMinScore : 0.0f)) entry.mStatus = TO_DISCARD;
    }
    return true;
}

// Decides whether a candidate is redundant beside one kept keyframe. Many matches need an average
// above the threshold; fewer matches can do with 90 percent of it if they cover at least 80
// percent of the candidate's observations. With 110 and 50, an average of 115 over 60 matches
// discards. A candidate with 40 observations needs 32 matches and an average above 99, so 105 over
// 35 matches discards as well. Both tests against minMatchCount are strict, so a count equal to it
// keeps the candidate.
bool MapCommandPruneTrackingKeyframe::discards(int avgScore, int count, uint32_t numCandidateObservations,
                                               int32_t nccThreshold, int32_t minMatchCount) {
    if (avgScore > nccThreshold && count > minMatchCount) return true;
    const int enoughMatches = static_cast<int>(0.8 * static_cast<double>(numCandidateObservations));
    const int similar = static_cast<int>(0.9 * static_cast<double>(nccThreshold));
    return count >= enoughMatches && count < minMatchCount && avgScore > similar;
}

// Greedy selection: each pass takes the best entry still in PROCESSING and gives it a final
// status, so the set of open entries shrinks until none can be selected. The first candidate has
// nothing to be compared with and is kept. Later ones are compared only with kept keyframes, which
// were selected before them and so score at least as high.
bool MapCommandPruneTrackingKeyframe::selectTrackingKeyframeSubsetNCC(SourceMap* map, KeyframeIdDataMap& data) {
    if (!map) {
        AR::Common::logError("nMap != NULL", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    AR::Common::Vector<KeyframeId> kept;
    for (;;) {
        const KeyframeId candidate = selectNextBestKeyframe(data);
        // An invalid id means that no entry is left to select, which is the normal end of the
        // loop.
        if (!candidate.isUniqueIdValid()) return true;
        AR_LOG_VERBOSE("Selected KF = %d", static_cast<int>(candidate.uniqueId.get()));
        KeyframeIdDataMap::iterator iter = data.find(KeyframeKey(candidate));
        if (iter == data.end()) {
            AR::Common::logError("iter != nKeyframeData.end()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            return false;
        }
        if (iter->second.mStatus != PROCESSING) {
            AR::Common::logError("iter->second.mStatus == PROCESSING", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        }
        const uint32_t numObservations = iter->second.mKeyframe ? iter->second.mKeyframe->getNumObservations() : 0;
        bool discarded = false;
        // One kept keyframe that makes the candidate redundant is enough, so the search stops
        // there.
        for (uint32_t k = 0; k < kept.size() && !discarded; ++k) {
            int avg = 0, count = 0;
            // A pair that cannot be compared is no evidence against the candidate.
            if (!computeAverageNCC(map, candidate, kept[k], avg, count)) continue;
            discarded = discards(avg, count, numObservations, mNCCThreshold, mMinMatchCount);
        }
        if (discarded) {
            iter->second.mStatus = TO_DISCARD;
        } else {
            iter->second.mStatus = TO_KEEP;
            kept.push_back(candidate);
        }
    }
}

// Measures how alike two keyframes look at the points they share. For each inlier point seen by
// both, a patch from the candidate's level-0 image is warped towards the kept keyframe's view and
// searched for around the point's observed pixel there. It returns false when a keyframe or its
// camera is missing; missing images still return true, with a count of 0.
bool MapCommandPruneTrackingKeyframe::computeAverageNCC(SourceMap* map, const KeyframeId& candidate,
                                                        const KeyframeId& keptId, int& avgScore, int& count) {
    const SourceKeyframe* a = map->getKeyframeSet().getKeyframe(candidate);
    const SourceKeyframe* b = map->getKeyframeSet().getKeyframe(keptId);
    if (!a || !b) return false;
    const Camera* cameraA = a->getIntrinsicCamera();
    const Camera* cameraB = b->getIntrinsicCamera();
    if (!cameraA || !cameraB) {
        AR::Common::logError("camera != nullptr", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    const SourceKeyframe::ImageStackPtr& stackA = a->getCameraImage();
    const SourceKeyframe::ImageStackPtr& stackB = b->getCameraImage();
    const bool images = stackA && stackA->size() > 0 && stackB && stackB->size() > 0;
    const Pose poseA = worldToCamera(*a);
    const Pose poseB = worldToCamera(*b);
    const SourceMapPointSet& points = map->getMapPointSet();
    int sum = 0;
    count = 0;
    AR::CV::NCCPatch8x8 patch;
    for (const SourceKeyframe::Observation& observation : a->getObservations()) {
        const SourceMapPoint* point = points.getMapPoint(observation.mapPointId);
        if (!point || !point->isInlier()) continue;
        const SourceMapPoint::Observation* inB = point->getObservationForKeyframe(b->getId());
        if (!inB) continue;
        const SourceMapPoint::Observation* inA = point->getObservation(observation.observationId);
        if (!inA || !images) continue;
        AR::Math::Matrix22F W;
        if (!WarpingMatrix::compute_WithNormal_Accurate(point->getPosition(), point->getPatchNormal(), poseA, *cameraA,
                                                        poseB, *cameraB, W)) {
            continue;
        }
        // Inverts W with the closed form for a 2x2 matrix: swap the diagonal, negate the other two
        // terms, divide by the determinant. The terms are stored with 16 fractional bits. A W with
        // 2 on the diagonal and 0 elsewhere has determinant 4, so the inverse diagonal is 2 / 4 =
        // 0.5, or 32768 raw.
        const float wa = W.getItem(0, 0), wb = W.getItem(0, 1), wc = W.getItem(1, 0), wd = W.getItem(1, 1);
        const float det = wa * wd - wb * wc;
        AR::Math::Matrix22X32 inverse;
        inverse.getItem(0, 0) = AR::Math::Fx32_T<16>::fromRaw(AR::Math::Conversion::float2fixed32Fast(16, wd / det));
        inverse.getItem(0, 1) = AR::Math::Fx32_T<16>::fromRaw(AR::Math::Conversion::float2fixed32Fast(16, -wb / det));
        inverse.getItem(1, 0) = AR::Math::Fx32_T<16>::fromRaw(AR::Math::Conversion::float2fixed32Fast(16, -wc / det));
        inverse.getItem(1, 1) = AR::Math::Fx32_T<16>::fromRaw(AR::Math::Conversion::float2fixed32Fast(16, wa / det));
        AR::Math::Vec2X32 position;
        position.getItem(0) =
            AR::Math::Fx32_T<16>::fromRaw(AR::Math::Conversion::float2fixed32Fast(16, inA->posPix.getItem(0)));
        position.getItem(1) =
            AR::Math::Fx32_T<16>::fromRaw(AR::Math::Conversion::float2fixed32Fast(16, inA->posPix.getItem(1)));
        // A point whose patch cannot be produced is left out of both sum and count, so it does not
        // drag the average down.
        if (!AR::CV::ImageOps::transform((*stackA)[0], position, inverse, patch, false)) continue;
        // The casts drop the fraction, so an observation at (120.7, 64.2) is searched for around
        // pixel (120, 64).
        const AR::Math::Vec2I centre(static_cast<int>(inB->posPix.getItem(0)), static_cast<int>(inB->posPix.getItem(1)));
        AR::Math::Vec2F found;
        const int score = ncc.find(patch, (*stackB)[0], centre, 1, found, true, false, 1500);
        if (score > -127) {
            sum += score;
            ++count;
        }
    }
    // With nothing counted the average is -129, lower than any score the loop accepts. With a
    // positive threshold, such a comparison can therefore not lead discards to drop the candidate.
    // Otherwise this is an integer division: 331 over 3 matches gives 110, which does not exceed a
    // threshold of 110.
    avgScore = count > 0 ? sum / count : -129;
    return true;
}

// Returns the open entry with the highest score, or a default-constructed id if there is none,
// which the caller checks for to finish. The strict comparison means that of two equal scores the
// one earlier in table order wins.
KeyframeId MapCommandPruneTrackingKeyframe::selectNextBestKeyframe(KeyframeIdDataMap& data) const {
    KeyframeId best;
    float bestScore = -1.0f;
    for (KeyframeIdDataMap::const_iterator iter = data.begin(); iter != data.end(); ++iter) {
        if (iter->second.mStatus != PROCESSING) continue;
        if (iter->second.mScore > bestScore) {
            bestScore = iter->second.mScore;
            best = iter->first.id;
        }
    }
    return best;
}

// Marks entries whatever their present status, so one already set to TO_KEEP can be turned over.
// The negated comparison discards a score equal to the threshold, and a NaN score too.
void MapCommandPruneTrackingKeyframe::discardKeyframeBelowScore(KeyframeIdDataMap& data, float threshold) const {
    for (KeyframeIdDataMap::iterator iter = data.begin(); iter != data.end(); ++iter) {
        if (!(iter->second.mScore > threshold)) iter->second.mStatus = TO_DISCARD;
    }
}

// Removes the groups marked TO_DISCARD and clears their pointers, but leaves the entries in the
// table, so its size and verdicts stay available for reporting.
bool MapCommandPruneTrackingKeyframe::removeKeyframes(SourceMap* map, KeyframeIdDataMap& data) const {
    if (!map) return false;
    for (KeyframeIdDataMap::iterator iter = data.begin(); iter != data.end(); ++iter) {
        if (iter->second.mStatus != TO_DISCARD) continue;
        map->removeKeyframeGroup(iter->first.id);
        iter->second.mKeyframe = nullptr;
    }
    return true;
}

// Reads only ids and scores, not mKeyframe, which is why it can run after removal.
void MapCommandPruneTrackingKeyframe::printData(const KeyframeIdDataMap& data) const {
    AR_LOG_INFO("MapCommandPruneTrackingKeyframe::printData() : begin");
    for (KeyframeIdDataMap::const_iterator iter = data.begin(); iter != data.end(); ++iter) {
        AR_LOG_INFO("Keyframe %d : %f score", static_cast<int>(iter->first.id.uniqueId.get()),
                    static_cast<double>(iter->second.mScore));
    }
    AR_LOG_INFO("MapCommandPruneTrackingKeyframe::printData() : end");
}

// Writes one line per entry: id, score, the three coordinates of the centre and the numeric
// status. If the file cannot be opened, it returns quietly and the closing log line is left out.
void MapCommandPruneTrackingKeyframe::printBenchmarkingData(const KeyframeIdDataMap& data) const {
    AR_LOG_INFO("MapCommandPruneTrackingKeyframe::printBenchmarkingData() : begin");
    const ARFilePath path = {kDataFile, nullptr};
    FILE* file = arFileOpen(&path, AR_FILE_WRITE | AR_FILE_CREATE | AR_FILE_TRUNCATE);
    if (!file) return;
    for (KeyframeIdDataMap::const_iterator iter = data.begin(); iter != data.end(); ++iter) {
        // A removed keyframe no longer has a centre to print.
        AR::Math::Vec3F c(0.0f, 0.0f, 0.0f);
        if (iter->second.mKeyframe) c = iter->second.mKeyframe->getInversePose().translation();
        std::fprintf(file, "%d, %f,%f,%f,%f,%d\n", static_cast<int>(iter->first.id.uniqueId.get()),
                     static_cast<double>(iter->second.mScore), static_cast<double>(c.getItem(0)),
                     static_cast<double>(c.getItem(1)), static_cast<double>(c.getItem(2)),
                     static_cast<int>(iter->second.mStatus));
    }
    std::fclose(file);
    AR_LOG_INFO("MapCommandPruneTrackingKeyframe::printBenchmarkingData() : end");
}

// Writes a title line, a line with 1, the number of entries, and then one line per entry with the
// id and a keep flag. The number and the lines come from the same table, so they agree. A
// discarded keyframe with id 12 appears as 12 followed by 0.
bool MapCommandPruneTrackingKeyframe::writePruningResults(const AR::Common::Path& path,
                                                          const KeyframeIdDataMap& data) const {
    AR::Common::OutFile* file = AR::Common::FileSystem::getInstance()->openFileForWriting(path, 2);
    if (!file) {
        AR_LOG_ERROR("MapCommandPruneTrackingKeyframe::writePruningResults() : failed to open %s", path.get().c_str());
        return false;
    }
    file->writeFormated("pruning tracking data\n");
    file->writeFormated("1\n");
    file->writeFormated("%u\n", static_cast<unsigned int>(data.size()));
    for (KeyframeIdDataMap::const_iterator iter = data.begin(); iter != data.end(); ++iter) {
        // Starting from 1 means that an entry without a final status is reported but still written
        // as kept.
        int keep = 1;
        if (iter->second.mStatus == TO_DISCARD) {
            keep = 0;
        } else if (iter->second.mStatus != TO_KEEP) {
            reportStatus();
        }
        file->writeFormated("%d  %d\n", static_cast<int>(iter->first.id.uniqueId.get()), keep);
    }
    AR::Common::OutFile::destroy(file);
    return true;
}

}  // namespace Mapper
}  // namespace SLAM
