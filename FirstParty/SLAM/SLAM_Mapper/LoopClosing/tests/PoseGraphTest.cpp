// The pose graph over a real source map and its map graph: candidates only
// between keyframes that share points, the spanning forest with its additional
// links, the spare room for loop edges, the problem with its constant
// keyframes, the revisions, the log lines, and a drifted ring pulled back by
// one loop edge.
#include "LoopClosingScene.h"

#include "SLAM/Mapper/LoopClosing/PoseGraph.h"

#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace MapOptimizerTest;
using namespace LoopClosingTest;
using SLAM::Mapper::MapOptimizer::PoseGraph;

namespace {

struct EdgeCase {
    uint16_t from, to;
    float weight;
};

std::vector<EdgeCase> edgesOf(const AR::Common::Vector<PoseGraph::Edge>& edges) {
    std::vector<EdgeCase> out;
    for (size_t i = 0; i < edges.size(); ++i) out.push_back({edges[i].from, edges[i].to, edges[i].weight});
    return out;
}

void expectEdges(const std::vector<EdgeCase>& expected, const AR::Common::Vector<PoseGraph::Edge>& actual) {
    const std::vector<EdgeCase> got = edgesOf(actual);
    ASSERT_EQ(expected.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(expected[i].from, got[i].from) << i;
        EXPECT_EQ(expected[i].to, got[i].to) << i;
        EXPECT_NEAR(expected[i].weight, got[i].weight, 1e-6f) << i;
    }
}

// Keyframes 1, 2, 3 with weights 10 (1-2), 8 (2-3) and 5 (1-3).
void buildTriangle(Scene& scene) {
    SLAM::SourceKeyframe* k1 = scene.addKeyframe(1, Scene::truePose(1));
    SLAM::SourceKeyframe* k2 = scene.addKeyframe(2, Scene::truePose(2));
    SLAM::SourceKeyframe* k3 = scene.addKeyframe(3, Scene::truePose(3));
    share(scene, 5, {k1, k2, k3});
    share(scene, 5, {k1, k2});
    share(scene, 3, {k2, k3});
}

TEST(PoseGraphTest, KeyframesSharingNoPointGiveNoCandidate) {
    Scene scene;
    for (uint16_t i = 0; i < 4; ++i) scene.addKeyframe(i, Scene::truePose(i));
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    PoseGraph graph;
    graph.buildGraph(scene.map, 2);
    EXPECT_EQ(0u, graph.allEdges.size());
    EXPECT_EQ(0u, graph.poseGraph.size());
    EXPECT_EQ(1.0f, graph.weightScale);
    EXPECT_EQ(1, log.count("MapOptimizer::PoseGraph::buildGraph(): Built a pose graph with 0 edges (in "));
    // Nothing to hold: each constant keyframe is reported by the problem.
    SLAM::KeyframeIdVector constant;
    constant.push_back(keyframeUid(0));
    constant.push_back(keyframeUid(1));
    log.clear();
    EXPECT_TRUE(graph.prepare(scene.map, constant));
    EXPECT_EQ(0u, graph.numConstraints());
    EXPECT_EQ(2, log.asserts("l != variables.end()"));
}

TEST(PoseGraphTest, TwoUnconnectedGroupsGiveTwoTrees) {
    Scene scene;
    std::vector<SLAM::SourceKeyframe*> kf;
    for (uint16_t i = 0; i < 6; ++i) kf.push_back(scene.addKeyframe(i, Scene::truePose(i)));
    share(scene, 4, {kf[0], kf[1]});
    share(scene, 3, {kf[1], kf[2]});
    share(scene, 6, {kf[3], kf[4], kf[5]});
    PoseGraph graph;
    graph.buildGraph(scene.map, 3);
    ASSERT_EQ(4u, graph.spanningTree.getResult().size());
    for (size_t i = 0; i < graph.poseGraph.size(); ++i) {
        const bool lowA = graph.poseGraph[i].from < 3, lowB = graph.poseGraph[i].to < 3;
        EXPECT_EQ(lowA, lowB) << "edge between the groups " << graph.poseGraph[i].from << "-" << graph.poseGraph[i].to;
    }
    // 3-4-5 is a triangle: its third edge comes back as an additional link.
    EXPECT_EQ(5u, graph.poseGraph.size());
}

TEST(PoseGraphTest, WorkedTriangle) {
    Scene scene;
    buildTriangle(scene);
    PoseGraph graph;
    graph.buildGraph(scene.map, 0);
    expectEdges({{2, 1, 1.0f}, {3, 2, 0.8f}, {3, 1, 0.5f}}, graph.allEdges);
    EXPECT_NEAR(0.1f, graph.weightScale, 1e-7f);
    EXPECT_EQ(2u, graph.spanningTree.getResult().size());
    expectEdges({{2, 1, 1.0f}, {3, 2, 0.8f}}, graph.poseGraph);

    PoseGraph linked;
    linked.buildGraph(scene.map, 1);
    expectEdges({{2, 1, 1.0f}, {3, 2, 0.8f}, {1, 3, 0.5f}}, linked.poseGraph);
    // Every edge's constraint holds the current relative pose: zero residual.
    for (size_t i = 0; i < linked.poseGraph.size(); ++i) {
        const SLAM::SourceKeyframe* from = scene.map->getKeyframeSet().getKeyframe(keyframeUid(linked.poseGraph[i].from));
        const SLAM::SourceKeyframe* to = scene.map->getKeyframeSet().getKeyframe(keyframeUid(linked.poseGraph[i].to));
        AR::Math::Vector<float, 12> r;
        linked.transformCostPool[i](r, to->getPose(), from->getPose());
        for (int j = 0; j < 12; ++j) EXPECT_NEAR(0.0f, r.getItem(j), 1e-5f);
    }
}

TEST(PoseGraphTest, TwoLinksGoToTheThirdAndFourthStrongest) {
    Scene scene;
    std::vector<SLAM::SourceKeyframe*> kf;
    for (uint16_t i = 0; i < 5; ++i) kf.push_back(scene.addKeyframe(i, Scene::truePose(i)));
    // Keyframe 0's neighbours by strength: 1 (9), 2 (8), 3 (7), 4 (6); 3 and 4
    // join the tree through 1 and 2 (weight 10), so only 1 and 2 are linked
    // to 0 by the tree.
    share(scene, 9, {kf[0], kf[1]});
    share(scene, 8, {kf[0], kf[2]});
    share(scene, 7, {kf[0], kf[3]});
    share(scene, 6, {kf[0], kf[4]});
    share(scene, 10, {kf[1], kf[3]});
    share(scene, 10, {kf[2], kf[4]});
    PoseGraph graph;
    graph.buildGraph(scene.map, 2);
    // Tree: 3-1 (10), 4-2 (10), 1-0 (9), 2-0 (8).
    const std::vector<EdgeCase> tree = edgesOf(graph.poseGraph);
    ASSERT_GE(tree.size(), 4u);
    bool has03 = false, has04 = false;
    for (size_t i = 4; i < tree.size(); ++i) {
        if (tree[i].from == 0 && tree[i].to == 3) has03 = true;
        if (tree[i].from == 0 && tree[i].to == 4) has04 = true;
    }
    EXPECT_TRUE(has03);
    EXPECT_TRUE(has04);
}

TEST(PoseGraphTest, TenSpareEdgesAndNoMore) {
    Scene scene;
    buildTriangle(scene);
    PoseGraph graph;
    graph.buildGraph(scene.map, 0);
    const SLAM::SourceKeyframe* a = scene.map->getKeyframeSet().getKeyframe(keyframeUid(1));
    const SLAM::SourceKeyframe* b = scene.map->getKeyframeSet().getKeyframe(keyframeUid(3));
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(graph.addEdge(a, b)) << i;
    EXPECT_FALSE(graph.addEdge(a, b));
    EXPECT_EQ(12u, graph.poseGraph.size());
    EXPECT_EQ(12u, graph.transformCostPool.size());
    EXPECT_EQ(1.0f, graph.poseGraph[11].weight);
    // A rebuild starts over with the same spare room.
    graph.buildGraph(scene.map, 0);
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(graph.addEdge(b, a)) << i;
    EXPECT_FALSE(graph.addEdge(b, a));
}

TEST(PoseGraphTest, PrepareReportsMissingKeyframes) {
    {
        Scene scene;
        buildTriangle(scene);
        PoseGraph graph;
        graph.buildGraph(scene.map, 0);
        ASSERT_TRUE(scene.map->removeKeyframe(keyframeUid(3)));
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_ERROR);
        EXPECT_FALSE(graph.prepare(scene.map, SLAM::KeyframeIdVector()));
        EXPECT_EQ(1, log.countEnding("ERROR: MapOptimizer::PoseGraph::prepare(): Cannot find keyframe"));
        // The first edge (2-1) was added before the second (3-2) failed.
        EXPECT_EQ(1u, graph.numConstraints());
    }
    {
        Scene scene;
        buildTriangle(scene);
        PoseGraph graph;
        graph.buildGraph(scene.map, 0);
        SLAM::KeyframeIdVector constant;
        constant.push_back(keyframeUid(1));
        constant.push_back(keyframeUid(77));
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_ERROR);
        EXPECT_FALSE(graph.prepare(scene.map, constant));
        EXPECT_EQ(1, log.countEnding("ERROR: MapOptimizer::PoseGraph::prepare(): Cannot find constant keyframe with id 77"));
        EXPECT_EQ(2u, graph.numConstraints());
        EXPECT_TRUE(graph.system.isConstant(scene.map->getKeyframeSet().getKeyframe(keyframeUid(1))->getPose()));
    }
}

