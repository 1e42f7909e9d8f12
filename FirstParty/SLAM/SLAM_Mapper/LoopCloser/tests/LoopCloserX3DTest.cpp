// The X3D scene of a loop closing's stages.
#include "MapOptimizerScene.h"

#include "SLAM/Mapper/LoopCloser/LoopCloser.h"

#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace MapOptimizerTest;
using SLAM::Mapper::LoopCloser;

namespace {

// A null parent gives null, so lookups can be nested and a missing element anywhere in the chain
// comes out as null at the end.
const TiXmlElement* child(const TiXmlElement* parent, const char* name) {
    return parent ? parent->FirstChildElement(name) : nullptr;
}

// A missing element and a missing DEF both read as an empty string, because a std::string must not
// be built from a null pointer.
std::string def(const TiXmlElement* e) {
    const char* value = e ? e->Attribute("DEF") : nullptr;
    return value ? value : "";
}

// Looks at direct children only and returns the first match. The null for an unknown name can go
// straight into shapes, which then gives an empty list, so a missing group fails a comparison
// instead of being dereferenced.
const TiXmlElement* childGroup(const TiXmlElement* parent, const std::string& name) {
    for (const TiXmlElement* g = child(parent, "Group"); g; g = g->NextSiblingElement("Group"))
        if (def(g) == name) return g;
    return nullptr;
}

std::vector<std::string> groupNames(const TiXmlElement* parent) {
    std::vector<std::string> names;
    for (const TiXmlElement* g = child(parent, "Group"); g; g = g->NextSiblingElement("Group")) names.push_back(def(g));
    return names;
}

std::string colourText(float r, float g, float b) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%f %f %f", r, g, b);
    return buffer;
}

// The emissive colour and point count of every shape of a group.
std::vector<std::pair<std::string, int> > shapes(const TiXmlElement* group) {
    std::vector<std::pair<std::string, int> > out;
    for (const TiXmlElement* s = child(group, "Shape"); s; s = s->NextSiblingElement("Shape")) {
        const TiXmlElement* material = child(child(s, "Appearance"), "Material");
        const char* colour = material ? material->Attribute("emissiveColor") : nullptr;
        const TiXmlElement* geometry = s->FirstChildElement("PointSet");
        // Points and lines keep their coordinates under different geometry nodes; whichever the
        // shape has is counted the same way.
        if (!geometry) geometry = s->FirstChildElement("IndexedLineSet");
        const TiXmlElement* coordinate = child(geometry, "Coordinate");
        const char* points = coordinate ? coordinate->Attribute("point") : nullptr;
        int n = 0;
        if (points) {
            float x, y, z;
            int used = 0;
            const char* p = points;
            // %n is not counted in sscanf's result, so 3 means a whole triple was read, and used
            // then holds the characters consumed. For "1 0 5, 2 0 5" the first pass stops at the
            // comma, which must be skipped or the next %f would fail; n ends at 2.
            while (std::sscanf(p, " %f %f %f%n", &x, &y, &z, &used) == 3) {
                ++n;
                p += used;
                while (*p == ',' || *p == ' ') ++p;
            }
        }
        // A shape without coordinates is still listed, with count 0, which keeps an empty shape
        // distinct from an absent one.
        out.push_back(std::make_pair(colour ? colour : "", n));
    }
    return out;
}

// Two keyframes one unit apart along x and a loop closer that exports into a temporary directory.
// Tests add points, observations and stages, then load the written file to check it.
class X3DScene : public Scene {
public:
    X3DScene() : quiet(AR::Common::Logger::LEVEL_WARNING), cwd(dir.dir()), closer(config) {
        // Set after closer was constructed from config, so the tests depend on closer consulting
        // the live setting when a stage is added.
        config.Mapper.AsynchronousMapperTaskManager.LoopCloser.exportMap = true;
        reference = addKeyframe(1, SLAM::Pose());
        other = addKeyframe(2, poseOfCamera(vec(1, 0, 0), SLAM::Pose().rotation()));
    }
    void observe(SLAM::SourceMapPoint* p, SLAM::SourceKeyframe* kf) {
        const SLAM::ObservationId obs = p->addObservation(kf, AR::Math::Vec2F(1, 1), AR::Math::Vec2F(0, 0), 0.2f);
        // The link is stored on both sides: the point's new observation id must exist before the
        // keyframe can record it.
        kf->addObservation(SLAM::SourceKeyframe::Observation(p->getId(), obs, true));
    }
    // Writes the scene and loads it back.
    bool load(TiXmlDocument& document) {
        const std::string file = dir.path("MapRevisions_LoopCloser.x3d");
        closer.getX3DExport().write(file.c_str());
        return document.LoadFile(file.c_str());
    }
    // The result points into document, which must outlive it.
    const TiXmlElement* revisions(const TiXmlDocument& document) const {
        return child(child(document.RootElement(), "Scene"), "Switch");
    }

