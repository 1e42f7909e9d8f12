#include "AR/Common/KruskalsAlgorithm.h"

#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Edge {
    uint16_t from;
    uint16_t to;
    float cost;
};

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
    k.findMinimumSpanningTree(second, 3, 3);
    EXPECT_EQ((std::vector<size_t>{0, 1}), chosen(k, second));
}

TEST(KruskalsAlgorithmTest, EdgeOutsideTheGraphIsReportedAndSkipped) {
    VkTest::KalLogCapture capture;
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
