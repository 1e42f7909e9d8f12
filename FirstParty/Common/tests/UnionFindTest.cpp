/*
 * Checks a union by size over the indices 0 to n - 1, in which a root is its own parent and
 * carries the size of its set. uniteSets() accepts any members and works on their roots: the
 * larger set's root wins, and on a tie the first argument's root does. The links are read directly
 * through getSubsets() where their exact shape matters, because findRoot() may rewrite them.
 */
#include "AR/Common/UnionFind.h"

#include <gtest/gtest.h>

namespace {

using AR::Common::UnionFind;

TEST(UnionFindTest, ResetMakesSingletons) {
    UnionFind uf;
    uf.reset(5);
    ASSERT_EQ(5u, uf.getSubsets().size());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(i, uf.findRoot(i));
        EXPECT_EQ(i, uf.getSubsets()[i].parent);
        EXPECT_EQ(1, uf.getSubsets()[i].size);
    }
    // A second reset starts over.
    uf.uniteSets(0, 1);
    // The union of 0 and 1 must be gone: 1 is its own root again and 0 is back to size 1.
    uf.reset(3);
    ASSERT_EQ(3u, uf.getSubsets().size());
    EXPECT_EQ(0, uf.findRoot(0));
    EXPECT_EQ(1, uf.findRoot(1));
    EXPECT_EQ(1, uf.getSubsets()[0].size);
}

TEST(UnionFindTest, UnitingASetWithItselfChangesNothing) {
    UnionFind uf;
    uf.reset(3);
    uf.uniteSets(1, 2);
    // Both calls name members of one set. Without a check for equal roots the size would be added
    // to itself and pass 2.
    uf.uniteSets(2, 2);
    uf.uniteSets(2, 1);
    EXPECT_EQ(1, uf.findRoot(2));
    EXPECT_EQ(2, uf.getSubsets()[1].size);
    EXPECT_EQ(0, uf.findRoot(0));
    EXPECT_EQ(1, uf.getSubsets()[0].size);
}

TEST(UnionFindTest, TiesAttachTheSecondRootUnderTheFirst) {
    UnionFind uf;
    uf.reset(4);
    uf.uniteSets(2, 3);
    EXPECT_EQ(2, uf.getSubsets()[3].parent);
    EXPECT_EQ(2, uf.getSubsets()[2].size);
    // Naming 1 first makes it the root, which shows that argument order decides a tie, not the
    // lower index.
    uf.uniteSets(1, 0);
    EXPECT_EQ(1, uf.getSubsets()[0].parent);
    // Two sets of 2: b's root (2) goes under a's (1).
    uf.uniteSets(0, 3);
    EXPECT_EQ(1, uf.getSubsets()[2].parent);
    EXPECT_EQ(4, uf.getSubsets()[1].size);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(1, uf.findRoot(i));
}

TEST(UnionFindTest, LargerSetsRootTakesTheSmallerSet) {
    // {0,1,2} and {3,4,5,6,7}, built so that 0 and 3 are the roots.
    UnionFind uf;
    uf.reset(8);
    uf.uniteSets(0, 1);
    uf.uniteSets(0, 2);
    // The first pair is a tie that makes 3 the root; from then on its set is the larger one and
    // grows to 5.
    for (int i = 4; i < 8; ++i) uf.uniteSets(3, i);
    ASSERT_EQ(0, uf.findRoot(2));
    ASSERT_EQ(3, uf.findRoot(7));
    ASSERT_EQ(3, uf.getSubsets()[0].size);
    ASSERT_EQ(5, uf.getSubsets()[3].size);
    // The smaller set is named first: still the larger root wins.
    uf.uniteSets(1, 6);
    EXPECT_EQ(3, uf.getSubsets()[0].parent);
    // The winning root takes over the other size: 5 + 3 = 8.
    EXPECT_EQ(8, uf.getSubsets()[3].size);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(3, uf.findRoot(i));
}

TEST(UnionFindTest, FindRootHalvesThePath) {
    UnionFind uf;
    uf.reset(5);
    uf.uniteSets(0, 1);  // 1 -> 0
    uf.uniteSets(2, 3);  // 3 -> 2
    uf.uniteSets(0, 2);  // tie: 2 -> 0
    // Checked before any findRoot(3), as that call would shorten the path 3 -> 2 -> 0.
    ASSERT_EQ(2, uf.getSubsets()[3].parent);
    ASSERT_EQ(0, uf.getSubsets()[2].parent);
    // From 3: parent[3] = parent[parent[3]] = 0, then i = 0.
    EXPECT_EQ(0, uf.findRoot(3));
    EXPECT_EQ(0, uf.getSubsets()[3].parent);
    EXPECT_EQ(0, uf.getSubsets()[2].parent);
    // Shortening a path moves links within the set, so the root's size stays 4.
    EXPECT_EQ(4, uf.getSubsets()[0].size);
    EXPECT_EQ(4, uf.findRoot(4));
}

}  // namespace

namespace {

TEST(UnionFindTest, SingletonJoinsTheLargerSetOfItsPartner) {
    AR::Common::UnionFind uf;
    uf.reset(10);
    uf.uniteSets(4, 7);
    EXPECT_EQ(4, uf.getSubsets()[7].parent);
    EXPECT_EQ(2, uf.getSubsets()[4].size);
    // 9 is a singleton and 7's set has two elements: 9 goes under 4.
    uf.uniteSets(9, 7);
    EXPECT_EQ(4, uf.getSubsets()[9].parent);
    // Sizes are compared at the roots, 1 for 9 against 2 for 4, so 9 loses although it is named
    // first; 2 + 1 = 3.
    EXPECT_EQ(3, uf.getSubsets()[4].size);
    EXPECT_EQ(4, uf.findRoot(9));
}

}  // namespace