    VkTest::LogCapture quiet;
    VkTest::TempDir dir;
    // Declared after dir, whose path it is initialised with, and before closer; members are built
    // in this order and destroyed in reverse.
    VkTest::ScopedWorkingDir cwd;
    LoopCloser closer;
    SLAM::SourceKeyframe* reference;
    SLAM::SourceKeyframe* other;
};

}  // namespace

TEST(LoopCloserX3D, PointClassesAndTheReferenceLine) {
    X3DScene s;
    s.addPoint(vec(0, 0, 5));                                  // neither
    SLAM::SourceMapPoint* outlier = s.addPoint(vec(0, 1, 5));  // outlier
    // Observed by the reference as well, yet expected among the outliers: the outlier flag takes
    // precedence over who observes the point.
    s.observe(outlier, s.reference);
    s.map->makeMapPointOutlier(outlier->getId());
    s.observe(s.addPoint(vec(1, 0, 5)), s.reference);          // reference only
    s.observe(s.addPoint(vec(2, 0, 5)), s.reference);
    s.observe(s.addPoint(vec(3, 0, 5)), s.other);              // other only
    SLAM::SourceMapPoint* both = s.addPoint(vec(4, 0, 5));     // both: green only
    s.observe(both, s.reference);
    s.observe(both, s.other);
    // Taken before the stage is added, since the group is named after the revision the map had
    // then, and adding it raises the revision by one.
    const uint32_t revision = s.map->getMapRevision();

    s.closer.addGroupX3DMap(s.map, "Before Loop Closing", s.reference, s.other, nullptr);
    EXPECT_EQ(s.map->getMapRevision(), revision + 1);

    TiXmlDocument document;
    ASSERT_TRUE(s.load(document));
    const TiXmlElement* root = s.revisions(document);
    EXPECT_EQ(def(root), "All Map Revisions");
    EXPECT_STREQ(root->Attribute("whichChoice"), "0");
    const std::vector<std::string> stages = groupNames(root);
    ASSERT_EQ(stages.size(), 1u);
    EXPECT_EQ(stages[0], "Map Revision " + std::to_string(revision));
    const TiXmlElement* stage = childGroup(root, stages[0]);
    EXPECT_EQ(childGroup(stage, "SpanningTree"), nullptr);
    // One shape per class in a fixed order: neither keyframe, outlier, reference only, other only,
    // both. The six points give 1 + 1 + 2 + 1 + 1, so none is drawn twice.
    const std::vector<std::pair<std::string, int> > expected = {
        {colourText(242.0f / 255.0f, 235.0f / 255.0f, 199.0f / 255.0f), 1},
        {colourText(1, 0, 0), 1},
        {colourText(0.4f, 0.4f, 1.0f), 2},
        {colourText(1, 0, 1), 1},
        {colourText(0, 1, 0), 1}};
    EXPECT_EQ(shapes(childGroup(stage, "MapPoints")), expected);
    EXPECT_EQ(shapes(childGroup(stage, "Reference Keyframes")),
              (std::vector<std::pair<std::string, int> >{{colourText(1, 0, 0), 2}}));
}

