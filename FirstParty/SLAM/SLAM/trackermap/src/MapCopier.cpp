/*
 * Fills a Map with data taken from a SourceMap. Each of the three copy modes first settles which
 * keyframes and points to take, held in the member slice, then calls copyPhases, which copies the
 * map-wide data, the sliced keyframes and points, and the anchors, in that order. The slice and
 * the timer are members reused from call to call, so one copier can run one copy at a time; the
 * mutex guards just the remembered master keyframe and source map id. Each mode ends by reporting
 * its duration in milliseconds to the KPI object, if there is one.
 */
#include "SLAM/trackermap/MapCopier.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/TimeStamp.h"

#include <cstddef>

namespace SLAM {

namespace {

double secondsSinceStartup() { return AR::Common::TimeStamp::current().getAsSecondsSinceAppStartup(); }

// Levels are compared as growing in detail, so a logger set exactly to LEVEL_DEBUG does not count.
bool infoEnabled() { return AR::Common::Logger::getInstance().getLevel() > AR::Common::Logger::LEVEL_DEBUG; }

}  // namespace

// A null statistics switches event recording off. Otherwise the pointer is stored, so the object
// must stay alive for as long as copies are made.
MapCopier::MapCopier(const Config_Vesko& config, KPI* statistics)
    : maxKeyframes(config.MapCopier.maxKeyframes),
      minObservationsRatio(config.MapCopier.minObservationsRatio),
      minSharedObservations(config.MapCopier.minSharedObservations),
      includeSecondLevelNeighbors(config.MapCopier.includeSecondLevelNeighbors),
      kpi(statistics),
      numObservationsCopied(0) {}

unsigned int MapCopier::sliceLimit() const {
    // A negative setting acts as a very large count.
    const unsigned int configured = static_cast<unsigned int>(maxKeyframes);
    // A setting of -1 becomes 4294967295 and is cut to MAX_SLICE_KEYFRAMES, while 0 stays 0. The
    // master and points modes pass this limit to the slice maker; copyAll does not use it.
    return configured < MAX_SLICE_KEYFRAMES ? configured : MAX_SLICE_KEYFRAMES;
}

void MapCopier::recordEvent(const char* taskName, float duration) {
    if (!kpi) return;
    kpi->addMapCopyEvent(MapCopyEvent(taskName, static_cast<float>(secondsSinceStartup()), duration));
}

// Runs after the slice is settled, since the master is the slice's first keyframe. An empty slice
// leaves the earlier master in place while the map id still changes, so the two need not come from
// the same copy.
void MapCopier::rememberMaster(const SourceMap& source) {
    masterMutex.lock();
    masterSourceMapId = source.getMapId();
    if (slice.getKeyframeIds().size() > 0) masterKeyframe = KeyframeId(slice.getKeyframeIds()[0].uniqueId);
    masterMutex.unlock();
}

// Copies the id out under the lock, so a caller never sees it half written by rememberMaster. The
// map id has a getter with a lock of its own, so a new copy can fall between the two calls.
KeyframeId MapCopier::getMasterKeyframe() const {
    masterMutex.lock();
    const KeyframeId master = masterKeyframe;
    masterMutex.unlock();
    return master;
}

MapId MapCopier::getMasterSourceMapId() const {
    masterMutex.lock();
    const MapId id = masterSourceMapId;
    masterMutex.unlock();
    return id;
}

// Expects the caller to have settled the slice and read its own slice time. The phases share one
// timer, so each duration must be read before the next beginSection starts it again.
void MapCopier::copyPhases(SourceMap& source, Map& map, PhaseTimes& times) {
    timing.beginSection(true);
    copySupportData(source, map);
    timing.endSection();
    // The master is published before the keyframes are copied, so a reader may see the new master
    // while map still holds older keyframes.
    rememberMaster(source);
    times.support = timing.getDurationMilliseconds(false);

    timing.beginSection(true);
    copySlicedMap(slice, slice.getKeyframeMask(), map);
    timing.endSection();
    times.sliced = timing.getDurationMilliseconds(false);

    timing.beginSection(true);
    copyAnchorData(source, map);
    timing.endSection();
    times.anchors = timing.getDurationMilliseconds(false);
}

// Passes no limit to the slice maker; copySlicedMap still stops once the copy holds
// Map::MAX_KEYFRAMES.
bool MapCopier::copyAll(SourceMap& source, Map& map, const char* caller) {
    PhaseTimes times;
    timing.beginSection(true);
    sliceMaker.makeFull(&source, slice);
    timing.endSection();
    times.slice = timing.getDurationMilliseconds(false);
    copyPhases(source, map, times);

    if (infoEnabled()) {
        AR_LOG_INFO("MapCopier::copyAll(%s) [%.3f] %f + %f + %f + %f ms for %zu keyframes, %zu map-points, %zu "
                    "observations (source has %zu keyframes and %zu map-points), %zu anchors",
                    caller ? caller : "", secondsSinceStartup(), static_cast<double>(times.slice),
                    static_cast<double>(times.support), static_cast<double>(times.sliced),
                    static_cast<double>(times.anchors), static_cast<size_t>(map.getKeyframes().size()),
                    static_cast<size_t>(map.getMapPoints().size()), static_cast<size_t>(numObservationsCopied),
                    static_cast<size_t>(source.getKeyframeSet().size()),
                    static_cast<size_t>(source.getMapPointSet().size()), static_cast<size_t>(map.getAnchors().size()));
    }
    recordEvent("copyAll", times.slice + times.support + times.sliced + times.anchors);
    return true;
}

// Rebuilds the slice only while master exists in the source. Otherwise the slice of the previous
// call, from whichever mode, is copied again with current source data. On a copier that has made
// no slice yet, this gives a map without keyframes.
bool MapCopier::copyAroundMaster(SourceMap& source, KeyframeId master, Map& map, const char* caller) {
    PhaseTimes times;
    timing.beginSection(true);
    if (source.getKeyframeSet().getKeyframe(master)) {
        sliceMaker.makeFromKeyframeNeighbours(&source, master, 0, sliceLimit(), minSharedObservations,
                                              minObservationsRatio, includeSecondLevelNeighbors, slice);
    } else {
        AR_LOG_WARNING("MapCopier::copyAroundMaster(%s): The master kf %d no longer exists, working with the previous "
                       "data",
                       caller ? caller : "", static_cast<int>(master.uniqueId.get()));
    }
    timing.endSection();
    times.slice = timing.getDurationMilliseconds(false);
    copyPhases(source, map, times);

    if (infoEnabled()) {
        AR_LOG_INFO("MapCopier::copyAroundMaster(%s) [%.3f] %f + %f + %f + %f ms for %zu keyframes (master is %d), %zu "
                    "map-points, %zu observations (source has %zu keyframes and %zu map-points, %zu anchors)",
                    caller ? caller : "", secondsSinceStartup(), static_cast<double>(times.slice),
                    static_cast<double>(times.support), static_cast<double>(times.sliced),
                    static_cast<double>(times.anchors), static_cast<size_t>(map.getKeyframes().size()),
                    static_cast<int>(master.uniqueId.get()), static_cast<size_t>(map.getMapPoints().size()),
                    static_cast<size_t>(numObservationsCopied), static_cast<size_t>(source.getKeyframeSet().size()),
                    static_cast<size_t>(source.getMapPointSet().size()), static_cast<size_t>(map.getAnchors().size()));
    }
    // This mode's duration leaves the anchors out.
    recordEvent("copyAroundMaster", times.slice + times.support + times.sliced);
    return true;
}

// The points serve to pick keyframes. The copy can hold more points than were passed in, since a
// picked keyframe brings the others it sees.
bool MapCopier::copyFromPoints(SourceMap& source, const MapPointIdVector& points, Map& map, const char* caller) {
    PhaseTimes times;
    timing.beginSection(true);
    sliceMaker.makeFromPoints(&source, points, sliceLimit(), minObservationsRatio, slice, true);
    timing.endSection();
    times.slice = timing.getDurationMilliseconds(false);
    copyPhases(source, map, times);

    if (infoEnabled()) {
        const int master = map.getKeyframes().size() > 0 ? static_cast<int>(map.getKeyframes()[0].getUniqueId().get())
                                                         : -1;
        AR_LOG_INFO("MapCopier::copyFromPoints(%s) [%.3f] %f + %f + %f + %f ms for %zu keyframes (master is %d), %zu "
                    "map-points, %zu observations (source has %zu keyframes and %zu map-points), %zu anchors",
                    caller ? caller : "", secondsSinceStartup(), static_cast<double>(times.slice),
                    static_cast<double>(times.support), static_cast<double>(times.sliced),
                    static_cast<double>(times.anchors), static_cast<size_t>(map.getKeyframes().size()), master,
                    static_cast<size_t>(map.getMapPoints().size()), static_cast<size_t>(numObservationsCopied),
                    static_cast<size_t>(source.getKeyframeSet().size()),
                    static_cast<size_t>(source.getMapPointSet().size()), static_cast<size_t>(map.getAnchors().size()));
        for (uint32_t i = 0; i < map.getKeyframes().size(); ++i) {
            AR_LOG_VERBOSE("MapCopier::copyFromPoints keyframe ID in slice: %d",
                           static_cast<int>(map.getKeyframes()[i].getUniqueId().get()));
        }
    }
    recordEvent("copyFromPoints", times.slice + times.support + times.sliced + times.anchors);
    return true;
}

void MapCopier::copySupportData(const SourceMap& source, Map& map) {
    const SourceMap::CameraVector& cameras = source.getCameras();
    // The cameras are not duplicated: map looks into the source's own camera storage, which has to
    // stay in place for as long as they are read through map.
    map.cameras = AR::Common::ArrayView<const Camera>(cameras.begin(), cameras.size());
    map.mapId = source.getMapId();
    map.mapRevision = source.getMapRevision();
    map.gbaRevision = source.getGbaRevision();
    map.loopCloserRevision = source.getLoopCloserRevision();
    map.structureChangeCounter = source.getStructureChangeCounter();
    map.revisionTimeStamp = source.getRevisionTimeStamp();
    map.mapScaleFactor = source.getMapScaleFactor();
    // These count what the source holds now, not what the slice takes.
    map.numSourceKeyframes = source.getKeyframeSet().getStats().numCurrent;
    map.numSourceMapPoints = source.getMapPointSet().getStats().numCurrent;
    map.keyframeSetStats = source.getKeyframeSet().getStats();
    map.bundleAdjustmentInfo = source.getBundleAdjustmentInfo();
    map.activeKeyframeGroupId = source.getKeyframeSet().getActiveKeyframeGroupId();
}

// Needs keyframeSlots to match fromSlice: the ids decide which keyframes are copied, the mask
// which observations each point keeps. Keyframes and points are looked up afresh in the source, so
// ids whose object has since been removed are skipped.
bool MapCopier::copySlicedMap(const SourceMapSlice& fromSlice, const AR::Common::BitField& keyframeSlots, Map& map) {
    numObservationsCopied = 0;
    map.keyframes.clear();
    map.primaryOfSecondary.clear();
    map.stereoKeyframeGroups.clear();
    const SourceMap* source = fromSlice.getMap();
    // A slice without a map gives an empty copy, not a failure.
    if (!source) {
        map.observations.clear();
        map.mapPoints.clear();
        map.updateInternals();
        return true;
    }

    const KeyframeIdVector& keyframeIds = fromSlice.getKeyframeIds();
    for (uint32_t i = 0; i < keyframeIds.size(); ++i) {
        const SourceKeyframe* keyframe = source->getKeyframeSet().getKeyframe(keyframeIds[i]);
        if (!keyframe) continue;
        if (map.keyframes.size() >= Map::MAX_KEYFRAMES) {
            // The copy is full: the rest of the slice is left out.
            AR::Common::logError("current_size<MAX_SIZE", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            break;
        }
        map.keyframes.push_back(Keyframe());
        map.keyframes.back().copyFrom(*keyframe);
        // Groups are looked up by their primary, so a secondary adds none of its own. The
        // secondaries are recorded by id even when their keyframes are not in the copy.
        if (!keyframe->isPrimaryCamera()) continue;
        const KeyframeIdStereoVector* group = source->findStereoKeyframeGroup(keyframe->getId().uniqueId.get());
        if (!group) continue;
        Map::StereoUniqueIdVector secondaries;
        for (uint32_t s = 0; s < group->size(); ++s) secondaries.push_back((*group)[s].uniqueId);
        map.addStereoKeyframeGroup(keyframe->getId().uniqueId, secondaries);
    }

    map.observations.clear();
    map.mapPoints.clear();
    const MapPointIdVector& pointIds = fromSlice.getMapPointIds();
    if (pointIds.size() == 0) {
        map.updateInternals();
        return true;
    }

    // Taken after the clear, so a difference later on shows that the pool moved during this loop.
    const MapPoint::Observation* const poolBefore = map.observations.begin();
    for (uint32_t i = 0; i < pointIds.size(); ++i) {
        const SourceMapPoint* point = source->getMapPointSet().getMapPoint(pointIds[i]);
        if (!point) continue;
        map.mapPoints.push_back(MapPoint(*point, keyframeSlots, map));
        numObservationsCopied += map.mapPoints.back().getNumObservations();
    }
    // Growing the pool moved it: every run is pointed into its final storage.
    if (map.observations.begin() != poolBefore) {
        // Points append their observations with nothing in between, so a running sum gives each
        // start: runs of 2, 3 and 1 begin at 0, 2 and 5. The counts stay right when the pool
        // moves; only the pointers go stale.
        uint32_t start = 0;
        for (uint32_t i = 0; i < map.mapPoints.size(); ++i) {
            MapPoint& point = map.mapPoints[i];
            point.observationsBegin = map.observations.begin() + start;
            start += point.numObservations;
        }
    }
    // Comes last, as on both early returns, once the containers have their final content.
    map.updateInternals();
    return true;
}

void MapCopier::copyAnchorData(const SourceMap& source, Map& map) {
    // A snapshot holds a reference to every anchor while the copy reads them.
    const SourceMap::AnchorVector snapshot = source.getAnchors();
    map.anchors.clear();
    for (uint32_t i = 0; i < snapshot.size(); ++i) map.anchors.push_back(AnchorPoint(*snapshot[i]));
}

}  // namespace SLAM
