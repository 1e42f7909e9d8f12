/*
 * execute() times a run and asks the provider for the map; the pass itself happens in the callback
 * onExclusiveSourceMapAccess(), which picks the points that are due and hands them to
 * processMapPoint(). There the observations are reprojected and their inlier flags corrected, and
 * a point with too few fitting ones becomes an outlier. MapData carries the walk from pass to
 * pass: where it stopped, when a point was last tested and whether the pass tested anything.
 * estimatePriority() reads the same data to tell whether another pass is worth asking for.
 */
#include "SLAM/Mapper/OutlierDetector/OutlierDetector.h"

#include "MapDataByName.h"

#include "SLAM/Mapper/Tasks/PointRecords.h"
#include "SLAM/common/Camera.h"
#include "SLAM/map/SourceKeyframe.h"
#include "SLAM/map/SourceMapPointSet.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

#include <algorithm>

namespace SLAM {
namespace Mapper {

SLAM_MAPPER_DEFINE_TYPE(OutlierDetector, AsynchronousMapperTask)

namespace {

// The table of last tests rarely grows with this many buckets.
constexpr uint32_t LAST_TEST_BUCKETS = 4096;
// The clock is read only after this many tested or skipped points.
constexpr size_t TESTED_BETWEEN_CLOCK_READS = 20;
// A skip costs a look-up at most, a test one projection per observing keyframe, so ten times as
// many skips may pass between reads. The comparison is strict: the first read comes after 21
// tested or 201 skipped points.
constexpr size_t SKIPPED_BETWEEN_CLOCK_READS = 200;

}  // namespace

OutlierDetector::MapData::MapData()
    : lastVisitedSlot(INVALID_SLOT),
      numMapPointsAtLastPass(0),
      lastPassTestedNothing(false),
      lastProcessedKf(LAST_TEST_BUCKETS) {}

// Only a reference is kept: the configuration must outlive the task, and a setting changed later
// counts from the next run.
OutlierDetector::OutlierDetector(Config_Vesko& configuration) : config(configuration) {}

bool OutlierDetector::isEnabled() { return config.Mapper.AsynchronousMapperTaskManager.OutlierDetector.enabled; }

OutlierDetector::MapData& OutlierDetector::getMapData(const MapId& mapId) {
    return findOrAddMapData(mapDatas, mapId);
}

float OutlierDetector::estimatePriority(const MapSummary& summary) {
    mapSummary = summary;
    const MapData& data = getMapData(summary.mapId);
    if (summary.numKeyframes <= 4) return 0.0f;
    // Both conditions must hold: a changed point count may mean untested points, even after an
    // empty pass.
    if (summary.numMapPoints == data.numMapPointsAtLastPass && data.lastPassTestedNothing) return 0.0f;
    // Each call that gets this far raises the next result, 0.5, 0.55, 0.6 and so on, until
    // execute() resets the statistics.
    const float priority = 0.5f + 0.05f * static_cast<float>(stats.waitCounter);
    ++stats.waitCounter;
    return priority;
}

void OutlierDetector::execute(const MapId& mapId, ExclusiveSourceMapAccessProvider* provider, KPI* kpi) {
    resetCountingKPI();
    AR_LOG_VERBOSE("OutlierDetector::execute() START");
    stats.reset();
    chronoOverall.beginSection(true);
    chrono.beginSection(true);
    // A radius of zero or below turns the pass off, but the run is still timed, logged and
    // reported.
    if (config.Mapper.AsynchronousMapperTaskManager.OutlierDetector.observationInlierRadius > 0.0f) {
        provider->requestExclusiveSourceMapAccess(mapId, this);
    }
    stats.overall = chronoOverall.getDuration(true);
    logStats("OutlierDetector", "DONE");
    if (kpi) logTimingKPIs("OutlierDetector", kpi);
}

void OutlierDetector::onExclusiveSourceMapAccess(SourceMap* map, ExclusiveSourceMapAccessCopyMaker*) {
    if (exitFlag) return;
    const Config_Vesko::MapperSettings::AsynchronousMapperTaskManagerSettings::OutlierDetectorSettings& settings =
        config.Mapper.AsynchronousMapperTaskManager.OutlierDetector;
    stats.readWait = chrono.getDuration(true);
    // Both are set now so that an early return below reports an unchanged revision.
    stats.revisionBefore = stats.revisionAfter = map->getMapRevision();
    chrono.beginSection(true);

    const SourceKeyframeSet& keyframes = map->getKeyframeSet();
    // Returning here leaves the walk's data untouched and the event's counts at their reset
    // values.
    if (settings.mapPointSkipKeyframes > static_cast<int64_t>(keyframes.size())) return;

    const uint32_t added = keyframes.getStats().numAdded;
    MapData& data = getMapData(map->getMapId());
    passTiming.beginSection(true);
    const SourceMapPointVectorWithUniqueId& points = map->getMapPointSet().getMapPoints();
    const uint32_t skipKeyframes = static_cast<uint32_t>(settings.mapPointSkipKeyframes);
    uint32_t slot = data.lastVisitedSlot;
    size_t tested = 0;
    size_t skipped = 0;
    size_t testedSinceCheck = 0;
    size_t skippedSinceCheck = 0;
    size_t outlierPoints = 0;
    size_t outlierObservations = 0;
    for (;;) {
        // Only a time-based run resets the two counters. In a point-based run they add up over the
        // whole pass, so a limit of 200 ends the loop after 201 points.
        if (settings.maxTimeBasedRun) {
            if (skippedSinceCheck > SKIPPED_BETWEEN_CLOCK_READS || testedSinceCheck > TESTED_BETWEEN_CLOCK_READS) {
                if (passTiming.getDurationMilliseconds(true) > settings.maxMsPerRun) break;
                testedSinceCheck = 0;
                skippedSinceCheck = 0;
            }
        } else if (testedSinceCheck + skippedSinceCheck > settings.maxPointsToTestPerRun) {
            break;
        }
        // The invalid slot (all ones) wraps to 0 like the last slot does.
        slot = (slot + 1u < points.numSlots() && slot != INVALID_SLOT) ? slot + 1u : 0u;
        // An empty slot, or a map without slots, gives null and counts as skipped, so the budget
        // still ends the loop.
        SourceMapPoint* point = points.numSlots() > 0 ? points.atSlot(slot).get() : nullptr;
        if (!point || !point->isInlier() || point->isConstant()) {
            ++skipped;
            ++skippedSinceCheck;
        } else {
            // A new record starts at 0, which makes a new point due at once. With a skip of 5, a
            // point tested at 5 added keyframes is due again at 10.
            uint32_t& last = data.lastProcessedKf[point->getId().uniqueId.get()];
            if (skipKeyframes + last <= added) {
                last = added;
                processMapPoint(map, point, outlierPoints, outlierObservations);
                ++tested;
                ++testedSinceCheck;
            } else {
                ++skipped;
                ++skippedSinceCheck;
            }
        }
        // A lap ends with the slot where the last pass stopped. On the first pass no slot equals
        // the invalid one, so a small map is circled until the budget runs out.
        if (slot == data.lastVisitedSlot) break;
    }
    dropRecordsOfRemovedPoints(data, map->getMapPointSet());
    data.lastPassTestedNothing = tested == 0;
    data.numMapPointsAtLastPass = map->getMapPointSet().size();
    data.lastVisitedSlot = slot;
    // Points lost to the majority rule alone, and observations made inliers again, do not raise
    // the revision.
    if (outlierObservations != 0) map->incMapRev("OutlierDetector", false);

    stats.read = chrono.getDuration(true);
    stats.revisionAfter = map->getMapRevision();
    mapSummary.update(map);
    event.outlierDetector_numPointsProcessed = static_cast<int>(tested);
    event.outlierDetector_numOutlierPoints = static_cast<int>(outlierPoints);
    event.outlierDetector_numOutlierObservations = static_cast<int>(outlierObservations);
    AR_LOG_INFO(
        "OutlierDetector::onExclusiveSourceMapAccess(): Tested %zu and skipped %zu out of %zu points (outliers: %zu "
        "pts, %zu obs)",
        tested, skipped, static_cast<size_t>(map->getMapPointSet().size()), outlierPoints, outlierObservations);
}

void OutlierDetector::dropRecordsOfRemovedPoints(MapData& data, const SourceMapPointSet& points) {
    SLAM::Mapper::dropRecordsOfRemovedPoints(data.lastProcessedKf, points, [](uint32_t) {});
}

void OutlierDetector::processMapPoint(SourceMap* map, SourceMapPoint* point, size_t& outlierPoints,
                                      size_t& outlierObservations) {
    const float radius = config.Mapper.AsynchronousMapperTaskManager.OutlierDetector.observationInlierRadius;
    const float r2 = radius * radius;
    uint32_t total = point->getNumObservations();
    uint32_t inliers = total;
    const MapPointId pointId = point->getId();
    const AR::Math::Vec3F position = point->getPosition();
    // Changing an observation's inlier flag keeps the point's observation records in place.
    for (SourceMapPoint::Observation* observation : point->getObservations()) {
        const SourceKeyframe* keyframe = map->getKeyframeSet().getKeyframe(observation->getKeyframeId());
        if (!keyframe) {
            AR_ASSERT(observation->inlier == false);
            // An observation whose keyframe is gone counts neither for nor against the point.
            --total;
            --inliers;
            continue;
        }
        const AR::Math::Vec3F c = keyframe->getPose() * position;
        // Written as a negation so that a NaN depth is caught along with zero and negative ones.
        // One such view settles the point, so a single observation is counted however many there
        // are.
        if (!(c.getItem(2) > 0.0f)) {
            ++outlierPoints;
            ++outlierObservations;
            map->makeMapPointOutlier(pointId);
            return;
        }
        const Camera* camera = keyframe->getIntrinsicCamera();
        AR_ASSERT(camera != nullptr);
        if (!camera) continue;
        const Camera::Vec2 d = camera->distort(Camera::Vec2(c.getItem(0) / c.getItem(2), c.getItem(1) / c.getItem(2)));
        const float u = camera->focalLength.getItem(0) * d.getItem(0) + camera->principalPoint.getItem(0);
        const float v = camera->focalLength.getItem(1) * d.getItem(1) + camera->principalPoint.getItem(1);
        const float du = u - observation->posPix.getItem(0);
        const float dv = v - observation->posPix.getItem(1);
        const float e2 = du * du + dv * dv;
        // Every misfit lowers the inlier count, but only a flag that changes is reported, so an
        // observation that was already an outlier is not counted again.
        if (e2 > r2) {
            --inliers;
            if (observation->inlier) {
                ++outlierObservations;
                map->makeObservationOutlier(pointId, observation->getId(), keyframe->getId());
            }
        } else if (!observation->inlier) {
            map->makeObservationInlier(pointId, observation->getId(), keyframe->getId());
        }
    }
    // More than half must fit, and at least two: 3 of 4, 2 of 3, 2 of 2, while a single
    // observation can never suffice. A measured position exempts a point from this rule but not
    // from the depth check above.
    const uint32_t needed = std::max<uint32_t>(total / 2 + 1, 2);
    if (inliers < needed && !point->getHasMeasuredPosition()) {
        map->makeMapPointOutlier(pointId);
        ++outlierPoints;
    }
}

}  // namespace Mapper
}  // namespace SLAM
