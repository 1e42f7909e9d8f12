// The keyframe connectivity graph of a source map. An edge from keyframe a to b
// weighs the map points both observe as inliers (a's edge to itself: its own
// inlier count), or, for depth maps, the overlap of their ICP features. The
// observation mode computes only the queried keyframe's edges and caches them;
// the whole graph is built on request (the loop closer's component search).
#ifndef SLAM_MAPGRAPH_H
#define SLAM_MAPGRAPH_H

#include "SLAM/config/Config_Vesko.h"
#include "SLAM/map/KeyframeOverlapFinder.h"

#include "AR/Common/ArrayView.h"
#include "AR/Common/FlatMap.h"
#include "AR/Common/Vector.h"

#include <cstdint>
#include <utility>

namespace SLAM {

class SourceMap;

class MapGraph {
public:
    struct Edge {
        Edge() : from(0), to(0), weight(0) {}
        Edge(uint16_t a, uint16_t b, int32_t w) : from(a), to(b), weight(w) {}
        uint16_t from;
        uint16_t to;
        int32_t weight;
    };
    typedef AR::Common::ArrayView<Edge> EdgeView;
    // (neighbour keyframe unique id, weight), heaviest first.
    typedef AR::Common::Vector<std::pair<uint16_t, int> > ConnectivityMap;
    typedef AR::Common::Vector<uint16_t> KeyframeUniqueIdVector;

    MapGraph(const SourceMap* map, const Config_Vesko& config);
    MapGraph(const MapGraph&) = delete;
    MapGraph& operator=(const MapGraph&) = delete;

    // The keyframe's edges, heaviest first (equal weights: smaller neighbour id
    // first), or null when it has none. Valid until the graph changes.
    const EdgeView* getNeighbors(uint16_t keyframe) const;
    // The keyframe's neighbours while all active limits hold: maxCount >= 0,
    // minWeight > 0 and minWeightRatio > 0 (relative to its heaviest edge) are
    // active. Empty when no limit is active.
    void getConnectivityMap(uint16_t keyframe, int maxCount, int minWeight, float minWeightRatio,
                            ConnectivityMap& out) const;
    // Brings the cache up to date for the keyframe.
    void update(uint16_t keyframe) const;

    // The whole graph from shared inlier observations.
    void populateMapGraph();
    void updateWithMapPointObservations() const;
    void updateWithICPOverlap() const;
    // Orders the edges and indexes the runs by their keyframe.
    void setupGraph() const;

    // Numbers the groups of keyframes joined by edges of weight 1 or more.
    uint32_t findConnectedComponents();
    void getFramesInComponent(uint32_t component, KeyframeUniqueIdVector& out) const;

    void clear();

    bool isICPMode() const;
    const KeyframeOverlapFinder& getOverlapFinder() const { return overlapFinder; }
    const AR::Common::Vector<Edge>& getEdges() const { return edges; }

private:
    enum EdgeKind { OBSERVATIONS, ICP_OVERLAP };
    void addPairwiseEdges(EdgeKind kind) const;
    void emptyEdges() const;

    const SourceMap* sourceMap;
    const Config_Vesko::TrackerSettings::MapTrackerSettings* trackerConfig;
    mutable KeyframeOverlapFinder overlapFinder;
    mutable AR::Common::Vector<Edge> edges;
    mutable AR::Common::FlatMap<uint16_t, EdgeView> adjacency;
    mutable uint32_t lastMapRevision;
    AR::Common::FlatMap<uint16_t, uint32_t> components;
    AR::Common::Vector<uint16_t> stack;
};

}  // namespace SLAM

#endif
