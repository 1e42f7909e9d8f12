// The X3D scene of a loop closing's stages: keyframes, the map points coloured
// by how they relate to the loop's two keyframes, the line between those
// keyframes and the pose graph's edges.
#include "SLAM/Mapper/LoopCloser/LoopCloser.h"

#include "SLAM/map/SourceMap.h"

#include "AR/Common/Vector.h"
#include "AR/Common/X3DWriter.h"

namespace SLAM {
namespace Mapper {

namespace {

typedef AR::Common::X3DWriter Writer;
typedef Writer::ScopedElement Element;

Element namedGroup(Writer& writer, const char* name) {
    Element group = writer.create("Group");
    Writer::set(group.get(), "DEF", name);
    return group;
}

void addColouredPoints(Writer& writer, const AR::Math::Vec3F& colour, const AR::Common::Vector<AR::Math::Vec3F>& points) {
    // The point set opens its own shape and keeps it current while it lives.
    Element pointSet = writer.addPointSet(points);
    Element appearance = writer.addMaterial(colour);
}

void addLines(Writer& writer, const AR::Math::Vec3F& colour, const AR::Common::Vector<AR::Math::Vec3F>& points,
              const AR::Common::Vector<int>& indices) {
    Element shape = writer.create("Shape");
    { Element appearance = writer.addMaterial(colour); }
    Element geometry = writer.addIndexedLineSet(points, indices, 2);
}

}  // namespace

void LoopCloser::populateX3DMap(SourceMap* map, const char* label, SourceKeyframe* reference, SourceKeyframe* other) {
    map->incMapRev("LoopCloser", false);
    x3dExport.addKeyframes(map->getKeyframeSet());
    x3dExport.addBillboards(map->getGbaRevision(), label);
    x3dExport.addAxes(Pose());
    x3dExport.addConnectivityGraph(map->getKeyframeSet(), *map);

    // In the order they are drawn: neither keyframe, outliers, the reference
    // keyframe only, the other only, both.
    static const AR::Math::Vec3F colours[5] = {
        AR::Math::Vec3F(242.0f / 255.0f, 235.0f / 255.0f, 199.0f / 255.0f), AR::Math::Vec3F(1.0f, 0.0f, 0.0f),
        AR::Math::Vec3F(0.4f, 0.4f, 1.0f), AR::Math::Vec3F(1.0f, 0.0f, 1.0f), AR::Math::Vec3F(0.0f, 1.0f, 0.0f)};
    AR::Common::Vector<AR::Math::Vec3F> classes[5];
    const bool both = reference != nullptr && other != nullptr;
    for (const SourceMapPoint::Ptr& p : map->getMapPointSet().getMapPoints()) {
        size_t c = 0;
        if (!p->isInlier()) {
            c = 1;
        } else if (both) {
            const bool byReference = p->getObservationForKeyframe(reference->getId()) != nullptr;
            const bool byOther = p->getObservationForKeyframe(other->getId()) != nullptr;
            c = byReference && byOther ? 4 : byReference ? 2 : byOther ? 3 : 0;
        }
        classes[c].push_back(p->getPosition());
    }
    Writer& writer = x3dExport.getWriter();
    {
        Element group = namedGroup(writer, "MapPoints");
        for (size_t c = 0; c < 5; ++c)
            if (classes[c].size() > 0) addColouredPoints(writer, colours[c], classes[c]);
    }
    if (both) {
        Element group = namedGroup(writer, "Reference Keyframes");
        AR::Common::Vector<AR::Math::Vec3F> ends;
        ends.push_back(reference->getInversePose().translation());
        ends.push_back(other->getInversePose().translation());
        AR::Common::Vector<int> indices;
        indices.push_back(0);
        indices.push_back(1);
        addLines(writer, AR::Math::Vec3F(1.0f, 0.0f, 0.0f), ends, indices);
    }
}

void LoopCloser::addSpanningTreeToX3D(SourceMap* map, const MapOptimizer::PoseGraph& poseGraph) {
    AR::Common::Vector<AR::Math::Vec3F> ends;
    AR::Common::Vector<int> indices;
    ends.reserve(2 * poseGraph.poseGraph.size());
    indices.reserve(2 * poseGraph.poseGraph.size());
    SourceKeyframeSet& keyframes = map->getKeyframeSet();
    for (const MapOptimizer::PoseGraph::Edge& e : poseGraph.poseGraph) {
        const SourceKeyframe* from = keyframes.getKeyframe(KeyframeId(KeyframeId::UniqueId(e.from)));
        const SourceKeyframe* to = keyframes.getKeyframe(KeyframeId(KeyframeId::UniqueId(e.to)));
        // The graph was built from this map just before; an edge whose keyframe
        // is gone is left out rather than drawn to nowhere.
        if (!from || !to) continue;
        indices.push_back(int(ends.size()));
        ends.push_back(from->getInversePose().translation());
        indices.push_back(int(ends.size()));
        ends.push_back(to->getInversePose().translation());
    }
    Writer& writer = x3dExport.getWriter();
    Element group = namedGroup(writer, "SpanningTree");
    addLines(writer, AR::Math::Vec3F(0.0f, 0.0f, 1.0f), ends, indices);
}

void LoopCloser::addGroupX3DMap(SourceMap* map, const char* label, SourceKeyframe* reference, SourceKeyframe* other,
                                MapOptimizer::PoseGraph* poseGraph) {
    if (!settings().exportMap || !map) return;
    Element revision = x3dExport.newGroupRevision(map->getMapRevision());
    populateX3DMap(map, label, reference, other);
    if (poseGraph) addSpanningTreeToX3D(map, *poseGraph);
}

}  // namespace Mapper
}  // namespace SLAM