TEST(PoseGraphTest, RevisionsRiseByEdgeByConstantMarkAndByUpdate) {
    Scene scene;
    buildTriangle(scene);
    PoseGraph graph;
    graph.buildGraph(scene.map, 1);  // edges 2-1, 3-2, 1-3: each keyframe on two
    SLAM::SourceKeyframeSet& set = scene.map->getKeyframeSet();
    std::vector<uint32_t> before;
    for (uint16_t i = 1; i <= 3; ++i) before.push_back(set.getKeyframe(keyframeUid(i))->getRevision());
    SLAM::KeyframeIdVector constant;
    constant.push_back(keyframeUid(2));
    ASSERT_TRUE(graph.prepare(scene.map, constant));
    EXPECT_EQ(before[0] + 2, set.getKeyframe(keyframeUid(1))->getRevision());
    EXPECT_EQ(before[1] + 3, set.getKeyframe(keyframeUid(2))->getRevision());
    EXPECT_EQ(before[2] + 2, set.getKeyframe(keyframeUid(3))->getRevision());
    EXPECT_EQ(3u, graph.oldPoses.size());

    // Move a pose as a solve would: the update recomputes its inverse.
    SLAM::SourceKeyframe* k3 = set.getKeyframe(keyframeUid(3));
    k3->getPoseForUpdate().translation().getItem(0) += 1.0f;
    const uint32_t r3 = k3->getRevision();
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_VERBOSE);
    graph.applyPoseUpdates(scene.map, false);
    EXPECT_EQ(0u, quiet.lines().size());
    EXPECT_EQ(r3 + 1, k3->getRevision());
    const AR::Math::SE3<float> inv = k3->getPose().inverse();
    for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(inv.translation().getItem(j), k3->getInversePose().translation().getItem(j), 1e-5f);

    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    graph.applyPoseUpdates(scene.map, true);
    EXPECT_EQ(3, log.countStartingWith("AR INFO: KEYFRAME "));
    const AR::Math::Vector<float, 3>& o = graph.oldPoses[2].translation();
    const AR::Math::Vector<float, 3>& n = k3->getPose().translation();
    char line[200];
    snprintf(line, sizeof line, "INFO: KEYFRAME 3: old-pose: %.4f %.4f %.4f  new-pose: %.4f %.4f %.4f",
             double(o.getItem(0)), double(o.getItem(1)), double(o.getItem(2)), double(n.getItem(0)),
             double(n.getItem(1)), double(n.getItem(2)));
    EXPECT_EQ(1, log.countEnding(line)) << line;
}

