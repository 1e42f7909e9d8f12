// Fills a tracker-side map from a source map: a bounded slice chosen by one of
// three rules (the whole map, the neighbourhood of a master keyframe, or the
// keyframes that see a set of points), the points those keyframes observe with
// only their observations, all anchors and the summary data. Every copy is
// timed, logged and recorded as a map-copy event.
#ifndef SLAM_MAPCOPIER_H
#define SLAM_MAPCOPIER_H

#include "SLAM/config/Config_Vesko.h"
#include "SLAM/map/KPI.h"
#include "SLAM/trackermap/Map.h"
#include "SLAM/common/MapId.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/map/SourceMap.h"
#include "SLAM/map/SourceMapSlice.h"
#include "SLAM/map/SourceMapSliceMaker.h"

#include "AR/Common/BitField.h"
#include "AR/Common/Mutex.h"
#include "AR/Common/Timing.h"

#include <cstdint>

namespace SLAM {

class MapCopier {
public:
    // No copy holds more than this many primary keyframes.
    static constexpr unsigned int MAX_SLICE_KEYFRAMES = 32;

    // kpi may be null: no events are recorded then.
    MapCopier(const Config_Vesko& config, KPI* kpi);

    // Each copy completes (possibly empty) and returns true; caller only names
    // the copy in the log line.
    bool copyAll(SourceMap& source, Map& map, const char* caller);
    // Around the master; a master that no longer exists copies the previous
    // slice again.
    bool copyAroundMaster(SourceMap& source, KeyframeId master, Map& map, const char* caller);
    bool copyFromPoints(SourceMap& source, const MapPointIdVector& points, Map& map, const char* caller);
    // The slice's keyframes (64 at most) and points, with the observations of
    // the keyframes whose slot bit is set.
    bool copySlicedMap(const SourceMapSlice& slice, const AR::Common::BitField& keyframeSlots, Map& map);
    void copyAnchorData(const SourceMap& source, Map& map);
    void copySupportData(const SourceMap& source, Map& map);

    // What the last copies left, for readers on other threads: the unique id of
    // the first keyframe of the last slice that held one (invalid slot; the
    // invalid id until then), and the id the copied map had then.
    KeyframeId getMasterKeyframe() const;
    MapId getMasterSourceMapId() const;

    const SourceMapSlice& getSlice() const { return slice; }
    uint32_t getNumObservationsCopied() const { return numObservationsCopied; }
    SourceMapSliceMaker& getSliceMaker() { return sliceMaker; }

private:
    // The phase times of one copy, in milliseconds.
    struct PhaseTimes {
        float slice, support, sliced, anchors;
    };
    // Support data, keyframes and points, anchors: the three phases after the slice.
    void copyPhases(SourceMap& source, Map& map, PhaseTimes& times);
    unsigned int sliceLimit() const;
    void recordEvent(const char* taskName, float duration);
    void rememberMaster(const SourceMap& source);

    SourceMapSliceMaker sliceMaker;
    SourceMapSlice slice;
    int maxKeyframes;
    float minObservationsRatio;
    int minSharedObservations;
    bool includeSecondLevelNeighbors;
    KPI* kpi;
    AR::Common::Timing timing;
    uint32_t numObservationsCopied;
    mutable AR::Common::Mutex masterMutex;
    KeyframeId masterKeyframe;
    MapId masterSourceMapId;
};

}  // namespace SLAM

#endif
