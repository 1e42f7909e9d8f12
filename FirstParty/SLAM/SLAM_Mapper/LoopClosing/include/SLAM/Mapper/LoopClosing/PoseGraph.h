// The loop closer's pose graph: one pose variable per keyframe (the keyframe's
// own pose object) and one relative-transform constraint per edge. The edges
// are a maximum-weight spanning forest of the keyframe graph, optionally a few
// further strong links per keyframe, and the loop-closing edges the caller
// adds. Use in order: buildGraph, addEdge, prepare, the base's solve,
// applyPoseUpdates, all on one map that keeps its keyframes meanwhile.
#ifndef SLAM_MAPPER_MAPOPTIMIZER_POSEGRAPH_H
#define SLAM_MAPPER_MAPOPTIMIZER_POSEGRAPH_H

#include "SLAM/Mapper/MapOptimizer/Base.h"
#include "SLAM/Mapper/LoopClosing/PoseGraphTransform.h"
#include "SLAM/common/MapIdentifiers.h"

#include "AR/Common/KruskalsAlgorithm.h"
#include "AR/Common/Vector.h"
#include "AR/Math/SE3.h"

#include <cstddef>
#include <cstdint>

namespace SLAM {
class SourceMap;
class SourceKeyframe;

namespace Mapper {
namespace MapOptimizer {

class PoseGraph : public Base {
public:
    struct Edge {
        uint16_t from;
        uint16_t to;
        // Normalised; orders the spanning-tree candidates only.
        float weight;
    };

    // Room for loop-closing edges after a build; the problem keeps pointers into
    // transformCostPool, which therefore never grows once filled.
    static const size_t SPARE_EDGES = 10;

    PoseGraph();
    ~PoseGraph() override;

    void buildGraph(SourceMap* map, size_t numAdditionalLinks);
    // One edge a -> b measured from the current poses; false when no room is left.
    bool addEdge(const SourceKeyframe* a, const SourceKeyframe* b);
    // Fills the problem; false when a keyframe of an edge or a constant keyframe
    // is missing.
    bool prepare(SourceMap* map, const KeyframeIdVector& constantKeyframes);
    // After the solve: every keyframe's inverse pose and revision brought up to date.
    void applyPoseUpdates(SourceMap* map, bool logPoses);

    AR::Common::Vector<ADCosts::PoseGraph_Transform> transformCostPool;
    AR::Common::Vector<Edge> allEdges;
    AR::Common::KruskalsAlgorithm<Edge> spanningTree;
    AR::Common::Vector<Edge> poseGraph;
    AR::Common::Vector<AR::Math::SE3<float> > oldPoses;
    float weightScale;
};

}  // namespace MapOptimizer
}  // namespace Mapper
}  // namespace SLAM

#endif