// A ring of 30 keyframes whose odometry drifts a little at every step; one
// loop edge measured from the true poses pulls the ring back.
TEST(PoseGraphTest, LoopEdgeReducesTheDriftOfARing) {
    const int n = 30;
    DriftedRing ring(n, SLAM::Pose(AR::Math::SO3<float>::exp(vec(0.002f, 0.01f, -0.004f)), vec(0.03f, -0.02f, 0.02f)));
    Scene& scene = ring.scene;
    const std::vector<SLAM::SourceKeyframe*>& kf = ring.kf;
    const std::vector<SLAM::Pose>& truth = ring.truth;

    auto centreError = [&]() {
        double sum = 0.0;
        for (int i = 0; i < n; ++i) {
            const AR::Math::Vec3F c = kf[i]->getPose().inverse().translation();
            const AR::Math::Vec3F t = truth[i].inverse().translation();
            for (int j = 0; j < 3; ++j) sum += double(c.getItem(j) - t.getItem(j)) * double(c.getItem(j) - t.getItem(j));
        }
        return std::sqrt(sum / n);
    };
    const double before = centreError();

    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_ERROR);
    PoseGraph graph;
    graph.buildGraph(scene.map, 1);
    ASSERT_TRUE(graph.addEdge(kf[n - 1], kf[0]));
    graph.transformCostPool[graph.transformCostPool.size() - 1].transform = ring.loop;
    SLAM::KeyframeIdVector constant;
    constant.push_back(kf[0]->getId());
    ASSERT_TRUE(graph.prepare(scene.map, constant));
    graph.solver.verbose = false;
    graph.solve();
    graph.applyPoseUpdates(scene.map, false);

    const double after = centreError();
    EXPECT_LT(after, 0.5 * before) << before << " -> " << after;
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(truth[0].translation().getItem(r), kf[0]->getPose().translation().getItem(r));
        for (int c = 0; c < 3; ++c) EXPECT_EQ(truth[0].rotation().getItem(r, c), kf[0]->getPose().rotation().getItem(r, c));
    }
    EXPECT_EQ(0, quiet.allAsserts());
}

