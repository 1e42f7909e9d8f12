// Spreads scored items over a coarse image grid and hands them out cell by cell in
// turn, best first, so that any prefix of the order still covers the image evenly.
// The owner fills items, counts, imageSize and the scales directly.
#ifndef AR_CV_GRIDSORT_H
#define AR_CV_GRIDSORT_H

#include "AR/Common/LogError.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace AR {
namespace CV {

template <int GRID_WIDTH_, int GRID_HEIGHT_, int MAX_ITEMS_PER_CELL_>
class GridSort {
public:
    struct SortItem {
        uint16_t index;
        int32_t score;
        bool operator()(const SortItem& a, const SortItem& b) const { return a.score < b.score; }
    };
    struct Cell {
        uint16_t* items;
        uint32_t size;
    };

    // Orders each cell's items from the lowest to the highest score.
    void sortCellsByScores(const int* scores);
    // Fills indices with the hand-out order; numPts is the number of items added.
    void reorder(size_t numPts);

    uint16_t items[GRID_WIDTH_][GRID_HEIGHT_][MAX_ITEMS_PER_CELL_];
    int32_t counts[GRID_WIDTH_][GRID_HEIGHT_];
    Math::Vec2I imageSize;
    float scaleX;
    float scaleY;
    Common::Vector<uint16_t> indices;
    Common::Vector<SortItem> sortItems;
    Common::Vector<Cell> cellList;
};

template <int GW, int GH, int MI>
void GridSort<GW, GH, MI>::sortCellsByScores(const int* scores) {
    for (int row = 0; row < GH; ++row) {
        for (int col = 0; col < GW; ++col) {
            const int n = counts[col][row];
            if (n < 2) continue;
            sortItems.resize(uint32_t(n));
            for (int k = 0; k < n; ++k) {
                sortItems[k].index = items[col][row][k];
                sortItems[k].score = scores[items[col][row][k]];
            }
            std::sort(sortItems.begin(), sortItems.end(), SortItem());
            for (int k = 0; k < n; ++k) items[col][row][k] = sortItems[k].index;
        }
    }
}

template <int GW, int GH, int MI>
void GridSort<GW, GH, MI>::reorder(size_t numPts) {
    indices.clear();
    indices.reserve(uint32_t(numPts));
    cellList.clear();
    for (int row = 0; row < GH; ++row)
        for (int col = 0; col < GW; ++col)
            if (counts[col][row] != 0) cellList.push_back(Cell{items[col][row], uint32_t(counts[col][row])});
    if (cellList.empty()) {
        if (numPts != 0) AR_ASSERT(indices.size()==numPts);
        return;
    }
    while (!cellList.empty()) {
        uint32_t i = 0;
        while (i < cellList.size()) {
            Cell& cell = cellList[i];
            indices.push_back(cell.items[cell.size - 1]);
            --cell.size;
            if (cell.size != 0) {
                ++i;
                continue;
            }
            if (cellList.size() == 1) return;
            // The last cell takes the emptied one's place and is served in this pass.
            cellList[i] = cellList.back();
            cellList.pop_back();
        }
    }
}

}  // namespace CV
}  // namespace AR

#endif
