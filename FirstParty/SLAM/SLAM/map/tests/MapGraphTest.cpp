/*
 * Tests the graph that links keyframes by the map points they share or, in ICP mode, by their
 * overlap scores. The fixture builds small maps with known shared points and turns query results
 * into plain pairs for comparison. Queries by keyframe go through a cached edge list, so the order
 * of queries, new observations and revision steps decides which weights come back. The loop
 * closer's graph is instead filled in one go and then split into connected components.
 */
#include "SLAM/map/MapGraph.h"

#include "SourceMapTestSupport.h"

#include "VkTest/LogCapture.h"

#include "SLAM/map/SourceMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

using AR::Math::Vec3F;
using SLAM::MapGraph;
using SLAM::SourceKeyframe;
using SLAM::SourceMapPoint;

namespace {

// Neighbour id and weight, in the order the graph returns them; comparing these lists therefore
// checks the sorting too.
typedef std::vector<std::pair<uint16_t, int> > Pairs;

class MapGraphTest : public ::testing::Test, protected SlamMapTest::SourceMapFixture {
protected:
    // Keyframe 1 sees 50 points, 20 of them with keyframe 2; keyframe 3 sees 5 others.
    void buildThreeKeyframes() {
        k1 = addKeyframeAt(1, Vec3F(0, 0, 0));
        k2 = addKeyframeAt(2, Vec3F(1, 0, 0));
        k3 = addKeyframeAt(3, Vec3F(2, 0, 0));
        for (int i = 0; i < 50; ++i) {
            SourceMapPoint* p = addPoint(Vec3F(0.1f * float(i), 0, 6));
            observe(p, k1);
            if (i < 20) observe(p, k2);
        }
        for (int i = 0; i < 5; ++i) observe(addPoint(Vec3F(0.1f * float(i), 1, 6)), k3);
    }

    Pairs neighbours(uint16_t keyframe) {
        Pairs out;
        const MapGraph::EdgeView* run = map->getMapGraph().getNeighbors(keyframe);
        // An unknown keyframe gives a null run, which becomes an empty list here. Tests that care
        // about the null call getNeighbors() themselves.
        if (!run) return out;
        // Copied out at once, because a query for another keyframe refills the edge list that the
        // run views.
        for (uint32_t i = 0; i < run->size(); ++i) out.push_back(std::make_pair((*run)[i].to, int((*run)[i].weight)));
        return out;
    }

    Pairs connectivity(uint16_t keyframe, int maxCount, int minWeight, float ratio) {
        MapGraph::ConnectivityMap out;
        map->getMapGraph().getConnectivityMap(keyframe, maxCount, minWeight, ratio, out);
        return Pairs(out.begin(), out.end());
    }

    SourceKeyframe* k1 = nullptr;
    SourceKeyframe* k2 = nullptr;
    SourceKeyframe* k3 = nullptr;
};

}  // namespace

TEST_F(MapGraphTest, NeighboursByWeightWithTheKeyframeItselfFirst) {
    buildThreeKeyframes();
    // An edge weighs as much as the points both keyframes see, and the edge to itself as much as
    // the points it sees: 50, 20 and 0. Keyframes that share nothing are still listed.
    EXPECT_EQ(neighbours(1), (Pairs{{1, 50}, {2, 20}, {3, 0}}));
    EXPECT_EQ(neighbours(3), (Pairs{{3, 5}, {1, 0}, {2, 0}}));
    EXPECT_EQ(map->getMapGraph().getNeighbors(9), nullptr);
    // The query for 9, which is not in the map, has also emptied the edge list.
    EXPECT_EQ(map->getMapGraph().getEdges().size(), 0u);
}

