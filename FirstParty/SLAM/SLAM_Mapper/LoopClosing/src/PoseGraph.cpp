/*
 * Links the keyframes of a map by relative-pose constraints and hands these to a solver system.
 * buildGraph chooses the edges from the map graph and stores, at the same index in
 * transformCostPool, the relative pose each edge has at that moment. addEdge appends further
 * constraints, and prepare passes them on with references to the keyframes' own poses, so solving
 * changes the map in place. applyPoseUpdates then sets the poses again and raises revisions. The
 * keyframe set has to stay the same from prepare to applyPoseUpdates.
 */
#include "SLAM/Mapper/LoopClosing/PoseGraph.h"

#include "SLAM/map/MapGraph.h"
#include "SLAM/map/SourceMap.h"

#include "AR/Common/FlatSet.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

#include <algorithm>

namespace SLAM {
namespace Mapper {
namespace MapOptimizer {

namespace {

uint16_t uidOf(const SourceKeyframe& kf) { return kf.getId().uniqueId.get(); }

// Callers test the result for null, which stands for an id that the map does not hold.
SourceKeyframe* keyframeByUid(SourceMap* map, uint16_t uid) {
    return map->getKeyframeSet().getKeyframe(KeyframeId(KeyframeId::UniqueId(uid)));
}

// pose(from) * inversePose(to): camera frame of `to` into camera frame of `from`.
AR::Math::SE3<float> measuredTransform(const SourceKeyframe& from, const SourceKeyframe& to) {
    return from.getPose() * to.getInversePose();
}

// The key depends on direction: (1, 2) gives 0x100000002 and (2, 1) gives 0x200000001. Code that
// wants an undirected link therefore inserts both.
uint64_t pairKey(uint16_t a, uint16_t b) { return (uint64_t(a) << 32) | uint64_t(b); }

}  // namespace

PoseGraph::PoseGraph() : weightScale(1.0f) {}

PoseGraph::~PoseGraph() {}

void PoseGraph::buildGraph(SourceMap* map, size_t numAdditionalLinks) {
    timing.beginSection(true);
    // The problem may still point into the pool that is rebuilt below.
    system.clear();
    // Fresh vectors, so that a rebuild leaves exactly the spare room asked for.
    AR::Common::Vector<Edge>().swap(poseGraph);
    AR::Common::Vector<ADCosts::PoseGraph_Transform>().swap(transformCostPool);
    allEdges.clear();

    const MapGraph& graph = map->getMapGraph();
    const SourceKeyframeVectorWithUniqueId& keyframes = map->getKeyframeSet().getKeyframes();
    int largestFrom = -1;
    float largestWeight = -1.0f;
    for (SourceKeyframeVectorWithUniqueId::const_iterator k = keyframes.begin(); k != keyframes.end(); ++k) {
        const uint16_t id = uidOf(**k);
        const MapGraph::EdgeView* neighbours = graph.getNeighbors(id);
        if (!neighbours) continue;
        for (size_t n = 0; n < neighbours->size(); ++n) {
            const MapGraph::Edge& e = (*neighbours)[n];
            // Keyframes that share no point are not linked: a constraint between
            // them would hold together what nothing in the map relates.
            if (e.to >= id || e.weight <= 0) continue;
            // The larger id is the `from` side, so a link that both keyframes list is taken once:
            // 3-7 is skipped at keyframe 3 and stored as {7, 3} at keyframe 7.
            const Edge candidate = {id, e.to, float(e.weight)};
            allEdges.push_back(candidate);
            largestFrom = std::max(largestFrom, int(id));
            largestWeight = std::max(largestWeight, candidate.weight);
        }
    }

    // Weights are scaled so that the strongest edge has 1: with a maximum of 40, a weight of 10
    // becomes 0.25. Without edges the scale stays 1, which avoids a division by zero.
    weightScale = 1.0f;
    if (largestWeight > 0.0f) {
        weightScale = 1.0f / largestWeight;
        for (size_t i = 0; i < allEdges.size(); ++i) allEdges[i].weight *= weightScale;
    }
    // Strongest first, so that the edges sharing the most come early in the list given to the
    // spanning tree. Edges of equal weight may come in any order.
    std::sort(allEdges.begin(), allEdges.end(), [](const Edge& a, const Edge& b) { return a.weight > b.weight; });

    // As `from` is larger than `to` in each candidate, largestFrom + 1 covers the ids of both
    // ends. With no candidates it is -1 + 1 = 0 nodes.
    spanningTree.findMinimumSpanningTree(allEdges.begin(), allEdges.size(), size_t(largestFrom + 1));
    const AR::Common::Vector<const Edge*>& tree = spanningTree.getResult();

    // Room for the worst case, in which each keyframe adds its full number of links, plus the
    // spare edges that addEdge may fill later.
    poseGraph.reserve(tree.size() + size_t(map->getKeyframeSet().size()) * numAdditionalLinks + SPARE_EDGES);
    for (size_t i = 0; i < tree.size(); ++i) poseGraph.push_back(*tree[i]);

    if (numAdditionalLinks > 0) {
        AR::Common::FlatSet<uint64_t> linked;
        // Tree edges are entered in both directions, so the lookup below finds them from either
        // end.
        for (size_t i = 0; i < tree.size(); ++i) {
            linked.insert(pairKey(tree[i]->from, tree[i]->to));
            linked.insert(pairKey(tree[i]->to, tree[i]->from));
        }
        for (SourceKeyframeVectorWithUniqueId::const_iterator k = keyframes.begin(); k != keyframes.end(); ++k) {
            const uint16_t id = uidOf(**k);
            const MapGraph::EdgeView* neighbours = graph.getNeighbors(id);
            if (!neighbours) continue;
            size_t added = 0;
            // Neighbours are tried in the order the map graph lists them. The limit counts what
            // this keyframe adds itself; it can end up with more links when its neighbours add
            // theirs to it.
            for (size_t n = 0; n < neighbours->size() && added < numAdditionalLinks; ++n) {
                const MapGraph::Edge& e = (*neighbours)[n];
                // Unlike the first pass, larger ids are accepted here, because `linked` already
                // keeps a pair from being added twice.
                if (e.to == id || e.weight <= 0) continue;
                if (linked.find(pairKey(id, e.to)) != linked.end()) continue;
                const Edge link = {id, e.to, weightScale * float(e.weight)};
                poseGraph.push_back(link);
                linked.insert(pairKey(id, e.to));
                linked.insert(pairKey(e.to, id));
                ++added;
            }
        }
    }

    // The pool gets exactly SPARE_EDGES free places beyond the edges chosen so far. The two
    // vectors must keep equal sizes, since index i joins an edge to its cost.
    transformCostPool.reserve(poseGraph.size() + SPARE_EDGES);
    transformCostPool.resize(poseGraph.size());
    for (size_t i = 0; i < poseGraph.size(); ++i) {
        const SourceKeyframe* from = keyframeByUid(map, poseGraph[i].from);
        const SourceKeyframe* to = keyframeByUid(map, poseGraph[i].to);
        // The graph lists only keyframes of the map; a missing one keeps the
        // identity and prepare reports it.
        if (!from || !to) continue;
        transformCostPool[i].transform = measuredTransform(*from, *to);
    }

    timing.endSection();
    AR_LOG_INFO("MapOptimizer::PoseGraph::buildGraph(): Built a pose graph with %zu edges (in %.1fms)",
                size_t(poseGraph.size()), double(timing.getDurationMilliseconds(false)));
}

// Adds a constraint that holds the current relative pose of the two keyframes, with weight 1,
// equal to the strongest edge after scaling. It refuses null keyframes and full vectors before
// changing anything: growing the pool would move costs to which the system may still refer. The
// new edge reaches the system at the next prepare.
bool PoseGraph::addEdge(const SourceKeyframe* a, const SourceKeyframe* b) {
    AR_ASSERT(transformCostPool.size()==poseGraph.size());
    if (!a || !b) return false;
    if (poseGraph.size() == poseGraph.capacity() || transformCostPool.size() == transformCostPool.capacity())
        return false;
    const Edge edge = {uidOf(*a), uidOf(*b), 1.0f};
    poseGraph.push_back(edge);
    ADCosts::PoseGraph_Transform cost;
    cost.transform = measuredTransform(*a, *b);
    transformCostPool.push_back(cost);
    return true;
}

bool PoseGraph::prepare(SourceMap* map, const KeyframeIdVector& constantKeyframes) {
    AR_ASSERT(transformCostPool.size()==poseGraph.size());
    system.clear();

    const SourceKeyframeVectorWithUniqueId& keyframes = map->getKeyframeSet().getKeyframes();
    // Poses are saved in the set's iteration order, without ids; applyPoseUpdates matches them by
    // position.
    oldPoses.clear();
    oldPoses.reserve(map->getKeyframeSet().size());
    for (SourceKeyframeVectorWithUniqueId::const_iterator k = keyframes.begin(); k != keyframes.end(); ++k)
        oldPoses.push_back((*k)->getPose());

    const size_t edges = std::min(poseGraph.size(), transformCostPool.size());
    for (size_t i = 0; i < edges; ++i) {
        SourceKeyframe* from = keyframeByUid(map, poseGraph[i].from);
        SourceKeyframe* to = keyframeByUid(map, poseGraph[i].to);
        if (!from || !to) {
            AR_LOG_ERROR("MapOptimizer::PoseGraph::prepare(): Cannot find keyframe");
            return false;
        }
        // getPoseForUpdate raises each keyframe's revision once per edge.
        Pose& toPose = to->getPoseForUpdate();
        Pose& fromPose = from->getPoseForUpdate();
        // The pose blocks go in as `to`, then `from`, while the stored transform is pose(from) *
        // inversePose(to). Swapping one without the other would reverse the constraint.
        system.addAD<12>(transformCostPool[i], toPose, fromPose);
    }

    // Done after the edges, when the poses of linked keyframes are already part of the system. A
    // failure here or above returns with the system partly filled, so a false result must not be
    // followed by a solve.
    for (size_t i = 0; i < constantKeyframes.size(); ++i) {
        SourceKeyframe* kf = map->getKeyframeSet().getKeyframe(constantKeyframes[i]);
        if (!kf) {
            AR_LOG_ERROR("MapOptimizer::PoseGraph::prepare(): Cannot find constant keyframe with id %d",
                         int(constantKeyframes[i].uniqueId.get()));
            return false;
        }
        system.setConstant(kf->getPoseForUpdate());
    }
    return true;
}

void PoseGraph::applyPoseUpdates(SourceMap* map, bool logPoses) {
    const SourceKeyframeVectorWithUniqueId& keyframes = map->getKeyframeSet().getKeyframes();
    AR_ASSERT(size_t(map->getKeyframeSet().size()) == oldPoses.size());
    size_t i = 0;
    for (SourceKeyframeVectorWithUniqueId::const_iterator k = keyframes.begin(); k != keyframes.end(); ++k, ++i) {
        SourceKeyframe* kf = k->get();
        if (logPoses && i < oldPoses.size()) {
            const AR::Math::Vector<float, 3>& o = oldPoses[i].translation();
            const AR::Math::Vector<float, 3>& n = kf->getPose().translation();
            AR_LOG_INFO("KEYFRAME %d: old-pose: %.4f %.4f %.4f  new-pose: %.4f %.4f %.4f", int(uidOf(*kf)),
                        double(o.getItem(0)), double(o.getItem(1)), double(o.getItem(2)), double(n.getItem(0)),
                        double(n.getItem(1)), double(n.getItem(2)));
        }
        // The keyframe already holds the solved pose, as prepare gave out references to it. It is
        // copied first and then set again, and the revision rises for each keyframe, whether it
        // moved or not.
        const Pose pose = kf->getPose();
        kf->setPose(pose);
        kf->setRevision(kf->getRevision() + 1);
    }
}

}  // namespace MapOptimizer
}  // namespace Mapper
}  // namespace SLAM
