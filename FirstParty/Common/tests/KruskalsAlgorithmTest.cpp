/*
 * Tests the spanning tree search on small graphs with known answers, on reuse of one object, on an
 * edge with a node out of range, and against a brute-force search on random graphs. The algorithm
 * takes edges in the order the caller passes them, so sorting is the caller's part: ascending cost
 * gives a minimum tree, descending weight a maximum one. Results are pointers into the caller's
 * edge array, which therefore has to stay alive and unmoved while they are read.
 */
#include "AR/Common/KruskalsAlgorithm.h"

#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

struct Edge {
    uint16_t from;
    uint16_t to;
    float cost;
};

// Turns the result pointers into indices by subtracting the array's start, so edges must be the
// very array that was passed to the search.
std::vector<size_t> chosen(const AR::Common::KruskalsAlgorithm<Edge>& k, const Edge* edges) {
    std::vector<size_t> out;
    for (const Edge* e : k.getResult()) out.push_back(static_cast<size_t>(e - edges));
    return out;
}

TEST(KruskalsAlgorithmTest, ChoosesEdgesThatJoinTrees) {
    struct Case {
        const char* name;
        std::vector<Edge> edges;
        size_t numNodes;
        std::vector<size_t> expected;
    };
    // In the first case 0-1 and 1-2 join nodes, 0-2 would close a cycle and is skipped, and 2-3
    // adds the tail, hence indices 0, 1 and 3. A loop such as 2-2 joins nothing, and a repeated
    // edge counts once in whichever direction it is given.
    const Case cases[] = {
        {"triangle plus tail", {{0, 1, 1}, {1, 2, 2}, {0, 2, 3}, {2, 3, 4}}, 4, {0, 1, 3}},
        // Square with both diagonals, cheapest first: 0-1, 2-3, 1-2 span it.
        {"square", {{0, 1, 1}, {2, 3, 1}, {0, 2, 2}, {1, 3, 2}, {0, 3, 3}, {1, 2, 3}}, 4, {0, 1, 2}},
        // Two components: one tree each.
        {"forest", {{0, 1, 1}, {3, 4, 1}, {1, 0, 2}, {4, 5, 2}, {5, 3, 3}}, 6, {0, 1, 3}},
        {"loops and repeats", {{2, 2, 1}, {0, 1, 1}, {1, 0, 1}}, 3, {1}},
        {"no edges", {}, 3, {}},
    };
    for (const Case& c : cases) {
        AR::Common::KruskalsAlgorithm<Edge> k;
        k.findMinimumSpanningTree(c.edges.data(), c.edges.size(), c.numNodes);
        EXPECT_EQ(c.expected, chosen(k, c.edges.data())) << c.name;
    }
}

TEST(KruskalsAlgorithmTest, RunsAgainFromScratch) {
    const Edge first[] = {{0, 1, 1}, {1, 2, 1}};
    const Edge second[] = {{1, 2, 1}, {0, 2, 1}, {0, 1, 1}};
    AR::Common::KruskalsAlgorithm<Edge> k;
    k.findMinimumSpanningTree(first, 2, 3);
    ASSERT_EQ(2u, k.getResult().size());
    // The first run left all three nodes in one tree. If that state survived, every edge here
    // would look like a cycle and the result would not be edges 0 and 1.
    k.findMinimumSpanningTree(second, 3, 3);
    EXPECT_EQ((std::vector<size_t>{0, 1}), chosen(k, second));
}

TEST(KruskalsAlgorithmTest, EdgeOutsideTheGraphIsReportedAndSkipped) {
    VkTest::KalLogCapture capture;
    // Node 7 does not exist in a graph of 3 nodes. The edge after it must still be chosen, so the
    // search goes on past the report.
    const Edge edges[] = {{0, 1, 1}, {1, 7, 1}, {1, 2, 1}};
    AR::Common::KruskalsAlgorithm<Edge> k;
    k.findMinimumSpanningTree(edges, 3, 3);
    EXPECT_EQ((std::vector<size_t>{0, 2}), chosen(k, edges));
    const auto texts = capture.texts();
    ASSERT_EQ(1u, texts.size());
    EXPECT_NE(std::string::npos,
              texts[0].find("AR_ASSERT from<static_cast<int>(numNodes) && to<static_cast<int>(numNodes) "))
        << texts[0];
}

}  // namespace

namespace {

// Has no cost member, which shows that the search needs only from and to.
struct WeightedEdge {
    uint16_t from;
    uint16_t to;
    int weight;
};

// Maximum spanning forest weight by brute force: the heaviest subset of edges
// without a cycle, over every subset.
int bruteForceMaximumForest(const std::vector<WeightedEdge>& edges, int numNodes, size_t& numTreeEdges) {
    // Starts below any possible weight, so the empty subset at mask 0 is accepted first and sets
    // numTreeEdges before it is ever compared.
    int best = -1;
    // Each bit selects one edge. The work doubles with every edge; the caller's limit of 11 means
    // at most 2048 subsets.
    for (uint32_t mask = 0; mask < (1u << edges.size()); ++mask) {
        std::vector<int> label(numNodes);
        for (int i = 0; i < numNodes; ++i) label[i] = i;
        bool acyclic = true;
        int weight = 0;
        size_t count = 0;
        for (size_t e = 0; e < edges.size() && acyclic; ++e) {
            if (!(mask & (1u << e))) continue;
            // Nodes with equal labels are already connected, so an edge between them, a loop
            // included, closes a cycle. Otherwise the second group takes over the first one's
            // label.
            const int a = label[edges[e].from], b = label[edges[e].to];
            if (a == b) {
                acyclic = false;
                break;
            }
            for (int& l : label)
                if (l == b) l = a;
            weight += edges[e].weight;
            ++count;
        }
        // On equal weight the subset with more edges wins, so the count does not depend on the
        // order of the masks.
        if (acyclic && (weight > best || (weight == best && count > numTreeEdges))) {
            best = weight;
            numTreeEdges = count;
        }
    }
    return best;
}

TEST(KruskalsAlgorithmTest, DescendingOrderGivesAMaximumSpanningForest) {
    // The fixed seed gives the same 40 graphs in each run, so a failing round can be repeated.
    // They have 2 to 7 nodes, 0 to 11 edges and weights from 1 to 20.
    std::mt19937 rng(11);
    for (int round = 0; round < 40; ++round) {
        const int numNodes = 2 + int(rng() % 6);
        const size_t numEdges = rng() % 12;
        std::vector<WeightedEdge> edges;
        for (size_t e = 0; e < numEdges; ++e)
            edges.push_back({uint16_t(rng() % numNodes), uint16_t(rng() % numNodes), 1 + int(rng() % 20)});
        std::vector<WeightedEdge> sorted = edges;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const WeightedEdge& a, const WeightedEdge& b) { return a.weight > b.weight; });
        AR::Common::KruskalsAlgorithm<WeightedEdge> k;
        k.findMinimumSpanningTree(sorted.data(), sorted.size(), size_t(numNodes));
        int weight = 0;
        for (const WeightedEdge* e : k.getResult()) weight += e->weight;
        size_t treeEdges = 0;
        // Equal weights can allow several best forests, so total weight and edge count are
        // compared, not the chosen edges.
        EXPECT_EQ(bruteForceMaximumForest(edges, numNodes, treeEdges), weight) << round;
        // A spanning forest: nodes minus components, which no heavier forest exceeds.
        EXPECT_EQ(treeEdges, k.getResult().size()) << round;
    }
}

}  // namespace