TEST_F(MapGraphTest, ConnectivityFilters) {
    buildThreeKeyframes();
    struct Case {
        int maxCount, minWeight;
        float ratio;
        Pairs expected;
    };
    // A maxCount of -1 means no limit on the count, but with the other two filters at 0 as well
    // the result is empty. The ratio is taken of the keyframe's own 50: 0.5 asks for 25 and drops
    // the 20, while 0.4 asks for 20 and keeps it, so the bound is inclusive.
    const Case cases[] = {
        {-1, 0, 0.0f, {}},
        {2, 0, 0.0f, {{1, 50}, {2, 20}}},
        {-1, 1, 0.0f, {{1, 50}, {2, 20}}},
        {-1, 0, 0.5f, {{1, 50}}},
        {0, 0, 0.0f, {}},
        {-1, 0, 0.4f, {{1, 50}, {2, 20}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(connectivity(1, c.maxCount, c.minWeight, c.ratio), c.expected)
            << c.maxCount << " " << c.minWeight << " " << c.ratio;
    }
    EXPECT_TRUE(connectivity(9, 5, 0, 0.0f).empty());
}

TEST_F(MapGraphTest, EqualWeightsPutTheSmallerNeighbourFirst) {
    // Added as 7, 4, 5 so that insertion order cannot pass for id order. With all weights equal to
    // 3, even the queried keyframe 7 goes by its id and comes last.
    SourceKeyframe* a = addKeyframeAt(7, Vec3F(0, 0, 0));
    SourceKeyframe* b = addKeyframeAt(4, Vec3F(1, 0, 0));
    SourceKeyframe* c = addKeyframeAt(5, Vec3F(2, 0, 0));
    for (int i = 0; i < 3; ++i) {
        SourceMapPoint* p = addPoint(Vec3F(float(i), 0, 6));
        observe(p, a);
        observe(p, b);
        observe(p, c);
    }
    EXPECT_EQ(neighbours(7), (Pairs{{4, 3}, {5, 3}, {7, 3}}));
}

TEST_F(MapGraphTest, TheCacheFollowsTheQueriedKeyframeAndTheMapRevision) {
    buildThreeKeyframes();
    EXPECT_EQ(neighbours(1)[1], std::make_pair(uint16_t(2), 20));
    // All 20 points of keyframe 2 are shared with keyframe 1, so the two weights tie and the
    // smaller id goes first.
    EXPECT_EQ(neighbours(2), (Pairs{{1, 20}, {2, 20}, {3, 0}}));
    EXPECT_EQ(map->getMapGraph().getEdges()[0].from, 2);
    // A new shared point: unseen until the keyframe is recomputed.
    SourceMapPoint* shared = addPoint(Vec3F(0, 2, 6));
    observe(shared, k1);
    observe(shared, k2);
    // Same keyframe and same revision, so the cached edges answer and still say 20. Asking for
    // keyframe 1 next forces a recomputation, which finds 21.
    EXPECT_EQ(neighbours(2), (Pairs{{1, 20}, {2, 20}, {3, 0}}));
    EXPECT_EQ(neighbours(1)[1], std::make_pair(uint16_t(2), 21));
    SourceMapPoint* another = addPoint(Vec3F(1, 2, 6));
    observe(another, k1);
    observe(another, k2);
    EXPECT_EQ(neighbours(1)[1], std::make_pair(uint16_t(2), 21));
    // Observations alone do not refresh the cache. Without this step the query for keyframe 1
    // would go on answering 21, although 22 points are shared by now.
    map->incMapRev("x", false);
    EXPECT_EQ(neighbours(1)[1], std::make_pair(uint16_t(2), 22));
}

TEST_F(MapGraphTest, ComponentsOfAMapBuiltInTwoIslands) {
    EXPECT_EQ(map->getLoopCloserMapGraph().findConnectedComponents(), 0u);
    std::vector<SourceKeyframe*> keyframes;
    for (uint16_t uid = 0; uid < 6; ++uid) keyframes.push_back(addKeyframeAt(uid, Vec3F(float(uid), 0, 0)));
    // Island {0, 1, 2} chained by shared points, island {3, 4, 5} likewise.
    for (int island = 0; island < 2; ++island) {
        for (int link = 0; link < 2; ++link) {
            SourceMapPoint* p = addPoint(Vec3F(float(island * 3 + link), 1, 6));
            // Each point links two consecutive keyframes only: 0 and 2 share nothing and belong
            // together just through 1.
            observe(p, keyframes[island * 3 + link]);
            observe(p, keyframes[island * 3 + link + 1]);
        }
    }
    MapGraph& graph = map->getLoopCloserMapGraph();
    graph.populateMapGraph();
    // All 6 * 6 ordered pairs are stored, including those of weight 0. The search for components
    // must ignore the latter, or the two islands would merge into one.
    EXPECT_EQ(graph.getEdges().size(), 36u);
    EXPECT_EQ(graph.findConnectedComponents(), 2u);
    std::vector<std::vector<uint16_t> > groups;
    for (uint32_t c = 0; c < 2; ++c) {
        MapGraph::KeyframeUniqueIdVector frames;
        graph.getFramesInComponent(c, frames);
        std::vector<uint16_t> sorted(frames.begin(), frames.end());
        // Sorted, as are the groups below, so that the test does not depend on the order of frames
        // or components.
        std::sort(sorted.begin(), sorted.end());
        groups.push_back(sorted);
    }
    std::sort(groups.begin(), groups.end());
    EXPECT_EQ(groups, (std::vector<std::vector<uint16_t> >{{0, 1, 2}, {3, 4, 5}}));
    MapGraph::KeyframeUniqueIdVector none;
    // Component indices run from 0 to 1 here; index 2 adds no frames.
    graph.getFramesInComponent(2, none);
    EXPECT_EQ(none.size(), 0u);
    graph.clear();
    EXPECT_EQ(graph.findConnectedComponents(), 0u);
}

TEST_F(MapGraphTest, IcpModeConnectsOverlappingDepthKeyframesOnly) {
    config.Tracker.MapTracker.ICPKeyframeTracker.enabled = true;
    config.Tracker.MapTracker.ICPKeyframeTracker.standaloneEnabled = true;
    // Asserted because the expectations below hold for overlap weights only, not for shared
    // points.
    ASSERT_TRUE(map->getMapGraph().isICPMode());
    SLAM::ICPFeatures::Ptr features(new SLAM::ICPFeatures());
    for (int i = 0; i < 100; ++i) {
        features->pointsNormals.push_back(AR::Math::Vector<float, 6>(0.01f * float(i), 0, 2, 0, 0, -1));
    }
    addKeyframeAt(1, Vec3F(0, 0, 0))->setICPFeatures(features);
    addKeyframeAt(2, Vec3F(0.05f, 0, 0))->setICPFeatures(features);
    addKeyframeAt(3, Vec3F(0, 0, 0));  // no depth: no overlap, no edge to itself
    map->incMapRev("x", false);
    map->incMapRev("x", false);
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_ERROR);
    // Weights are now overlap scores. Both keyframes hold the same 100 points and stand 0.05
    // apart, so each pair scores 100 and the ids settle the order.
    EXPECT_EQ(neighbours(1), (Pairs{{1, 100}, {2, 100}}));
    EXPECT_EQ(map->getMapGraph().getNeighbors(3), nullptr);
    // The edges are (1,1), (1,2), (2,1) and (2,2). In this mode the list covers all overlapping
    // keyframes at once, and the query for keyframe 3 has not emptied it.
    EXPECT_EQ(map->getMapGraph().getEdges().size(), 4u);
}
