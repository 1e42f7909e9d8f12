// Builds slices of a source map by fixed rules: the whole map (bounded), the
// neighbourhood of a keyframe in the map graph (or of the first or last
// keyframe), or the keyframes that see a set of map points. A primary keyframe
// always comes with its secondaries and limits count primaries only; every
// rule ends by adding the map points the chosen keyframes observe as inliers.
#ifndef SLAM_SOURCEMAPSLICEMAKER_H
#define SLAM_SOURCEMAPSLICEMAKER_H

#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/map/MapVoter.h"
#include "SLAM/map/SourceMapSlice.h"

#include "AR/Common/Timing.h"

#include <cstddef>
#include <cstdint>

namespace SLAM {

class SourceMap;

class SourceMapSliceMaker {
public:
    // A full slice holds at most this many primary keyframes.
    static constexpr uint32_t MAX_FULL_SLICE_KEYFRAMES = 32;

    SourceMapSliceMaker() : addMapPoints(true) {}

    // The first 32 primary keyframes in slot order.
    void makeFull(SourceMap* map, SourceMapSlice& slice);
    // Up to maxKeyframes primaries among the map-graph neighbours of master's
    // stereo group (and, with secondRing, of their neighbours), with the points
    // of the first maxKeyframesForPoints slice keyframes (all for 0).
    void makeFromKeyframeNeighbours(SourceMap* map, KeyframeId master, unsigned int maxKeyframesForPoints,
                                    unsigned int maxKeyframes, int minWeight, float minWeightRatio, bool secondRing,
                                    SourceMapSlice& slice) const;
    // Around the keyframe with the smallest unique id above 0.
    void makeFromFirstKeyframeNeighbours(SourceMap* map, unsigned int maxKeyframesForPoints, unsigned int maxKeyframes,
                                         int minWeight, float minWeightRatio, bool secondRing,
                                         SourceMapSlice& slice) const;
    // Around the keyframe with the largest unique id.
    void makeFromLastKeyframeNeighbours(SourceMap* map, unsigned int maxKeyframesForPoints, unsigned int maxKeyframes,
                                        int minWeight, float minWeightRatio, bool secondRing,
                                        SourceMapSlice& slice) const;
    // The keyframes voted for by the points, best first, down to minVoteRatio of
    // the best vote; with expand, filled up from their neighbours.
    void makeFromPoints(SourceMap* map, const MapPointIdVector& points, size_t maxKeyframes, float minVoteRatio,
                        SourceMapSlice& slice, bool expand);
    // The inlier points of the first maxKeyframes slice keyframes (all for 0).
    void addReferencedMapPoints(const SourceMap* map, size_t maxKeyframes, SourceMapSlice& slice) const;

    // False: slices hold keyframes only.
    bool addMapPoints;

private:
    // The keyframe with the smallest unique id above 0 (first) or the largest;
    // the invalid id without one.
    static KeyframeId findMaster(const SourceMap* map, bool first);

    AR::Common::Timing sectionTiming;
    AR::Common::Timing overallTiming;
    MapVoter::KeyframeCounts votes;
};

}  // namespace SLAM

#endif