// A ring whose first 18 keyframes are right (a loop closed before) and whose
// last 6 drift, step by step; one loop edge from the last to the first
// measures the truth. Weighted alike, the solve spreads the gap over the whole
// ring and moves the right keyframes; with the edges among the right ones
// weighing 30 times, the correction goes into the drifted part.
TEST(PoseGraphTest, HeavierEdgesPutTheCorrectionWhereTheDriftGrew) {
    const int n = 24, right = 18;
    DriftedRing ring(n, SLAM::Pose());
    const SLAM::Pose step(AR::Math::SO3<float>::exp(vec(0.001f, -0.004f, 0.002f)), vec(0.01f, 0.006f, -0.008f));
    std::vector<SLAM::Pose> start = ring.truth;
    for (int i = right; i < n; ++i) start[i] = step * ring.truth[i] * ring.truth[i - 1].inverse() * start[i - 1];
    auto centreError = [&](int i) {
        return double(AR::Math::length(ring.kf[i]->getPose().inverse().translation() -
                                       ring.truth[i].inverse().translation()));
    };
    struct Outcome {
        double worstRight;  // metres, the right keyframes against the truth
        double last;        // metres, the last keyframe against the truth
    };
    auto solveWith = [&](float weight) {
        for (int i = 0; i < n; ++i) ring.kf[i]->setPose(start[i]);
        VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_ERROR);
        PoseGraph graph;
        graph.buildGraph(ring.scene.map, 0);
        for (size_t e = 0; e < graph.poseGraph.size(); ++e)
            if (graph.poseGraph[e].from < right && graph.poseGraph[e].to < right) graph.transformCostPool[e].weight = weight;
        EXPECT_TRUE(graph.addEdge(ring.kf[n - 1], ring.kf[0]));
        graph.transformCostPool[graph.transformCostPool.size() - 1].transform = ring.loop;
        SLAM::KeyframeIdVector constant;
        constant.push_back(ring.kf[0]->getId());
        EXPECT_TRUE(graph.prepare(ring.scene.map, constant));
        graph.solver.verbose = false;
        graph.solver.maxIterations = 50;
        graph.solve();
        graph.applyPoseUpdates(ring.scene.map, false);
        EXPECT_EQ(0, quiet.allAsserts());
        Outcome out = {0.0, centreError(n - 1)};
        for (int i = 0; i < right; ++i) out.worstRight = std::max(out.worstRight, centreError(i));
        return out;
    };
    for (int i = 0; i < n; ++i) ring.kf[i]->setPose(start[i]);
    const double lastBefore = centreError(n - 1);
    const Outcome alike = solveWith(1.0f);
    const Outcome weighted = solveWith(30.0f);
    // The last keyframe 106 mm off before; alike, the right ones end up to 86 mm
    // off and the last 3.5 mm; weighted, 2.2 mm and 6.2 mm.
    EXPECT_GT(lastBefore, 0.1);
    EXPECT_GT(alike.worstRight, 0.05);
    EXPECT_LT(weighted.worstRight, 3e-3);
    EXPECT_LT(weighted.last, 0.1 * lastBefore);
}

}  // namespace
