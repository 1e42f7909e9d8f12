// The remover's per-point records and the classification of the candidates'
// observations into high- and low-information ones.
#include "SLAM/Mapper/KeyframeRemoverSyncTask/KeyframeRemoverSyncTask.h"

#include "SLAM/map/SourceKeyframe.h"
#include "SLAM/map/SourceKeyframeSet.h"
#include "SLAM/map/SourceMapPoint.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

#include <cmath>
#include <limits>

namespace SLAM {
namespace Mapper {

namespace KeyframeRemoverSyncTaskHelpers {

MapPointData::MapPointData(Config_Vesko& config)
    : scoresOutdated(true), numHistogramUpdates(0), scaleHistogram(config), angularHistogram() {
    scaleHistogram.clear();
    angularHistogram.clear();
    reset();
}

// Leaves pendingCameraCentres alone: scoring calls this before it queues new centres, and empties
// that list itself after binning. The bit field keeps its size and loses its bits, so observations
// seen before pass isNewObservation again.
void MapPointData::reset() {
    scaleScores.clear();
    angularScores.clear();
    keyframeIds.clear();
    countedObservations.reset(countedObservations.size());
    scaleHistogram.clear();
    angularHistogram.clear();
    scoresOutdated = true;
    numHistogramUpdates = 0;
}

void MapPointData::growTo(const ObservationId& id) {
    // Bit n needs n + 1 bits: id 130 asks for 131. The id is widened to 32 bits before the
    // addition, so a narrower id at its maximum does not wrap to 0.
    const uint32_t bits = static_cast<uint32_t>(id.uniqueId.get()) + 1u;
    if (countedObservations.size() < bits) countedObservations.resize(bits);
}

// The observation stays new until rememberObservation sets its bit; asking does not count it.
// Growing first keeps the read within the field.
bool MapPointData::isNewObservation(const ObservationId& id) {
    growTo(id);
    return !countedObservations.get(id.uniqueId.get());
}

// Appends one entry per counted observation, so a keyframe can be listed more than once. The
// caller has to queue one camera centre with it: the k-th id here belongs to the k-th score that
// the histograms later return.
void MapPointData::rememberObservation(const ObservationId& id, const KeyframeId& keyframe) {
    growTo(id);
    countedObservations.set(id.uniqueId.get(), true);
    keyframeIds.push_back(keyframe.uniqueId.get());
}

void MapPointData::updateHistogram(const AR::Common::Vector<float>& distvals,
                                   const AR::Common::Vector<AR::Math::Vec3F>& veclist) {
    AR_ASSERT(distvals.size() == veclist.size());
    scaleHistogram.incrementHistogram(distvals);
    angularHistogram.incrementHistogram(veclist);
}

namespace {

// A count that would go below 0 is reported by its expression and left alone.
void changeCount(int32_t& count, int delta, const char* expression) {
    // The sum is formed in 64 bits, so it cannot wrap before the test. With count 0 and delta -1,
    // next is -1: the error is logged and count stays 0.
    const int64_t next = static_cast<int64_t>(count) + delta;
    if (next < 0) {
        AR::Common::logError(expression, __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    count = static_cast<int32_t>(next);
}

}  // namespace

void KeyframeData::changeLowInfoObservns(int delta) {
    changeCount(numLowInfoObservns, delta, "numLowInfoObservns >= 0");
}

void KeyframeData::changeHighInfoObservns(int delta) {
    changeCount(numHighInfoObservns, delta, "numHighInfoObservns >= 0");
}

}  // namespace KeyframeRemoverSyncTaskHelpers

using KeyframeRemoverSyncTaskHelpers::KeyframeData;
using KeyframeRemoverSyncTaskHelpers::MapPointData;

namespace {

// Looks up the remembered keyframes by unique id and stops at the first that the set no longer
// holds. A new or freshly reset record lists none and gives false.
bool countsRemovedKeyframe(const MapPointData& record, const SourceKeyframeSet& keyframes) {
    for (const uint16_t uid : record.keyframeIds) {
        if (!keyframes.getKeyframe(KeyframeId(KeyframeId::UniqueId(uid)))) return true;
    }
    return false;
}

}  // namespace

// Adds to the counts in keyframeData without clearing them, which execute does before a run; a
// second call on the same data counts the observations twice. The selection must have filled the
// map-point bit field first, as scoring skips points without a bit.
void KeyframeRemoverSyncTask::computeScores() {
    const SourceMap* sliceMap = slice->getMap();
    if (!sliceMap) return;
    const ScoreCounts n = scoreMapPoints(sliceMap, &slice->getMapPointIds());
    AR_LOG_VERBOSE("KeyframeRemoverSyncTask::computeScores(): mp,%zu,new mp,%d,hist mp,%d,obs acc,%d,hist rebuild,%d,"
                   "score comp,%d,hist obs,%d,cntHistBuild,%d,Timing,%.2f,%.2f,%.2f",
                   n.candidates, n.newMp, n.histMp, n.obsAcc, n.histRebuild, n.scoreComp, n.histObs, n.cntHistBuild,
                   static_cast<double>(n.overallMs), static_cast<double>(n.pointsMs),
                   static_cast<double>(n.observationsMs));
}

// Takes the points in slot order, then weights the keyframes by image time, scaled to t = 0 for
// the oldest and 1 for the newest. Images at 1000, 2000 and 3000 ms get weights 0.1, 0.35 and 1.1,
// so with equal counts the older keyframe has the lower score and is the first choice of a forced
// pick.
void KeyframeRemoverSyncTask::computeScoresFromSourceMap(const SourceMap* sourceMap) {
    const ScoreCounts n = scoreMapPoints(sourceMap, nullptr);
    const SourceKeyframeVectorWithUniqueId& keyframes = sourceMap->getKeyframeSet().getKeyframes();
    double largest = 0.0;
    double smallest = static_cast<double>(std::numeric_limits<float>::max());
    for (const SourceKeyframe::Ptr& keyframe : keyframes) {
        const double t = keyframe->getImageTimeStamp().getAsMilliseconds();
        if (t > largest) largest = t;
        if (t < smallest) smallest = t;
    }
    AR_LOG_INFO("kfTs max %f, min %f", largest, smallest);
    const double span = largest - smallest;
    for (const SourceKeyframe::Ptr& keyframe : keyframes) {
        // Keyframes all of one time are all equally old.
        const float t = span > 0.0 ? static_cast<float>((keyframe->getImageTimeStamp().getAsMilliseconds() - smallest) / span)
                                   : 0.0f;
        KeyframeData& data = keyframeData[keyframe->getId().uniqueId.get()];
        data.weight = t * t + 0.1f;
        AR_LOG_INFO(" weight %.4f ... %.4f", static_cast<double>(data.weight), static_cast<double>(t));
    }
    for (const KeyframeDataMap::value_type& entry : keyframeData) {
        const KeyframeData& data = entry.second;
        // The same formula as in a forced pick, here for the log: weight 0.35 with 40 low and 2
        // high observations gives 0.35 * 2040 = 714.
        const float score = data.weight * (static_cast<float>(data.getNumLowInfoObservns()) +
                                           1000.0f * static_cast<float>(data.getNumHighInfoObservns()));
        AR_LOG_INFO("id %d score %.4f, weight %.4f", static_cast<int>(entry.first), static_cast<double>(score),
                    static_cast<double>(data.weight));
    }
    AR_LOG_VERBOSE("KeyframeRemoverSyncTask::computeScoresFromSourceMap(): mp,%zu,new mp,%d,hist mp,%d,obs acc,%d,"
                   "hist rebuild,%d,score comp,%d,hist obs,%d,cntHistBuild,%d,Timing,%.2f,%.2f,%.2f",
                   n.candidates, n.newMp, n.histMp, n.obsAcc, n.histRebuild, n.scoreComp, n.histObs, n.cntHistBuild,
                   static_cast<double>(n.overallMs), static_cast<double>(n.pointsMs),
                   static_cast<double>(n.observationsMs));
}

// Works in three passes. The first picks the marked points and readies their records, the second
// queues the camera centres of new inlier observations from the candidate keyframes, the third
// bins those and adds the classified observations to keyframeData. sourceMap must not be null.
KeyframeRemoverSyncTask::ScoreCounts KeyframeRemoverSyncTask::scoreMapPoints(const SourceMap* sourceMap,
                                                                             const MapPointIdVector* ids) {
    ScoreCounts n;
    // Has to come before the first record lookup: a record kept from another map would pass for
    // the point that now has its id.
    adoptMap(sourceMap);
    dropRecordsOfRemovedPoints(*sourceMap);
    const SourceMapPointSet& points = sourceMap->getMapPointSet();
    const SourceKeyframeSet& keyframes = sourceMap->getKeyframeSet();
    const SourceMapPointVectorWithUniqueId& allPoints = points.getMapPoints();
    candidateMapPoints.clear();
    candidateMapPoints.reserve(ids ? ids->size() : points.size());
    scoreTiming.beginSection(true);

    // Room for a record of every point of the map, so that no insertion rehashes.
    const uint32_t numPoints = points.size();
    if (static_cast<double>(numPoints) >= static_cast<double>(mapPointData.bucket_count())) {
        uint64_t buckets = mapPointData.bucket_count();
        while (static_cast<double>(buckets) < static_cast<double>(numPoints)) buckets *= 2;
        // The records are of the points scored so far, the room is for the whole
        // map: rehashed in place, that low load reads as a bad hash function in
        // the log. A table made at that size, the records put into it, is the
        // same table without the false warning.
        MapPointDataMap sized(static_cast<uint32_t>(buckets));
        for (const MapPointDataMap::value_type& record : mapPointData) sized.insert(record);
        mapPointData.swap(sized);
    }

    scoreStepTiming.beginSection(true);
    // At least one bit longer than the candidate field, so an id that passes the bound check
    // against that field is a valid index here too.
    if (visitedMapPoints.size() < mapPointBitfield.size() + 1u) {
        visitedMapPoints.reset(mapPointBitfield.size() + 1u);
    } else {
        visitedMapPoints.reset(visitedMapPoints.size());
    }
    const uint32_t maxRebuild = settings().maxRebuildHistogram;
    const uint32_t count = ids ? ids->size() : allPoints.numSlots();
    for (uint32_t i = 0; i < count; ++i) {
        const SourceMapPoint* point = ids ? points.getMapPoint((*ids)[i]) : allPoints.atSlot(i).get();
        if (!point) continue;
        const uint32_t uid = point->getId().uniqueId.get();
        if (uid >= mapPointBitfield.size() || !mapPointBitfield.get(uid)) continue;
        // An id listed twice would add the point's observations to the keyframe counts twice.
        if (visitedMapPoints.get(uid)) continue;
        visitedMapPoints.set(uid, true);
        MapPointData*& record = mapPointData[uid];
        if (!record) {
            record = new MapPointData(*config);
            ++n.newMp;
        }
        if (countsRemovedKeyframe(*record, keyframes)) {
            // A keyframe that has left the map would still share the bins of
            // the keyframes that see the place: those would look redundant
            // and could go too.
            record->reset();
        } else if (record->numHistogramUpdates > 5 && static_cast<uint32_t>(n.histRebuild) < maxRebuild) {
            // Binned observations keep the bins they got from the point's position at that time.
            // After more than five updates the record starts over, and the current candidates'
            // observations are binned against the present position. maxRebuild limits such
            // restarts per run; resets for a removed keyframe do not count towards it.
            record->reset();
            ++n.histRebuild;
        }
        record->pendingCameraCentres.reserve(point->getNumInlierObservations());
        candidateMapPoints.push_back(point->getId());
    }
    n.pointsMs = scoreStepTiming.getDurationMilliseconds(true);

    scoreStepTiming.beginSection(true);
    for (const KeyframeId& keyframeId : removableKeyframes) {
        const SourceKeyframe* keyframe = keyframes.getKeyframe(keyframeId);
        if (!keyframe) continue;
        const AR::Math::Vec3F centre = keyframe->getInversePose().translation();
        for (const SourceKeyframe::Observation& observation : keyframe->getObservations()) {
            const uint32_t uid = observation.mapPointId.uniqueId.get();
            // Points that the first pass left out get no centres, since the third pass would not
            // empty their lists.
            if (uid >= visitedMapPoints.size() || !visitedMapPoints.get(uid)) continue;
            MapPointDataMap::iterator found = mapPointData.find(uid);
            if (found == mapPointData.end() || !found->second) continue;
            MapPointData& record = *found->second;
            // An outlier is left uncounted, to be counted once it is an inlier again.
            if (record.isNewObservation(observation.observationId) && observation.isInlier) {
                record.pendingCameraCentres.push_back(centre);
                record.rememberObservation(observation.observationId, keyframe->getId());
                ++n.obsAcc;
            }
        }
    }
    n.observationsMs = scoreStepTiming.getDurationMilliseconds(true);

    const float maxAngular = static_cast<float>(settings().maxObsAngularBin);
    const float maxScale = static_cast<float>(settings().maxObsScaleBin);
    for (const MapPointId& id : candidateMapPoints) {
        MapPointDataMap::iterator found = mapPointData.find(id.uniqueId.get());
        if (found == mapPointData.end() || !found->second) continue;
        MapPointData& record = *found->second;
        const SourceMapPoint* point = points.getMapPoint(id);
        if (!point) continue;
        if (!record.pendingCameraCentres.empty()) {
            const AR::Math::Vec3F p = point->getPosition();
            distvals.clear();
            veclist.clear();
            // The direction runs from the point to the camera: an offset of (0, 3, 4) gives
            // distance 5 and direction (0, 0.6, 0.8).
            for (const AR::Math::Vec3F& c : record.pendingCameraCentres) {
                const AR::Math::Vec3F d = c - p;
                const float dist = std::sqrt(AR::Math::dot(d, d));
                distvals.push_back(dist);
                veclist.push_back(AR::Math::Vec3F(d.getItem(0) / dist, d.getItem(1) / dist, d.getItem(2) / dist));
                ++n.histObs;
            }
            record.updateHistogram(distvals, veclist);
            ++record.numHistogramUpdates;
            record.scoresOutdated = true;
            // Centres left here would be binned again in the next run and put the scores out of
            // step with keyframeIds.
            record.pendingCameraCentres.clear();
            ++n.cntHistBuild;
        }
        // The score lists are fetched anew as a whole, because one new observation also raises the
        // occupancy of older ones that share its bin. Without new observations the stored scores
        // serve again.
        if (record.scoresOutdated) {
            record.scaleScores.clear();
            record.angularScores.clear();
            record.scaleHistogram.retrieveScores(record.scaleScores);
            record.angularHistogram.retrieveScores(record.angularScores);
            record.scoresOutdated = false;
        }
        ++n.histMp;
        // Goes through the record's whole history, so observations counted in earlier runs rate
        // their keyframes in this run too, and keyframes that are not candidates now can receive
        // counts as well.
        for (uint32_t k = 0; k < record.keyframeIds.size(); ++k) {
            KeyframeData& data = keyframeData[record.keyframeIds[k]];
            // A direction occupancy that is no number leaves the decision to the
            // scale; a scale occupancy that is no number counts as redundant.
            const bool high = record.angularScores[k] <= maxAngular || record.scaleScores[k] <= maxScale;
            // One rare trait is enough. With both limits at 2, occupancies of 5 in direction and 1
            // in distance make the observation high; 5 and 3 make it low.
            if (high) {
                data.changeHighInfoObservns(1);
            } else {
                data.changeLowInfoObservns(1);
            }
            ++n.scoreComp;
        }
    }
    n.candidates = candidateMapPoints.size();
    n.overallMs = scoreTiming.getDurationMilliseconds(true);
    return n;
}

}  // namespace Mapper
}  // namespace SLAM
