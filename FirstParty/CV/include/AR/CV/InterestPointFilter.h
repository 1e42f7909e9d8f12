// Grid filter of interest points: spreads new corners over a GRID_WIDTH_ x
// GRID_HEIGHT_ grid, keeps the strongest of each cell first and keeps them away
// from tracked points through an occupancy mask at 1 / 2^MASK_SHIFT of the image
// size (0 free, 128 near an old point or a full cell, 192 near an untested old
// point, 255 near an accepted new point; any non-zero value blocks).
#ifndef AR_CV_INTERESTPOINTFILTER_H
#define AR_CV_INTERESTPOINTFILTER_H

#include "AR/CV/Image/Image.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace AR {
namespace CV {

// Takes in tracked and newly detected points of one image and leaves the new ones worth keeping in
// filteredNewCoords and filteredNewScores. setSize comes first, because it sizes the masks and
// sets the scales that turn a position into a cell; clear starts each further round of points. Old
// points are stored and marked in mask as they arrive, while new points are only collected and
// meet the mask when filter runs, so old points have to be in before it. filter marks what it
// accepts, so a second run without clear still sees the first run's stamps.
template <int GRID_WIDTH_, int GRID_HEIGHT_, int MAX_ITEMS_PER_CELL_, int MASK_SHIFT>
class InterestPointFilter {
public:
    static constexpr int NUM_CELLS = GRID_WIDTH_ * GRID_HEIGHT_;

    InterestPointFilter();
    ~InterestPointFilter() = default;
    InterestPointFilter(const InterestPointFilter&) = delete;
    InterestPointFilter& operator=(const InterestPointFilter&) = delete;

    void prealloc(unsigned n);
    void setSize(const Math::Vec2I& size);
    void clear();
    bool getMaskPos(const Math::Vec2F& p, Math::Vec2I& m) const;
    bool addOldPoint(const Math::Vec2F& p, unsigned maxPerCell);
    bool addNewPoint(const Math::Vec2F& p, unsigned score);
    void filter(size_t maxPerCell, int maxPoints);
    bool isMasked(const Math::Vec2F& p) const;
    void drawToMask(const Math::Vec2I& m, unsigned char value);

    // Occlusion handling of the SLAM keypoint detectors. maskBad marks regions
    // released for detection (map points judged occluded).
    // An old point that was found visible: no per-cell limit, always stamped
    // 192; false over a released region, outside the grid or in a full cell.
    bool addOldUntestedPoint(const Math::Vec2F& p);
    // Whether a map point at depth z is hidden, given the depth d drawn there and
    // the cell's threshold; counter limits the verifications per depth cell
    // (needsCheck comes back true at most twice per counter).
    bool isOccluded(const Math::Vec2F& p, float z, float d, float threshold, unsigned& counter, bool& needsCheck,
                    bool& occluded, bool& visible);
    // The stamp of drawToMask, into maskBad.
    void drawToMaskBad(const Math::Vec2I& m, unsigned char value);

    const Math::Vec2I& getImageSize() const { return imageSize; }
    // The caller keeps cx and cy inside the grid: with 6 rows, cell (0, 6) would have index 6,
    // which is the counter of cell (1, 0).
    uint32_t numNewPointsInCell(int cx, int cy) const { return newCounts[cellIndex(cx, cy)]; }
    uint32_t numOldPointsInCell(int cx, int cy) const { return oldCounts[cellIndex(cx, cy)]; }
    uint32_t numKeptInCell(int cx, int cy) const { return keptCounts[cellIndex(cx, cy)]; }
    const Common::Vector<Math::Vec2F>& getNewPoints() const { return newPtCoords; }
    const Common::Vector<uint32_t>& getNewScores() const { return newPtScores; }

private:
    // Column-major cell index of the counters.
    static int cellIndex(int cx, int cy) { return cx * GRID_HEIGHT_ + cy; }
    // False when the point has no cell of the grid.
    bool cellOf(const Math::Vec2F& p, int& cx, int& cy) const;
    void zeroImage(Image8& image);
    // Appends p to the old points of its cell; false when the cell is full.
    bool storeOldPoint(const Math::Vec2F& p, int cx, int cy);
    // The 5x5 stamp without its corners, or the clipped rectangle at the border;
    // the two texts are the buffer checks reported for this image.
    static void stamp(Image8& image, const Math::Vec2I& m, unsigned char value, const char* checkCorners,
                      const char* checkRows);