TEST(LoopCloserX3D, MissingKeyframeSortsByTheInlierFlagAlone) {
    X3DScene s;
    s.observe(s.addPoint(vec(1, 0, 5)), s.reference);
    s.observe(s.addPoint(vec(2, 0, 5)), s.other);
    SLAM::SourceMapPoint* outlier = s.addPoint(vec(0, 1, 5));
    s.map->makeMapPointOutlier(outlier->getId());
    // Without the second keyframe, observations no longer matter: the two observed points share
    // the colour of unobserved inliers, and the line between the keyframes is left out.
    s.closer.addGroupX3DMap(s.map, "Before Loop Closing", s.reference, nullptr, nullptr);
    TiXmlDocument document;
    ASSERT_TRUE(s.load(document));
    const TiXmlElement* stage = child(s.revisions(document), "Group");
    EXPECT_EQ(shapes(childGroup(stage, "MapPoints")),
              (std::vector<std::pair<std::string, int> >{
                  {colourText(242.0f / 255.0f, 235.0f / 255.0f, 199.0f / 255.0f), 2}, {colourText(1, 0, 0), 1}}));
    EXPECT_EQ(childGroup(stage, "Reference Keyframes"), nullptr);
}

TEST(LoopCloserX3D, StagesAccumulateWithTheSpanningTree) {
    X3DScene s;
    SLAM::Mapper::MapOptimizer::PoseGraph graph;
    const uint32_t revision = s.map->getMapRevision();
    const char* labels[] = {"Before Loop Closing", "After Pose Graph Optimization", "After merging Gap Points",
                            "After Bundle Adjustment around the Gap"};
    s.closer.addGroupX3DMap(s.map, labels[0], s.reference, s.other, nullptr);
    // An empty pose graph (a component correction) still gives its group.
    s.closer.addGroupX3DMap(s.map, labels[1], s.reference, s.other, &graph);
    s.closer.addGroupX3DMap(s.map, labels[2], s.reference, s.other, nullptr);
    // The edges name the scene's keyframes by their ids, 1 and 2, and are put in directly without
    // building a graph from the map.
    graph.poseGraph.push_back(SLAM::Mapper::MapOptimizer::PoseGraph::Edge{1, 2, 1.0f});
    graph.poseGraph.push_back(SLAM::Mapper::MapOptimizer::PoseGraph::Edge{2, 1, 1.0f});
    s.closer.addGroupX3DMap(s.map, labels[3], s.reference, s.other, &graph);
    EXPECT_EQ(s.map->getMapRevision(), revision + 4);

    TiXmlDocument document;
    ASSERT_TRUE(s.load(document));
    const std::vector<std::string> stages = groupNames(s.revisions(document));
    ASSERT_EQ(stages.size(), 4u);
    // Each stage raises the revision by one, so stage i carries the starting revision plus i and
    // the four names stay distinct.
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(stages[i], "Map Revision " + std::to_string(revision + i));
    const TiXmlElement* root = s.revisions(document);
    EXPECT_EQ(childGroup(childGroup(root, stages[0]), "SpanningTree"), nullptr);
    // A null graph leaves the group out, while an empty one gives a single blue shape with no
    // points.
    EXPECT_EQ(shapes(childGroup(childGroup(root, stages[1]), "SpanningTree")),
              (std::vector<std::pair<std::string, int> >{{colourText(0, 0, 1), 0}}));
    // Two points per edge, and the opposite edges 1 to 2 and 2 to 1 are not merged: 2 x 2 = 4.
    EXPECT_EQ(shapes(childGroup(childGroup(root, stages[3]), "SpanningTree")),
              (std::vector<std::pair<std::string, int> >{{colourText(0, 0, 1), 4}}));
}

TEST(LoopCloserX3D, NothingWhenExportIsOff) {
    X3DScene s;
    s.config.Mapper.AsynchronousMapperTaskManager.LoopCloser.exportMap = false;
    const uint32_t revision = s.map->getMapRevision();
    s.closer.addGroupX3DMap(s.map, "Before Loop Closing", s.reference, s.other, nullptr);
    // With export off the call must leave the map alone too, revision included; writing still has
    // to produce a file that parses.
    EXPECT_EQ(s.map->getMapRevision(), revision);
    TiXmlDocument document;
    ASSERT_TRUE(s.load(document));
    EXPECT_TRUE(groupNames(s.revisions(document)).empty());
}
