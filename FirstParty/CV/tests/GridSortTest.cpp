/*
 * Checks a grid that sorts the item indices of each cell by score and then deals them out one cell
 * after another. The tests fill cells through add, then call sortCellsByScores and reorder in that
 * order, because reorder relies on the ascending order the sort leaves. The resulting sequence is
 * read from indices.
 */
#include "AR/CV/GridSort.h"

#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

typedef AR::CV::GridSort<8, 6, 100> Sort;

void resetGrid(Sort& s) {
    for (int c = 0; c < 8; ++c)
        for (int r = 0; r < 6; ++r) s.counts[c][r] = 0;
}

// The cell's count doubles as the write position, so it must be zero before a test's first add.
void add(Sort& s, int col, int row, uint16_t index) { s.items[col][row][s.counts[col][row]++] = index; }

std::vector<int> order(const Sort& s) { return std::vector<int>(s.indices.begin(), s.indices.end()); }

}  // namespace

TEST(GridSort, SortsEachCellAscendingAndLeavesSingleItems) {
    Sort s;
    resetGrid(s);
    const int scores[] = {5, 9, 1, 7, 3};
    add(s, 2, 1, 0);
    add(s, 2, 1, 1);
    add(s, 2, 1, 2);
    add(s, 2, 1, 3);
    add(s, 4, 4, 4);
    s.sortCellsByScores(scores);
    // Scores 5, 9, 1, 7 give the order 2, 0, 3, 1: the best item ends up last.
    EXPECT_EQ(2, s.items[2][1][0]);
    EXPECT_EQ(0, s.items[2][1][1]);
    EXPECT_EQ(3, s.items[2][1][2]);
    EXPECT_EQ(1, s.items[2][1][3]);
    EXPECT_EQ(4, s.items[4][4][0]);
}

TEST(GridSort, ReorderServesCellsInTurnAndRefillsEmptiedSlots) {
    // Cells K, L, M, N in grid order with 3, 1, 1 and 3 items (scores: higher = better).
    Sort s;
    resetGrid(s);
    enum { K1, K2, K3, L1, M1, N1, N2, N3 };
    int scores[8];
    scores[K1] = 30, scores[K2] = 20, scores[K3] = 10, scores[L1] = 5, scores[M1] = 5;
    scores[N1] = 30, scores[N2] = 20, scores[N3] = 10;
    add(s, 0, 0, K3), add(s, 0, 0, K1), add(s, 0, 0, K2);
    add(s, 1, 0, L1);
    add(s, 2, 0, M1);
    add(s, 0, 1, N2), add(s, 0, 1, N3), add(s, 0, 1, N1);
    s.sortCellsByScores(scores);
    s.reorder(8);
    // Once L1 is out, L is empty; the last cell N takes its slot and is served at once, so N1
    // precedes M1. K and N then alternate until both are used up.
    const std::vector<int> expected = {K1, L1, N1, M1, K2, N2, K3, N3};
    EXPECT_EQ(expected, order(s));
}

TEST(GridSort, OneCellHandsOutBestFirst) {
    Sort s;
    resetGrid(s);
    const int scores[] = {4, 8, 6};
    for (uint16_t i = 0; i < 3; ++i) add(s, 7, 5, i);
    s.sortCellsByScores(scores);
    s.reorder(3);
    EXPECT_EQ((std::vector<int>{1, 2, 0}), order(s));
}

TEST(GridSort, MissingItemsAndEmptyGrid) {
    Sort s;
    resetGrid(s);
    const int scores[] = {1, 2, 3};
    for (uint16_t i = 0; i < 3; ++i) add(s, i, 0, i);
    s.sortCellsByScores(scores);
    {
        VkTest::LogCapture log;
        s.reorder(5);
        EXPECT_EQ(3u, s.indices.size());
        EXPECT_EQ(0, log.allAsserts());
    }
    resetGrid(s);
    VkTest::LogCapture log;
    s.reorder(5);
    EXPECT_TRUE(s.indices.empty());
    // Three items for a request of five passed without a report; no items at all for a non-zero
    // request is reported.
    EXPECT_EQ(1, log.asserts("indices.size()==numPts"));
    log.clear();
    s.reorder(0);
    EXPECT_EQ(0, log.allAsserts());
}