    // The tables hold indices into oldPtCoords, newPtCoords and the uncut filteredNewCoords;
    // entries beyond a cell's count are stale. An index stays below NUM_CELLS *
    // MAX_ITEMS_PER_CELL_, so that product must not exceed 65536 for uint16_t to hold it.
    uint16_t oldItems[GRID_WIDTH_][GRID_HEIGHT_][MAX_ITEMS_PER_CELL_];
    uint16_t newItems[GRID_WIDTH_][GRID_HEIGHT_][MAX_ITEMS_PER_CELL_];
    uint16_t keptItems[GRID_WIDTH_][GRID_HEIGHT_][MAX_ITEMS_PER_CELL_];
    uint32_t oldCounts[NUM_CELLS];
    uint32_t newCounts[NUM_CELLS];
    uint32_t keptCounts[NUM_CELLS];
    Math::Vec2I imageSize;
    // Cells per image pixel: 8 columns over 640 pixels give 0.0125, so x = 250 becomes 3.125 and
    // falls in column 3.
    float cellScale[2];
    int32_t cellSize[2];
    Common::Vector<Math::Vec2F> oldPtCoords;
    Common::Vector<Math::Vec2F> newPtCoords;
    Common::Vector<uint32_t> newPtScores;

public:
    Image8 mask;
    Image8 maskBad;
    // Read by clear, and through it by setSize, so a change here or in staticMask shows only after
    // one of those calls. Non-zero static pixels then block new corners and refuse old points
    // alike.
    bool hasStaticMask;
    Image8 staticMask;

private:
    std::pair<uint32_t, uint32_t> sortScratch[MAX_ITEMS_PER_CELL_];

public:
    // Entry i of one list belongs to entry i of the other. clear leaves both as they are; the next
    // filter replaces them.
    Common::Vector<Math::Vec2F> filteredNewCoords;
    Common::Vector<uint32_t> filteredNewScores;
};

// ---- implementation ----

template <int GW, int GH, int MI, int MS>
InterestPointFilter<GW, GH, MI, MS>::InterestPointFilter()
    : imageSize(0, 0), cellScale{0.0f, 0.0f}, cellSize{0, 0}, hasStaticMask(false) {
    // While both scales are still 0, finite positions all fall in cell (0, 0), so setSize has to
    // run before points are added.
    std::memset(oldItems, 0, sizeof(oldItems));
    std::memset(newItems, 0, sizeof(newItems));
    std::memset(keptItems, 0, sizeof(keptItems));
    std::memset(oldCounts, 0, sizeof(oldCounts));
    std::memset(newCounts, 0, sizeof(newCounts));
    std::memset(keptCounts, 0, sizeof(keptCounts));
    prealloc(2048);
}

template <int GW, int GH, int MI, int MS>
void InterestPointFilter<GW, GH, MI, MS>::prealloc(unsigned n) {
    oldPtCoords.reserve(n);
    newPtCoords.reserve(n);
    newPtScores.reserve(n);
}

template <int GW, int GH, int MI, int MS>
void InterestPointFilter<GW, GH, MI, MS>::zeroImage(Image8& image) {
    const int w = image.size().getItem(0);
    const int h = image.size().getItem(1);
    if (image.pixels() == nullptr) return;
    for (int y = 0; y < h; ++y) std::memset(image.pixels(0, y), 0, size_t(w));
}

// clear comes last because it fills the masks at their new size and drops the points, whose cells
// belonged to the previous scales. Mask sizes round down: 752 x 480 at a shift of 5 gives 23 x 15.
template <int GW, int GH, int MI, int MS>
void InterestPointFilter<GW, GH, MI, MS>::setSize(const Math::Vec2I& size) {
    imageSize = size;
    const int w = size.getItem(0);
    const int h = size.getItem(1);
    const PixelPos maskSize(w >> MS, h >> MS);
    mask.allocPixels(maskSize, Common::MEMORY_ALIGNMENT_16);
    maskBad.allocPixels(maskSize, Common::MEMORY_ALIGNMENT_16);
    zeroImage(mask);
    zeroImage(maskBad);
    cellScale[0] = float(GW) / float(w);
    cellScale[1] = float(GH) / float(h);
    cellSize[0] = w / GW;
    cellSize[1] = h / GH;
    clear();
}

template <int GW, int GH, int MI, int MS>
void InterestPointFilter<GW, GH, MI, MS>::clear() {
    oldPtCoords.clear();
    newPtCoords.clear();
    newPtScores.clear();
    std::memset(oldCounts, 0, sizeof(oldCounts));
    std::memset(newCounts, 0, sizeof(newCounts));
    // Both masks are filled from the same source and so stay equal in size. getMaskPos relies on
    // this: it checks against maskBad, and its result also indexes mask.
    if (hasStaticMask) {
        mask.copyPixels(staticMask.pixels(), staticMask.size(), staticMask.bufferSize(), Common::MEMORY_ALIGNMENT_16);
        maskBad.copyPixels(staticMask.pixels(), staticMask.size(), staticMask.bufferSize(),
                           Common::MEMORY_ALIGNMENT_16);
    } else {
        zeroImage(mask);
        zeroImage(maskBad);
    }
}

// The casts truncate towards zero: at a scale of 0.0125, x = -40 gives -0.5 and so column 0. Such
// a point passes here and is turned away by getMaskPos, which tests the pixel position itself.
template <int GW, int GH, int MI, int MS>
bool InterestPointFilter<GW, GH, MI, MS>::cellOf(const Math::Vec2F& p, int& cx, int& cy) const {
    cy = int(p.getItem(1) * cellScale[1]);
    cx = int(p.getItem(0) * cellScale[0]);
    return cx >= 0 && cx < GW && cy >= 0 && cy < GH;
}

template <int GW, int GH, int MI, int MS>
bool InterestPointFilter<GW, GH, MI, MS>::getMaskPos(const Math::Vec2F& p, Math::Vec2I& m) const {
    const int tx = int(p.getItem(0));
    const int ty = int(p.getItem(1));
    m.set(tx >> MS, ty >> MS);
    // The masks hold whole mask pixels: an image whose size is no multiple of
    // one (752 at a shift of 5) ends in a strip that the last one covers.
    const int mw = maskBad.size().getItem(0), mh = maskBad.size().getItem(1);
    // With 752 pixels at a shift of 5 the mask has columns 0 to 22; x = 740 shifts to 23 and is
    // moved back to 22. Only positions inside the image are moved, so those outside still fail
    // below.
    if (tx >= 0 && tx < imageSize.getItem(0) && m.getItem(0) == mw && mw > 0) m.set(mw - 1, m.getItem(1));
    if (ty >= 0 && ty < imageSize.getItem(1) && m.getItem(1) == mh && mh > 0) m.set(m.getItem(0), mh - 1);
    if (tx < 0 || ty < 0 || m.getItem(0) >= mw || m.getItem(1) >= mh) {
        AR_LOG_ERROR("MaskPos %d %d out of bounds. Pos %f %f MASK_SHIFT %d", m.getItem(0), m.getItem(1),
                     double(p.getItem(0)), double(p.getItem(1)), MS);
        return false;
    }
    return true;
}

// Stores the point, then marks the mask by how full the cell has become. With maxPerCell = 3 the
// first two points each draw a stamp, the third blocks the whole cell, and a fourth is stored
// without further marking while the table has room. False means that p was not stored.
template <int GW, int GH, int MI, int MS>
bool InterestPointFilter<GW, GH, MI, MS>::addOldPoint(const Math::Vec2F& p, unsigned maxPerCell) {
    const int cy = int(p.getItem(1) * cellScale[1]);
    if (cy > GH - 1) return false;
    const int cx = int(p.getItem(0) * cellScale[0]);
    if (cx > GW - 1) return false;
    if (cx < 0 || cy < 0) return false;
    Math::Vec2I m;
    if (!getMaskPos(p, m)) return false;
    // Tested before storing, so a point over a released region neither counts towards its cell nor
    // blocks new corners there.
    if (maskBad.at(m.getItem(0), m.getItem(1)) != 0) return false;
    if (!storeOldPoint(p, cx, cy)) return false;
    const unsigned n = oldCounts[cellIndex(cx, cy)];
    if (n < maxPerCell) {
        drawToMask(m, 128);
        return true;
    }
    if (n == maxPerCell) {
        // The cell's rectangle in mask pixels: for cells 80 pixels wide at a shift of 3, cx = 3
        // starts at 240 >> 3 = 30 and covers the 10 columns 30 to 39.
        const int rows = cellSize[1] >> MS;
        const int cols = cellSize[0] >> MS;
        if (rows == 0 || cols == 0) return true;
        const int row0 = (cellSize[1] * cy) >> MS;
        const int col0 = (cellSize[0] * cx) >> MS;
        for (int y = row0; y < row0 + rows && y < mask.size().getItem(1); ++y) {
            const int n = std::min(cols, mask.size().getItem(0) - col0);
            if (n > 0) std::memset(mask.pixels(col0, y), 128, size_t(n));
        }
    }
    return true;
}

// Consults neither mask; filter does that later. A full cell refuses further points whatever their
// score, so the order of arrival matters once a cell is offered more than MAX_ITEMS_PER_CELL_.
template <int GW, int GH, int MI, int MS>
bool InterestPointFilter<GW, GH, MI, MS>::addNewPoint(const Math::Vec2F& p, unsigned score) {
    int cx = 0;
    int cy = 0;
    if (!cellOf(p, cx, cy)) return false;
    const int c = cellIndex(cx, cy);
    if (newCounts[c] >= unsigned(MI)) return false;
    AR_ASSERT(newPtCoords.size()==newPtScores.size());
    newItems[cx][cy][newCounts[c]] = uint16_t(newPtCoords.size());
    newPtCoords.push_back(p);
    newPtScores.push_back(score);
    ++newCounts[c];
    return true;
}

template <int GW, int GH, int MI, int MS>
bool InterestPointFilter<GW, GH, MI, MS>::storeOldPoint(const Math::Vec2F& p, int cx, int cy) {
    const int c = cellIndex(cx, cy);
    if (oldCounts[c] > unsigned(MI - 1)) return false;
    oldItems[cx][cy][oldCounts[c]] = uint16_t(oldPtCoords.size());
    oldPtCoords.push_back(p);
    ++oldCounts[c];
    return true;
}

// m is in mask pixels. Away from the border, m = (10, 10) sets columns 9 to 11 in rows 8 and 12
// and columns 8 to 12 in rows 9 to 11. At m = (0, 10) the columns are clipped to 0 to 2, and the
// whole 3 x 5 rectangle is set, corners included.
template <int GW, int GH, int MI, int MS>
void InterestPointFilter<GW, GH, MI, MS>::stamp(Image8& image, const Math::Vec2I& m, unsigned char value,
                                                const char* checkCorners, const char* checkRows) {
    const int w = image.size().getItem(0);
    const int h = image.size().getItem(1);
    if (image.pixels() == nullptr) return;
    const int x0 = std::max(m.getItem(0) - 2, 0);
    const int x1 = m.getItem(0) + 2 < w ? m.getItem(0) + 2 : w - 1;
    const int y0 = std::max(m.getItem(1) - 2, 0);
    const int y1 = m.getItem(1) + 2 < h ? m.getItem(1) + 2 : h - 1;
    // Nothing is drawn when clipping leaves fewer than two columns or rows, as for m well outside
    // the image.
    if (x1 <= x0 || y1 <= y0) return;
    const int pitch = image.bufferSize().getItem(0);
    unsigned char* pix0 = image.pixels();
    const unsigned volume = image.numPixelsBuffer();
    if (x1 - x0 == 4 && y1 - y0 == 4) {
        for (int y = y0; y <= y1; ++y) {
            const bool edgeRow = y == y0 || y == y1;
            unsigned char* pix = pix0 + y * pitch + (edgeRow ? x0 + 1 : x0);
            const int n = edgeRow ? 3 : 5;
            if (!(unsigned(pix - pix0 + 3) < volume)) Common::logError(checkCorners, __FILE__, __PRETTY_FUNCTION__, __LINE__);
            if (unsigned(pix - pix0 + n) > volume) return;
            std::memset(pix, value, size_t(n));
        }
        return;
    }
    const int n = x1 - x0 + 1;
    for (int y = y0; y <= y1; ++y) {
        unsigned char* pix = pix0 + y * pitch + x0;
        if (!(unsigned(pix - pix0 + n - 1) < volume)) Common::logError(checkRows, __FILE__, __PRETTY_FUNCTION__, __LINE__);
        if (unsigned(pix - pix0 + n) > volume) return;
        std::memset(pix, value, size_t(n));
    }
}

template <int GW, int GH, int MI, int MS>
void InterestPointFilter<GW, GH, MI, MS>::drawToMask(const Math::Vec2I& m, unsigned char value) {
    stamp(mask, m, value, "pix-pix0+3<volume(mask.bufferSize())", "pix-pix0+w<volume(mask.bufferSize())");
}

template <int GW, int GH, int MI, int MS>
void InterestPointFilter<GW, GH, MI, MS>::drawToMaskBad(const Math::Vec2I& m, unsigned char value) {
    stamp(maskBad, m, value, "pix-pix0+3<volume(maskBad.bufferSize())", "pix-pix0+w<volume(maskBad.bufferSize())");
}

// The point counts in oldCounts like any other old point, so it uses up room that filter would
// otherwise give to new points of the cell.
template <int GW, int GH, int MI, int MS>
bool InterestPointFilter<GW, GH, MI, MS>::addOldUntestedPoint(const Math::Vec2F& p) {
    int cx = 0;
    int cy = 0;
    if (!cellOf(p, cx, cy)) return false;
    Math::Vec2I m;
    if (!getMaskPos(p, m)) return false;
    if (maskBad.at(m.getItem(0), m.getItem(1)) != 0) return false;
    if (!storeOldPoint(p, cx, cy)) return false;
    drawToMask(m, 192);
    return true;
}

// The two masks at p choose the rule and the depths decide within it. needsCheck is read as well
// as written: where just one mask is set and no depth test returns, the caller's value stands, so
// it must be set before the call. If p has no mask position, the result is true and counter and
// the flags are left untouched.
template <int GW, int GH, int MI, int MS>
bool InterestPointFilter<GW, GH, MI, MS>::isOccluded(const Math::Vec2F& p, float z, float d, float threshold,
                                                     unsigned& counter, bool& needsCheck, bool& occluded,
                                                     bool& visible) {
    Math::Vec2I m;
    if (!getMaskPos(p, m)) return true;
    const bool bad = maskBad.at(m.getItem(0), m.getItem(1)) != 0;
    const bool old = mask.at(m.getItem(0), m.getItem(1)) != 0;
    occluded = false;
    visible = false;
    if (!bad && !old) {
        needsCheck = true;
    } else if (bad && old) {
        if (z > d + threshold) {
            needsCheck = false;
            return true;
        }
        needsCheck = true;
    } else if (bad) {
        // The margin lies on the near side here: with d = 2.0 and threshold = 0.1, z = 1.95
        // exceeds 1.9 and is occluded, whereas with both masks set z would have to exceed 2.1.
        if (z > d - threshold) {
            needsCheck = false;
            occluded = true;
            return true;
        }
    } else {
        // With d = 2.0 and threshold = 0.1, z = 2.5 returns true and z = 2.05 returns false, both
        // with visible set; z = 1.5 falls through with visible still false.
        if (z > d + threshold) {
            needsCheck = false;
            visible = true;
            return true;
        }
        if (std::fabs(z - d) < threshold) {
            needsCheck = false;
            visible = true;
            return false;
        }
    }
    if (needsCheck) {
        // At most two verifications per depth cell and detection.
        if (counter > 1)
            needsCheck = false;
        else
            ++counter;
    }
    return false;
}

template <int GW, int GH, int MI, int MS>
bool InterestPointFilter<GW, GH, MI, MS>::isMasked(const Math::Vec2F& p) const {
    Math::Vec2I m;
    if (!getMaskPos(p, m)) return true;
    return mask.at(m.getItem(0), m.getItem(1)) != 0;
}

// Selects per cell first, then cuts the result to maxPoints if it is larger; maxPoints below 1
// means no cut. maxPerCell covers old and new points together: with 5 allowed and 3 old ones a
// cell adds at most 2, and 0 keeps nothing.
template <int GW, int GH, int MI, int MS>
void InterestPointFilter<GW, GH, MI, MS>::filter(size_t maxPerCell, int maxPoints) {
    filteredNewCoords.clear();
    filteredNewScores.clear();
    filteredNewCoords.reserve(uint32_t(GW * GH * maxPerCell));
    filteredNewScores.reserve(uint32_t(GW * GH * maxPerCell));
    std::memset(keptCounts, 0, sizeof(keptCounts));
    // Stamps reach into neighbouring cells, so near a shared border the cell visited first wins,
    // even over a stronger point in the later one.
    for (int cy = 0; cy < GH; ++cy) {
        for (int cx = 0; cx < GW; ++cx) {
            const int c = cellIndex(cx, cy);
            if (oldCounts[c] >= maxPerCell) continue;
            const uint32_t n = newCounts[c];
            if (!(n <= uint32_t(MI)))
                Common::logError("newCellSize<=MAX_ITEMS_PER_CELL", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            for (uint32_t k = 0; k < n; ++k) {
                const uint16_t idx = newItems[cx][cy][k];
                sortScratch[k] = std::make_pair(newPtScores[idx], uint32_t(idx));
            }
            // Sorts ascending by score, then index. The loop below walks back from the end, so the
            // highest score comes first and, among equals, the point added last.
            std::sort(sortScratch, sortScratch + n);
            uint32_t kept = 0;
            for (uint32_t k = n; k-- > 0;) {
                const uint32_t idx = sortScratch[k].second;
                const Math::Vec2F& p = newPtCoords[idx];
                Math::Vec2I m;
                if (!getMaskPos(p, m)) continue;
                if (mask.at(m.getItem(0), m.getItem(1)) != 0) continue;
                drawToMask(m, 255);
                // Filled strongest first, which the cut to maxPoints depends on.
                keptItems[cx][cy][kept] = uint16_t(filteredNewCoords.size());
                filteredNewCoords.push_back(p);
                filteredNewScores.push_back(newPtScores[idx]);
                ++kept;
                if (oldCounts[c] + kept >= maxPerCell) break;
            }
            keptCounts[c] = kept;
        }
    }
    if (maxPoints < 1 || filteredNewCoords.size() <= uint32_t(maxPoints)) return;
    Common::Vector<Math::Vec2F> newPts;
    Common::Vector<uint32_t> newScores;
    newPts.reserve(uint32_t(maxPoints));
    newScores.reserve(uint32_t(maxPoints));
    // Counting down in a copy leaves keptCounts as the selection set it, so numKeptInCell reports
    // the numbers from before the cut.
    uint32_t remaining[NUM_CELLS];
    std::memcpy(remaining, keptCounts, sizeof(remaining));
    // Round k takes the next strongest kept point of each cell that still has one. Cells with 3, 1
    // and 2 points and maxPoints = 4 give one each in round 0, then the first cell's second point
    // in round 1. A cell loses one from remaining per round, so k stays below its kept count. The
    // result is ordered by round, not by score.
    for (uint32_t k = 0; newPts.size() < uint32_t(maxPoints); ++k) {
        bool any = false;
        for (int cx = 0; cx < GW && newPts.size() < uint32_t(maxPoints); ++cx) {
            for (int cy = 0; cy < GH && newPts.size() < uint32_t(maxPoints); ++cy) {
                const int c = cellIndex(cx, cy);
                if (remaining[c] == 0) continue;
                --remaining[c];
                any = true;
                const uint32_t ptIndex = keptItems[cx][cy][k];
                AR_ASSERT(ptIndex < filteredNewCoords.size());
                newPts.push_back(filteredNewCoords[ptIndex]);
                newScores.push_back(filteredNewScores[ptIndex]);
            }
        }
        if (!any) break;
    }
    AR_ASSERT(newPts.size() == (size_t)maxPoints && newPts.size() <= filteredNewCoords.size());
    filteredNewCoords = newPts;
    filteredNewScores = newScores;
}

}  // namespace CV
}  // namespace AR

#endif
