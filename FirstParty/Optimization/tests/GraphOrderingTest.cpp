// Degree order and the greedy maximal independent set of the interaction graph.
#include "AR/Common/Graph.h"

#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using AR::Common::Graph;
using AR::Common::Undirected;

namespace {

// Checks the degree order and the greedy independent set of an undirected graph on small graphs
// with known answers. A graph is built from an edge list, ordered or labelled, and the labels are
// compared with exact values where the degrees settle the result, or else only with the properties
// of a maximal set. Label 0 marks a member and label 1 an excluded node. The tests of bad input
// start a log capture before the failing call and then match the start of each captured text.
Graph<Undirected> makeGraph(unsigned n, const std::vector<std::pair<unsigned, unsigned>>& edges) {
    Graph<Undirected> g;
    g.addNodes(n);
    for (const auto& e : edges) {
        // Each edge is stored at both ends, so countOut gives the full degree. An edge must
        // therefore be listed once: {0, 1} together with {1, 0} would count twice at both nodes.
        g.edgesOut(e.first).push_back(e.second);
        g.edgesOut(e.second).push_back(e.first);
    }
    return g;
}

std::vector<uint32_t> labelsOf(const Graph<Undirected>& g) {
    const AR::Common::Vector<uint32_t> labels = AR::Common::maximumIndependentSet(g);
    return std::vector<uint32_t>(labels.begin(), labels.end());
}

// No two members adjacent, every non-member next to a member.
void expectMaximalIndependentSet(const Graph<Undirected>& g, const std::vector<uint32_t>& labels) {
    // A failed ASSERT leaves only this helper, not the calling test. The size check comes first
    // because the labels are indexed by node below.
    ASSERT_EQ(labels.size(), g.nodes());
    for (unsigned u = 0; u < g.nodes(); ++u) {
        ASSERT_TRUE(labels[u] == 0 || labels[u] == 1);
        bool memberNeighbour = false;
        for (unsigned w : g.edgesOut(u)) {
            if (labels[w] == 0) memberNeighbour = true;
            if (labels[u] == 0) {
                EXPECT_NE(labels[w], 0u);
            }
        }
        if (labels[u] == 1) {
            EXPECT_TRUE(memberNeighbour);
        }
    }
}

}  // namespace

TEST(GraphOrderingTest, DegreeOrderIsAscending) {
    const Graph<Undirected> g = makeGraph(5, {{0, 1}, {0, 2}, {0, 3}, {1, 2}});
    const AR::Common::Vector<uint32_t> order = AR::Common::degreeOrder(g);
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(order[0], 4u);  // degree 0
    EXPECT_EQ(order[1], 3u);  // degree 1
    EXPECT_EQ(order[4], 0u);  // degree 3
    // Nodes 1 and 2 both have degree 2, so their places are left open and only the ascending
    // degrees are checked.
    for (unsigned i = 1; i < 5; ++i) EXPECT_LE(g.countOut(order[i - 1]), g.countOut(order[i]));
}

TEST(GraphOrderingTest, IndependentSetsOfSmallGraphs) {
    struct Case {
        unsigned n;
        std::vector<std::pair<unsigned, unsigned>> edges;
        std::vector<uint32_t> expected;  // empty: only the set properties are checked
    };
    // The path shows that degree decides, not index: ends 0 and 3 join first and shut out 1 and 2.
    // Going by index would pick 0 and 2, giving {0, 1, 0, 1}. In the last graph, two joined
    // triangles, equal degrees allow several valid sets.
    const Case cases[] = {
        {4, {}, {0, 0, 0, 0}},
        {4, {{0, 1}, {1, 2}, {2, 3}}, {0, 1, 1, 0}},
        {5, {{0, 1}, {0, 2}, {0, 3}, {0, 4}}, {1, 0, 0, 0, 0}},
        {6, {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 4}, {4, 5}, {5, 3}}, {}},
    };
    for (const Case& c : cases) {
        const Graph<Undirected> g = makeGraph(c.n, c.edges);
        const std::vector<uint32_t> labels = labelsOf(g);
        if (!c.expected.empty()) {
            EXPECT_EQ(labels, c.expected);
        }
        expectMaximalIndependentSet(g, labels);
    }
    // A complete graph: exactly one member.
    std::vector<std::pair<unsigned, unsigned>> complete;
    for (unsigned a = 0; a < 5; ++a) {
        for (unsigned b = a + 1; b < 5; ++b) complete.push_back({a, b});
    }
    const std::vector<uint32_t> labels = labelsOf(makeGraph(5, complete));
    unsigned members = 0;
    for (uint32_t l : labels) members += l == 0 ? 1 : 0;
    EXPECT_EQ(members, 1u);
}

TEST(GraphOrderingTest, NodesOutsideTheGraphAreReported) {
    const Graph<Undirected> g = makeGraph(2, {{0, 1}});
    VkTest::KalLogCapture capture;
    // Node 2 is one past the end of a two-node graph.
    EXPECT_EQ(g.countOut(2), 0u);
    EXPECT_TRUE(g.edgesOut(7).empty());
    const std::vector<std::string> texts = capture.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].find("AR ERROR: AR_ASSERT contains(id) "), 0u);
    EXPECT_EQ(texts[1].find("AR ERROR: AR_ASSERT contains(id) "), 0u);
}

TEST(GraphOrderingTest, PathEndsAndStarLeavesComeFirst) {
    struct Case {
        unsigned n;
        std::vector<std::pair<unsigned, unsigned>> edges;
        std::vector<uint32_t> first;  // the nodes of lowest degree, in any order
        std::vector<uint32_t> expectedLabels;
    };
    const Case cases[] = {
        {4, {{0, 1}, {1, 2}, {2, 3}}, {0, 3}, {0, 1, 1, 0}},
        {4, {{3, 0}, {3, 1}, {3, 2}}, {0, 1, 2}, {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        const Graph<Undirected> g = makeGraph(c.n, c.edges);
        const AR::Common::Vector<uint32_t> order = AR::Common::degreeOrder(g);
        ASSERT_EQ(order.size(), c.n);
        std::vector<uint32_t> head(order.begin(), order.begin() + c.first.size());
        // Nodes of equal degree may come in any order, so the head is sorted before the
        // comparison.
        std::sort(head.begin(), head.end());
        EXPECT_EQ(head, c.first);
        EXPECT_EQ(labelsOf(g), c.expectedLabels);
    }
}

TEST(GraphOrderingTest, NeighbourAlreadyInTheSetIsReported) {
    // A loop on node 0 makes it its own neighbour once it joins the set.
    Graph<Undirected> g;
    g.addNodes(1);
    // Added by hand because makeGraph would store the loop twice.
    g.edgesOut(0).push_back(0);
    VkTest::KalLogCapture capture;
    const std::vector<uint32_t> labels = labelsOf(g);
    const std::vector<std::string> texts = capture.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].find("AR ERROR: AR_ASSERT labels[edges[n]] != 0 "), 0u);
    ASSERT_EQ(labels.size(), 1u);
    // The node ends up excluded, although it had joined the set.
    EXPECT_EQ(labels[0], 1u);
}
