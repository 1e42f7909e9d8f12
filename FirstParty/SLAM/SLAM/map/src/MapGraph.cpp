/*
 * Builds a weighted graph of keyframes, with weights from shared map points or from ICP overlap
 * scores, and answers neighbour and component queries on it. Edges lie in one array sorted by
 * source keyframe and falling weight, and adjacency maps a keyframe to a view of its run in that
 * array. The views are therefore made last and dropped whenever the edges are. Neighbour queries
 * refresh the graph when the map revision changes, while the component search takes the graph as
 * it stands. Const methods rebuild this shared state too, so concurrent callers need a lock of
 * their own.
 */
#include "SLAM/map/MapGraph.h"

#include "SLAM/map/SourceMap.h"

#include <algorithm>

namespace SLAM {

namespace {

// Heaviest first; equal weights by the smaller neighbour.
bool heavierEdge(const MapGraph::Edge& a, const MapGraph::Edge& b) {
    if (a.weight != b.weight) return a.weight > b.weight;
    return a.to < b.to;
}

// Groups the edges by source keyframe, which setupGraph needs to find each run in one pass.
bool edgeOrder(const MapGraph::Edge& a, const MapGraph::Edge& b) {
    if (a.from != b.from) return a.from < b.from;
    return heavierEdge(a, b);
}

}  // namespace

// Keeps pointers to the map and to a part of the config, so both must outlive the graph.
MapGraph::MapGraph(const SourceMap* map, const Config_Vesko& config)
    : sourceMap(map), trackerConfig(&config.Tracker.MapTracker), lastMapRevision(0) {}

bool MapGraph::isICPMode() const {
    return trackerConfig->ICPKeyframeTracker.enabled && trackerConfig->ICPKeyframeTracker.standaloneEnabled;
}

// Both go together, since the views in adjacency refer to elements of edges.
void MapGraph::emptyEdges() const {
    edges.clear();
    adjacency.clear();
}

void MapGraph::clear() {
    emptyEdges();
    lastMapRevision = 0;
}

// Visits each unordered pair once, adds the edge in both directions and gives a keyframe a single
// edge to itself. Three keyframes in observation mode make 3 + 3 * 2 = 9 edges, those of weight 0
// included; in overlap mode pairs without a positive score are left out.
void MapGraph::addPairwiseEdges(EdgeKind kind) const {
    const SourceKeyframeVectorWithUniqueId& keyframes = sourceMap->getKeyframeSet().getKeyframes();
    for (SourceKeyframeVectorWithUniqueId::const_iterator i = keyframes.begin(); i != keyframes.end(); ++i) {
        const uint16_t a = (*i)->getId().uniqueId.get();
        for (SourceKeyframeVectorWithUniqueId::const_iterator j = i; j != keyframes.end(); ++j) {
            const uint16_t b = (*j)->getId().uniqueId.get();
            int32_t weight;
            if (kind == OBSERVATIONS) {
                weight = static_cast<int32_t>((*i)->countCommonMapPoints(**j));
            } else {
                weight = overlapFinder.getOverlapScore(b, a);
                if (weight <= 0) continue;
            }
            edges.push_back(Edge(a, b, weight));
            if (a != b) edges.push_back(Edge(b, a, weight));
        }
    }
}

// Sources 1, 1, 2 after sorting give the views (start 0, length 2) for keyframe 1 and (start 2,
// length 1) for keyframe 2. Adding edges afterwards may move the array, so this has to run again
// after any addition.
void MapGraph::setupGraph() const {
    std::sort(edges.begin(), edges.end(), edgeOrder);
    adjacency.clear();
    uint32_t start = 0;
    while (start < edges.size()) {
        uint32_t end = start + 1;
        while (end < edges.size() && edges[end].from == edges[start].from) ++end;
        adjacency.insert(std::make_pair(edges[start].from, EdgeView(edges.begin() + start, end - start)));
        start = end;
    }
}

void MapGraph::populateMapGraph() {
    emptyEdges();
    addPairwiseEdges(OBSERVATIONS);
    setupGraph();
}

// Adds to the edges already present, where populateMapGraph starts from none.
void MapGraph::updateWithMapPointObservations() const {
    addPairwiseEdges(OBSERVATIONS);
    setupGraph();
}

void MapGraph::updateWithICPOverlap() const {
    addPairwiseEdges(ICP_OVERLAP);
    setupGraph();
}

// In ICP mode the whole graph is rebuilt once per map revision. In observation mode a new revision
// just empties it, and the edges of the queried keyframe are made on demand, so repeated queries
// for the same keyframe cost one lookup.
void MapGraph::update(uint16_t keyframe) const {
    if (sourceMap->getMapRevision() != lastMapRevision) {
        emptyEdges();
        if (isICPMode()) {
            overlapFinder.update(*sourceMap);
            addPairwiseEdges(ICP_OVERLAP);
            setupGraph();
        }
        lastMapRevision = sourceMap->getMapRevision();
    }
    if (isICPMode()) return;
    if (adjacency.find(keyframe) != adjacency.end()) return;

    // The observation mode keeps the edges of one keyframe at a time.
    emptyEdges();
    const SourceKeyframeSet& set = sourceMap->getKeyframeSet();
    const SourceKeyframe* queried = set.getKeyframe(KeyframeId(KeyframeId::UniqueId(keyframe)));
    if (!queried) return;
    const SourceKeyframeVectorWithUniqueId& keyframes = set.getKeyframes();
    for (SourceKeyframeVectorWithUniqueId::const_iterator k = keyframes.begin(); k != keyframes.end(); ++k) {
        edges.push_back(Edge(keyframe, (*k)->getId().uniqueId.get(),
                             static_cast<int32_t>(queried->countCommonMapPoints(**k))));
    }
    // These edges share one source, so ordering by weight is enough.
    std::sort(edges.begin(), edges.end(), heavierEdge);
    adjacency.insert(std::make_pair(keyframe, EdgeView(edges.begin(), edges.size())));
}

// Returns null for a keyframe without edges. The pointer leads into adjacency and holds until the
// next rebuild, which in observation mode can be a query for another keyframe.
const MapGraph::EdgeView* MapGraph::getNeighbors(uint16_t keyframe) const {
    update(keyframe);
    AR::Common::FlatMap<uint16_t, EdgeView>::const_iterator found = adjacency.find(keyframe);
    return found != adjacency.end() ? &found->second : nullptr;
}

// Takes the heaviest neighbours until a limit is hit. A negative maxCount, or a minWeight or
// minWeightRatio of 0 or less, switches that limit off; with the three of them off the result
// stays empty. The keyframe's own edge may be among the results and counts towards maxCount.
void MapGraph::getConnectivityMap(uint16_t keyframe, int maxCount, int minWeight, float minWeightRatio,
                                  ConnectivityMap& out) const {
    out.clear();
    const EdgeView* run = getNeighbors(keyframe);
    if (!run || run->empty()) return;
    const bool countLimit = maxCount >= 0;
    const bool weightLimit = minWeight > 0;
    const bool ratioLimit = minWeightRatio > 0.0f;
    if (!countLimit && !weightLimit && !ratioLimit) return;
    // The first edge is the heaviest, so the ratio refers to it: weight 45 and ratio 0.5 give
    // 22.5, cut to 22. The same order lets the loop stop at the first edge that is too light.
    const int threshold = static_cast<int>(static_cast<float>((*run)[0].weight) * minWeightRatio);
    for (uint32_t i = 0; i < run->size(); ++i) {
        const Edge& edge = (*run)[i];
        if (countLimit && out.size() >= static_cast<uint32_t>(maxCount)) break;
        if (weightLimit && edge.weight < minWeight) break;
        if (ratioLimit && edge.weight < threshold) break;
        out.push_back(std::make_pair(edge.to, static_cast<int>(edge.weight)));
    }
}

// Floods from each unvisited keyframe over edges of weight 1 or more and numbers the components
// from 0. It does not call update, so the full graph must have been built before; after a
// neighbour query in observation mode there may be one keyframe's edges only.
uint32_t MapGraph::findConnectedComponents() {
    components.clear();
    stack.clear();
    if (adjacency.empty()) return 0;
    uint32_t component = 0;
    for (AR::Common::FlatMap<uint16_t, EdgeView>::const_iterator key = adjacency.begin(); key != adjacency.end();
         ++key) {
        if (components.find(key->first) != components.end()) continue;
        stack.push_back(key->first);
        while (stack.size() > 0) {
            const uint16_t n = stack.back();
            stack.pop_back();
            // A keyframe can be on the stack twice if two neighbours pushed it before its visit.
            // The second pop belongs to the same flood and carries the same number.
            components.insert(std::make_pair(n, component));
            AR::Common::FlatMap<uint16_t, EdgeView>::const_iterator run = adjacency.find(n);
            if (run == adjacency.end()) continue;
            for (uint32_t i = 0; i < run->second.size(); ++i) {
                const Edge& edge = run->second[i];
                if (edge.weight >= 1 && components.find(edge.to) == components.end()) stack.push_back(edge.to);
            }
        }
        ++component;
    }
    return component;
}

// Reads the result of the last findConnectedComponents; a number not below its return value gives
// an empty list.
void MapGraph::getFramesInComponent(uint32_t component, KeyframeUniqueIdVector& out) const {
    out.clear();
    for (AR::Common::FlatMap<uint16_t, uint32_t>::const_iterator it = components.begin(); it != components.end();
         ++it) {
        if (it->second == component) out.push_back(it->first);
    }
}

}  // namespace SLAM
