/*
 * Finds new corners to top up a set of tracked points, spreading them over a coarse grid of image
 * cells. update() counts the tracked points per cell, picks the cells that are due, blocks the
 * surroundings of tracked points in a mask, and runs detectCell() on each picked cell. The
 * survivors are thinned against the same mask, merged across cells and written to keypointCoords
 * and keypointScores. The cells keep their frame counters between calls, and the mask is rebuilt
 * in each detecting call, so the order of these steps matters. The trackability methods rate a
 * corner by how much its patch resembles its own surroundings.
 */
#include "AR/CV/RobustFASTHarris.h"

#include "AR/CV/Image/Blur.h"
#include "AR/CV/Image/ImageIO.h"
#include "AR/CV/Image/ImageOps.h"
#include "AR/CV/Match/NCCPatch8x8.h"
#include "AR/CV/Match/SelfSimilarity.h"
#include "AR/CV/Raster/RasterCircle.h"
#include "AR/CV/Raster/RasterBox.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Path.h"

#include "visilib_imgfilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace AR {
namespace CV {

namespace {

// This is the visible width; code that steps through rows of a general image takes the pitch from
// bufferSize() instead.
int W(const Image8& image) { return image.size().getItem(0); }
int H(const Image8& image) { return image.size().getItem(1); }

// The 8 x 8 block whose pixel (4, 4) is (x, y); the caller checked the bounds.
void copyTemplate(const Image8& image, int x, int y, PatchMatch8x8::Patch& patch) {
    // The patch is packed at 8 bytes per row while the image may have padded rows, so each row is
    // copied on its own.
    const int pitch = image.bufferSize().getItem(0);
    const unsigned char* src = image.pixels() + (y - 4) * pitch + (x - 4);
    for (int r = 0; r < 8; ++r) std::memcpy(patch.pixels() + 8 * r, src + r * pitch, 8);
}

// A Keypoint object serves as the comparison. Callers rely on the highest score coming first, both
// when they cut the list and when they stop at the first score below a limit.
void sortByScore(FASTHarris::KeypointVector& keypoints) {
    std::sort(keypoints.begin(), keypoints.end(), FASTHarris::Keypoint());
}

}  // namespace

RobustFASTHarris::ImageCell::ImageCell()
    : needsUpdate(0), numDuplicates(0), x(0), y(0), numTracked(0), framesSinceUpdate(0) {
    coordSet.reserve(128);
}

// The zero mask size and the shift of -1 match no real setup, so the first update() that gets as
// far as the masks allocates them.
RobustFASTHarris::RobustFASTHarris(FASTHarris::CONFIG& nConfig)
    : FASTHarris(nConfig), maskImageSize(0, 0), maskShiftUsed(-1) {
    std::memset(gridSort.items, 0, sizeof(gridSort.items));
    std::memset(gridSort.counts, 0, sizeof(gridSort.counts));
    gridSort.imageSize.set(0, 0);
    gridSort.scaleX = 0.0f;
    gridSort.scaleY = 0.0f;
    gridSort.cellList.reserve(NUM_CELLS);
    reset();
}

RobustFASTHarris::~RobustFASTHarris() = default;

void RobustFASTHarris::reset() {
    cells.resize(NUM_CELLS);
    for (int i = 0; i < NUM_CELLS; ++i) {
        // Cells are stored row by row, the same order countFeatures() uses for its index: with 8
        // columns, cell 10 is column 2 of row 1.
        cells[uint32_t(i)].x = int16_t(i % NUM_CELLS_X);
        cells[uint32_t(i)].y = int16_t(i / NUM_CELLS_X);
    }
    cellsToUpdate.clear();
    cellsToUpdate.reserve(64);
}

RobustFASTHarris::DetectorConfig RobustFASTHarris::getDefaultConfig() {
    DetectorConfig c;
    // Compared with the trackability score, which is 128 minus the best similarity nearby, so 20
    // admits similarities up to 108.
    c.minScore = 20;
    c.matchMethod = 2;
    c.scoringLevel = 0;
    c.minPatchStdDev = 3;
    // The counter is raised before it is compared, so 1 lets a cell be refreshed in every call.
    c.minFramesBetweenUpdates = 1;
    // Used twice: a cell with more tracked points than this is skipped, and the thinning step
    // stops at this many new corners per cell.
    c.maxFeaturesInCell = 20;
    c.maskShift = 1;
    c.maskSize = 5;
    c.verifyCorners = 1;
    c.bilateralPrefilter = 0;
    c.detectOnHalfImage = 0;
    c.blurTrackabilityPatch = 0;
    c.fillEmptyCells = 0;
    c.scoreCombination = 0;
    c.useGridSort = 0;
    // A negative coordinate turns the single-point debugging in detectCell() off.
    c.debugPointX = -1;
    c.debugPointY = -1;
    // update() does not read this part of its settings; verifyKeypoints() takes its threshold from
    // the config of the base class.
    FASTHarris::CONFIG& k = c.cornerConfig;
    k.mode = SCENE;
    k.numLevels = 1;
    k.harrisThreshold = 10;
    k.maxPointsPerCell = 50;
    k.maxPoints = 500;
    k.Dynamic.enabled = true;
    k.Dynamic.lowSigma = 0;
    k.Dynamic.lowBarrier = 5;
    k.Dynamic.medSigma = 10;
    k.Dynamic.medBarrier = 15;
    k.Dynamic.highSigma = 20;
    k.Dynamic.highBarrier = 25;
    k.Dynamic.gradientOnCoarserLevel = true;
    k.Dynamic.boostSparseCells = true;
    k.staticMaskFileName = Common::String();
    return c;
}

void RobustFASTHarris::update(const ImagePyramid& pyramid, const Vec2FVector& trackedPoints, unsigned maxFeatures,
                              const DetectorConfig& cfg) {
    keypointCoords.clear();
    keypointScores.clear();
    // maxFeatures covers tracked and new points together. This test also keeps the unsigned
    // subtraction further down from wrapping. The results were cleared before it, so an early
    // return leaves them empty.
    if (maxFeatures <= trackedPoints.size()) return;
    // A missing level is reported as the level access does; nothing past it is read.
    if (pyramid.numLevels() < 3) {
        Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    const Image8& level0 = pyramid.level(0);
    const Math::Vec2I size0 = level0.size();
    countFeatures(trackedPoints, size0);
    const int n = findCellsToUpdate(cfg);
    // Also guards the division by n.
    if (n == 0) return;
    const unsigned needed = maxFeatures - trackedPoints.size();
    const unsigned budget = needed / unsigned(n);
    // Each cell may carry about twice its share into scoring, since later steps drop corners. With
    // 100 features wanted, 60 tracked and 4 cells due, needed is 40, the budget is 10 and
    // maxPoints is 22. The added 2 keeps the limit positive when the budget is 0.
    const int maxPoints = int(2 * budget + 2);
    const Math::Vec2I cellSize(W(level0) / NUM_CELLS_X, H(level0) / NUM_CELLS_Y);

    Image8 filtered0;
    Image8 filtered1;
    const Image8* image0 = &level0;
    const Image8* image1 = &pyramid.level(1);
    const Image8& image2 = pyramid.level(2);
    if (cfg.bilateralPrefilter) {
        filtered0.allocPixels(size0, size0, Common::MEMORY_ALIGNMENT_16);
        if (filtered0.pixels() != nullptr && level0.pixels() != nullptr)
            vslBilateralFilter5x5u8_v2(level0.pixels(), W(level0), H(level0), level0.bufferSize().getItem(0),
                                       filtered0.pixels(), W(level0), 5.0f, 1.0f);
        // Level 1 is rebuilt from the filtered image so that both levels match. Level 2 stays as
        // the pyramid delivered it.
        ImageOps::downScaleToHalf(filtered0, filtered1);
        image0 = &filtered0;
        image1 = &filtered1;
    }

    // Masks follow the level-0 size and the shift: masks of another geometry would
    // let the masked FAST read outside them.
    const Math::Vec2I maskSize(W(*image0) >> cfg.maskShift, H(*image0) >> cfg.maskShift);
    if (mask.size().getItem(0) == 0 || mask.size().getItem(1) == 0 || !(maskImageSize == image0->size()) ||
        maskShiftUsed != cfg.maskShift) {
        mask.allocPixels(maskSize, maskSize, Common::MEMORY_ALIGNMENT_16);
        emptyMask.allocPixels(maskSize, maskSize, Common::MEMORY_ALIGNMENT_16);
        maskImageSize = image0->size();
        maskShiftUsed = cfg.maskShift;
        fillEmptyMask(cfg.maskShift);
    }
    // Marks from the previous call are wiped by copying the prepared empty mask, which already
    // holds the blocked border.
    if (mask.pixels() != nullptr && emptyMask.pixels() != nullptr)
        std::memcpy(mask.pixels(), emptyMask.pixels(), size_t(mask.numPixelsBuffer()));
    generateMaskFromTrackedPoints(trackedPoints, cfg.maskShift, cfg.maskSize);

    PatchMatch8x8 matcher;
    // These calls share the scratch vectors, the matcher and the bit mask, so they cannot run side
    // by side as written. Results stay in each cell.
    for (uint32_t index : cellsToUpdate)
        detectCell(cells[index], cfg, cellSize, *image0, *image1, image2, coordsTmp, scoresTmp, fastScratch, matcher,
                   bitmask, maxPoints);

    uint32_t total = 0;
    // This is a separate loop because thinning paints accepted corners into the mask. Done inside
    // the detection loop, the corners of one cell would already block the detection of the next.
    // Where corners of two cells compete at a border, the cell earlier in the list wins.
    for (uint32_t index : cellsToUpdate) {
        ImageCell& cell = cells[index];
        filterAgainstMask(cell.keypoints, cfg.maskShift, cfg.maskSize, cfg.maxFeaturesInCell, cell.scratch);
        cell.framesSinceUpdate = 0;
        total += cell.keypoints.size();
    }

    Common::Vector<Math::Vec2I> positions;
    Common::Vector<int> scores;
    positions.reserve(total);
    scores.reserve(total);
    if (cfg.useGridSort) {
        // Plain cell order is enough here, because the grid sort below reorders and cuts the list
        // if it is too long.
        for (uint32_t index : cellsToUpdate)
            for (const Keypoint& k : cells[index].keypoints) {
                positions.push_back(k.pos);
                scores.push_back(k.score);
            }
    } else {
        // Takes the best corner of each cell, then the second best, and so on, so that the cut to
        // needed falls evenly. Lists of 3, 1 and 2 corners come out as a0 b0 c0 a1 c1 a2, and a
        // limit of 4 keeps the first four. The loop ends because total is the sum of the list
        // lengths.
        for (uint32_t pass = 0; positions.size() < total; ++pass)
            for (uint32_t index : cellsToUpdate) {
                const KeypointVector& list = cells[index].keypoints;
                if (pass < list.size()) {
                    positions.push_back(list[pass].pos);
                    scores.push_back(list[pass].score);
                }
            }
        if (positions.size() > needed) {
            positions.resize(needed);
            scores.resize(needed);
        }
    }

    // Runs after the cut, so the points it adds come on top of those kept above.
    detectOnEmptyCells(trackedPoints, *image0, cfg, positions, scores);

    if (cfg.useGridSort && positions.size() > needed) {
        std::memset(gridSort.counts, 0, sizeof(gridSort.counts));
        gridSort.imageSize = size0;
        gridSort.scaleX = 8.0f / float(size0.getItem(0));
        gridSort.scaleY = 6.0f / float(size0.getItem(1));
        for (uint32_t i = 0; i < positions.size(); ++i) {
            const int column = int(gridSort.scaleX * float(positions[i].getItem(0)));
            const int row = int(gridSort.scaleY * float(positions[i].getItem(1)));
            // Each bin takes up to 100 indices; points beyond that, or outside the grid, do not
            // take part in the sort.
            if (column > 7 || row > 5 || column < 0 || row < 0 || gridSort.counts[column][row] >= 100) continue;
            gridSort.items[column][row][gridSort.counts[column][row]++] = uint16_t(i);
        }
        gridSort.sortCellsByScores(scores.begin());
        gridSort.reorder(positions.size());
        // Skipped points can leave fewer indices than needed, hence the minimum. The indices refer
        // to positions and scores, which must stay unchanged after binning.
        const uint32_t count = std::min(gridSort.indices.size(), uint32_t(needed));
        for (uint32_t i = 0; i < count; ++i) {
            const uint16_t k = gridSort.indices[i];
            keypointCoords.push_back(Math::Vec2F(float(positions[k].getItem(0)), float(positions[k].getItem(1))));
            keypointScores.push_back(uint32_t(scores[k]));
        }
    } else {
        for (uint32_t i = 0; i < positions.size(); ++i) {
            keypointCoords.push_back(Math::Vec2F(float(positions[i].getItem(0)), float(positions[i].getItem(1))));
            keypointScores.push_back(uint32_t(scores[i]));
        }
    }
}

void RobustFASTHarris::countFeatures(const Vec2FVector& points, const Math::Vec2I& imageSize) {
    for (ImageCell& cell : cells) {
        cell.trackedPoints.clear();
        cell.numTracked = 0;
    }
    const float scaleX = 8.0f / float(imageSize.getItem(0));
    const float scaleY = 6.0f / float(imageSize.getItem(1));
    for (const Math::Vec2F& p : points) {
        // In a 640 x 480 image the point (170, 100) scales to (2.125, 1.25), which is column 2,
        // row 1 and thus cell 10.
        const int column = int(scaleX * p.getItem(0));
        const int row = int(scaleY * p.getItem(1));
        // A point outside the image is dropped.
        if (!(column >= 0 && column < NUM_CELLS_X && row >= 0 && row < NUM_CELLS_Y)) {
            Common::logError("pos(0) >= 0 && pos(0)<NUM_CELLS_X && pos(1) >= 0 && pos(1)<NUM_CELLS_Y", __FILE__,
                             __PRETTY_FUNCTION__, __LINE__);
            continue;
        }
        ImageCell& cell = cells[uint32_t(row * NUM_CELLS_X + column)];
        ++cell.numTracked;
        cell.trackedPoints.push_back(Math::Vec2I(int(p.getItem(0)), int(p.getItem(1))));
    }
}

int RobustFASTHarris::findCellsToUpdate(const DetectorConfig& cfg) {
    cellsToUpdate.clear();
    for (uint32_t i = 0; i < cells.size(); ++i) {
        ImageCell& cell = cells[i];
        cell.needsUpdate = 0;
        // Counts for all cells, including crowded ones, so a cell that loses its points is often
        // due at once. The count returns to 0 in update() after detection. With a minimum of 3, a
        // refreshed cell is due again in the third call after it.
        ++cell.framesSinceUpdate;
        if (cell.numTracked <= cfg.maxFeaturesInCell && cell.framesSinceUpdate >= cfg.minFramesBetweenUpdates) {
            cell.needsUpdate = 1;
            cellsToUpdate.push_back(i);
        }
    }
    return int(cellsToUpdate.size());
}

void RobustFASTHarris::fillEmptyMask(int maskShift) {
    const int w = W(emptyMask), h = H(emptyMask);
    if (emptyMask.pixels() == nullptr) return;
    std::memset(emptyMask.pixels(), 255, size_t(emptyMask.numPixelsBuffer()));
    // 255 means blocked and 0 means free. The border is 8 image pixels wide, which is 4 mask
    // pixels at a shift of 1.
    const int b = 8 >> maskShift;
    // An image too small to have an interior stays fully blocked, and the memset length cannot
    // become negative. Stepping by w is right because the mask is allocated without row padding.
    if (h - b > b && w - b > b)
        for (int y = b; y < h - b; ++y) std::memset(emptyMask.pixels() + y * w + b, 0, size_t(w - 2 * b));
}

bool RobustFASTHarris::doMasking(const Math::Vec2I& point, int maskShift, int maskSize, bool check) {
    // Points come in image pixels and are scaled to the mask: (101, 60) with a shift of 1 is mask
    // pixel (50, 30).
    const int x = point.getItem(0) >> maskShift;
    const int y = point.getItem(1) >> maskShift;
    const int w = W(mask), h = H(mask);
    unsigned char* m = mask.pixels();
    if (m == nullptr) return false;
    // Half-widths of the footprint rows dy = -r..r.
    int r = 0;
    int halfWidth[5] = {0, 0, 0, 0, 0};
    if (maskSize == 3) {
        r = 1;
        halfWidth[0] = halfWidth[1] = halfWidth[2] = 1;
    } else if (maskSize == 5) {
        r = 2;
        // A 5 x 5 square without its four corner pixels. At a shift of 1 it covers about 10 image
        // pixels, so two accepted corners in one row are at least 5 mask pixels apart.
        const int widths[5] = {1, 2, 2, 2, 1};
        std::memcpy(halfWidth, widths, sizeof(widths));
    } else {
        return false;
    }
    // A footprint that would leave the mask is refused as a whole, with or without the check.
    if (!(x >= r && y >= r && x + r < w && y + r < h)) return false;
    // The whole footprint is tested before anything is painted, so a refused point leaves no marks
    // behind.
    if (check)
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -halfWidth[dy + r]; dx <= halfWidth[dy + r]; ++dx)
                if (m[(y + dy) * w + x + dx] != 0) return false;
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -halfWidth[dy + r]; dx <= halfWidth[dy + r]; ++dx) m[(y + dy) * w + x + dx] = 255;
    return true;
}

bool RobustFASTHarris::doMaskingPoint3x3(const Math::Vec2I& point, int maskShift, bool check) {
    return doMasking(point, maskShift, 3, check);
}

bool RobustFASTHarris::doMaskingPoint5x5(const Math::Vec2I& point, int maskShift, bool check) {
    return doMasking(point, maskShift, 5, check);
}

void RobustFASTHarris::generateMaskFromTrackedPoints(const Vec2FVector& points, int maskShift, int maskSize) {
    // No check is made because tracked points are already chosen: neighbours may overlap, and each
    // blocks its own surroundings.
    for (const Math::Vec2F& p : points)
        doMasking(Math::Vec2I(int(p.getItem(0)), int(p.getItem(1))), maskShift, maskSize, false);
}

void RobustFASTHarris::filterAgainstMask(KeypointVector& keypoints, int maskShift, int maskSize, unsigned maxCount,
                                         KeypointVector& scratch) {
    scratch.clear();
    // The list should arrive with the best score first, as detectCell() leaves it, since each
    // accepted corner blocks weaker ones near it. Sizes other than 3 and 5 have no footprint and
    // leave the list empty.
    if (maskSize == 3 || maskSize == 5) {
        for (const Keypoint& k : keypoints) {
            if (!doMasking(k.pos, maskShift, maskSize, true)) continue;
            scratch.push_back(k);
            // Stopping here also keeps further corners from painting the mask, which would block
            // space for the cells that follow.
            if (scratch.size() >= maxCount) break;
        }
    }
    std::swap(keypoints, scratch);
}

void RobustFASTHarris::detectCell(ImageCell& cell, const DetectorConfig& cfg, const Math::Vec2I& cellSize,
                                  const Image8& image0, const Image8& image1, const Image8& image2,
                                  CoordVector& coordScratch, ScoreVector& scoreScratch, ByteVector& byteScratch,
                                  PatchMatch8x8& matcher, BitMask& bitMask, int maxPoints) {
    cell.corners.clear();
    cell.keypoints.clear();
    cell.scratch.clear();
    cell.numDuplicates = 0;
    // removeDuplicates() expects an empty set, because keys are relative to the cell and would
    // clash with those of an earlier run.
    cell.coordSet.clear();
    const Math::Vec2S cellPos(cell.x, cell.y);
    // Corners found on the half image are in its coordinates. verifyKeypoints() is the step that
    // maps them back, so this option needs verifyCorners as well.
    if (cfg.detectOnHalfImage)
        getMaskedFast9CornersInCell(image1, image2, mask, cellPos, cell.corners, coordScratch, scoreScratch,
                                    byteScratch, bitMask);
    else
        getMaskedFast9CornersInCell(image0, image1, mask, cellPos, cell.corners, coordScratch, scoreScratch,
                                    byteScratch, bitMask);
    if (cfg.verifyCorners) {
        verifyKeypoints(image0, cell.corners, cell.keypoints, cfg.detectOnHalfImage != 0);
        // Verification moves each corner to the strongest position nearby, so several of them can
        // end up on the same pixel.
        cell.numDuplicates += removeDuplicates(cell.coordSet, cell.keypoints, cellPos, cellSize, cell.scratch);
    } else {
        cell.keypoints = cell.corners;
    }
    // Cutting by corner score first limits how many patch searches the trackability scoring has to
    // run.
    if (maxPoints > 0) {
        sortByScore(cell.keypoints);
        if (cell.keypoints.size() > uint32_t(maxPoints)) cell.keypoints.resize(uint32_t(maxPoints));
        // Scoring overwrites the corner scores, so they are saved here. It neither reorders nor
        // removes entries, which lets the combination below pair both lists by index.
        cell.scratch = cell.keypoints;
    }
    if (cfg.debugPointX >= 0 && cfg.debugPointY >= 0) {
        KeypointVector single;
        for (const Keypoint& k : cell.keypoints) {
            const int dx = k.pos.getItem(0) - cfg.debugPointX, dy = k.pos.getItem(1) - cfg.debugPointY;
            // A squared distance of 2 admits the pixel itself and its eight neighbours. If no
            // corner is that close, the cell ends up empty.
            if (dx * dx + dy * dy <= 2) {
                single.push_back(k);
                break;
            }
        }
        std::swap(cell.keypoints, single);
    }
    // The level also shifts the coordinates, so it has to fit the chosen image: 0 goes with the
    // first image and 1 with the second.
    scoreByTrackability(cfg.scoringLevel == 0 ? image0 : image1, cell.keypoints, cfg.matchMethod, cfg.scoringLevel,
                        cfg.minPatchStdDev, cfg.blurTrackabilityPatch != 0, matcher);
    if (cfg.scoreCombination != 0) {
        KeypointVector kept;
        for (uint32_t i = 0; i < cell.keypoints.size(); ++i) {
            Keypoint k = cell.keypoints[i];
            if (k.score < cfg.minScore) continue;
            // The pre-scoring copy exists only when maxPoints cut the list.
            const int corner = i < cell.scratch.size() ? cell.scratch[i].score : 0;
            // minScore was applied to the trackability before this line replaces it. The division
            // is done in whole numbers: a corner score of 70 and a trackability of 40 give 2 * 40
            // = 80, while a corner score below 32 gives 0.
            k.score = cfg.scoreCombination == 1 ? corner : (corner / 32) * k.score;
            kept.push_back(k);
        }
        sortByScore(kept);
        std::swap(cell.keypoints, kept);
    } else {
        sortByScore(cell.keypoints);
        // The list is sorted, so everything after the first score below minScore can go. Corners
        // that could not be scored carry -1 and fall out here under any minScore of 0 or more.
        uint32_t keep = 0;
        while (keep < cell.keypoints.size() && cell.keypoints[keep].score >= cfg.minScore) ++keep;
        cell.keypoints.resize(keep);
    }
}

void RobustFASTHarris::verifyKeypoints(const Image8& image, const KeypointVector& in, KeypointVector& out,
                                       bool fromHalfImage) {
    out.clear();
    const int w = W(image), h = H(image);
    for (const Keypoint& k : in) {
        // A half-image pixel covers two pixels per axis, and the second one is taken: 50 becomes
        // 101.
        const int px = fromHalfImage ? 2 * k.pos.getItem(0) + 1 : k.pos.getItem(0);
        const int py = fromHalfImage ? 2 * k.pos.getItem(1) + 1 : k.pos.getItem(1);
        // The search window starts 5 pixels up and left of the corner, so corners near the edge
        // are dropped. At width 640, px may run from 5 to 634.
        if (!(5 <= px && px < w - 5 && 5 <= py && py < h - 5)) continue;
        Math::Vec2I position;
        int score = 0;
        if (!tinyHarris.getMax(image, Math::Vec2I(px - 5, py - 5), false, position, score)) continue;
        // The refined position and its Harris score replace the detected ones, and a score equal
        // to the threshold is not enough.
        if (score > config.harrisThreshold) out.push_back(Keypoint(position, score, k.cell));
    }
}

bool RobustFASTHarris::checkAgainstCoordSet(UInt16Set& set, const Math::Vec2I& offset, int cellWidth) {
    // The margin of 30 allows for corners that moved out of their cell to the left or top. Keys
    // are unique for x offsets from -30 to cellWidth - 1. In a cell 80 wide, offset (5, 2) gives
    // 35 + 32 * 110 = 3555.
    const int idx = (offset.getItem(0) + 30) + (offset.getItem(1) + 30) * (cellWidth + 30);
    // The key has 16 bits, which limits the cell size. Cells of 240 x 180 reach 269 + 209 * 270 =
    // 56699 at their last pixel and still fit.
    AR_ASSERT(idx >= 0 && idx<65536);
    const unsigned short key = static_cast<unsigned short>(idx & 0xFFFF);
    // The test also records the position, so asking twice about the same one returns true the
    // second time.
    if (set.find(key) != set.end()) return true;
    set.insert(key);
    return false;
}

unsigned RobustFASTHarris::removeDuplicates(UInt16Set& coordSet, KeypointVector& keypoints, const Math::Vec2S& cell,
                                            const Math::Vec2I& cellSize, KeypointVector& scratch) {
    scratch.clear();
    unsigned dropped = 0;
    for (const Keypoint& k : keypoints) {
        // Measuring from the cell's own corner keeps the numbers small enough for the 16-bit key.
        const Math::Vec2I offset(k.pos.getItem(0) - cell.getItem(0) * cellSize.getItem(0),
                                 k.pos.getItem(1) - cell.getItem(1) * cellSize.getItem(1));
        if (checkAgainstCoordSet(coordSet, offset, cellSize.getItem(0)))
            ++dropped;
        else
            scratch.push_back(k);
    }
    std::swap(keypoints, scratch);
    return dropped;
}

void RobustFASTHarris::allowOnlySinglePoint(KeypointVector& keypoints, const Math::Vec2I& point) {
    // A negative coordinate means no restriction. Otherwise at most one corner remains, the first
    // within the 3 x 3 block around the point, and none if there is no such corner.
    if (point.getItem(0) < 0 || point.getItem(1) < 0) return;
    KeypointVector single;
    for (const Keypoint& k : keypoints) {
        const int dx = k.pos.getItem(0) - point.getItem(0), dy = k.pos.getItem(1) - point.getItem(1);
        if (dx * dx + dy * dy < 3) {
            single.push_back(k);
            break;
        }
    }
    std::swap(keypoints, single);
}

void RobustFASTHarris::detectOnEmptyCells(const Vec2FVector& trackedPoints, const Image8& image,
                                          const DetectorConfig& cfg, Common::Vector<Math::Vec2I>& points,
                                          Common::Vector<int>& scores) {
    if (!cfg.fillEmptyCells) return;
    constexpr int ROWS = 12, COLS = 16;
    int occupancy[ROWS][COLS];
    std::memset(occupancy, 0, sizeof(occupancy));
    // This grid is finer than the one for updates: in a 640 x 480 image its cells are 40 pixels
    // wide and high, so the point (170, 100) falls into column 4, row 2.
    const float sx = 16.0f / float(W(image)), sy = 12.0f / float(H(image));
    auto occupy = [&](float x, float y) {
        const int nRow = int(sy * y), nCol = int(sx * x);
        // Points outside the matrix are reported and not counted.
        const bool rowOk = nRow >= 0 && nRow < ROWS, colOk = nCol >= 0 && nCol < COLS;
        if (!rowOk) Common::logError("nRow<this->rows()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        if (!colOk) Common::logError("nCol<this->cols()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        if (rowOk && colOk) ++occupancy[nRow][nCol];
    };
    for (const Math::Vec2F& p : trackedPoints) occupy(p.getItem(0), p.getItem(1));
    // Points found in this call count as well, so the search is limited to areas that neither
    // tracking nor detection has covered.
    for (const Math::Vec2I& p : points) occupy(float(p.getItem(0)), float(p.getItem(1)));
    KeypointVector found;
    found.reserve(50);
    for (int row = 0; row < ROWS; ++row)
        for (int col = 0; col < COLS; ++col) {
            if (occupancy[row][col] != 0) continue;
            found.clear();
            // The mask already holds the tracked and the accepted corners, so the search respects
            // their surroundings too.
            getMaskedFastCornersStaticInCell(9, image, mask, Math::Vec2S(col, row), 7, COLS, ROWS, found);
            sortByScore(found);
            for (uint32_t i = 0; i < found.size() && i < 2; ++i) {
                points.push_back(found[i].pos);
                // The fixed score ranks these below regular corners under the default settings,
                // where detectCell() passes nothing under 20.
                scores.push_back(10);
            }
        }
}

bool RobustFASTHarris::isClose(const Keypoint& keypoint, const Math::Vec2I& point, int radius) {
    // The neighbourhood is a square and includes its edge: radius 1 accepts the 3 x 3 block around
    // the point.
    return std::abs(keypoint.pos.getItem(0) - point.getItem(0)) <= radius &&
           std::abs(keypoint.pos.getItem(1) - point.getItem(1)) <= radius;
}

void RobustFASTHarris::writeCornersToPngFile(const char* fileName, const Image8& image, const Vec2FVector& corners) {
    const int w = W(image), h = H(image);
    Image16 picture;
    picture.allocPixels(image.size(), Common::MEMORY_ALIGNMENT_16);
    picture.setFormat(Common::PIXEL_FORMAT_RGB565);
    if (picture.pixels() == nullptr || image.pixels() == nullptr) return;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned g = image.at(x, y);
            // Packs grey into 5, 6 and 5 bits. A value of 200 gives 25, 50 and 25, which together
            // make 0xCE59.
            picture.at(x, y) = static_cast<unsigned short>(((g >> 3) << 11) | ((g >> 2) << 5) | (g >> 3));
        }
    for (const Math::Vec2F& c : corners) {
        const int x = int(c.getItem(0)), y = int(c.getItem(1));
        // The arms of the cross reach 2 pixels, so a corner closer to the edge is left out rather
        // than clipped.
        if (!(1 < x && x < w - 2 && 1 < y && y < h - 2)) continue;
        for (int d = -2; d <= 2; ++d) {
            picture.at(x + d, y) = 0xFC10;
            picture.at(x, y + d) = 0xFC10;
        }
    }
    ImageIO::writePNG(Common::Path(fileName, Common::Path::FILE_SYSTEM), picture);
}

// ---- trackability ----

void RobustFASTHarris::scoreByTrackability(const Image8& image, KeypointVector& keypoints, int method, int level,
                                           int minStdDev, bool blurPatch, PatchMatch8x8& matcher) {
    // Searches the patch of each keypoint in the 9 x 9 positions around it. A patch that also
    // matches well away from its own position is easily confused and gets a low score. The 4
    // passed to ringMaximum() goes with this box, whose spans run from -4 to 4.
    const RasterBox box(9, 9);
    const PatchMatch8x8::CONFIG cfg = SelfSimilarity::searchConfig(uint32_t(method), 130.0f, minStdDev);
    const int w = W(image), h = H(image);
    PatchMatch8x8::Patch patch;
    Image8 block;
    Image8 blurred;
    if (blurPatch) {
        block.allocPixels(PixelPos(10, 10), PixelPos(10, 10), Common::MEMORY_ALIGNMENT_16);
        blurred.allocPixels(PixelPos(8, 8), PixelPos(8, 8), Common::MEMORY_ALIGNMENT_16);
    }
    for (Keypoint& k : keypoints) {
        // Set before the tests, so a keypoint too close to the edge or with a failed search keeps
        // -1. The list keeps its length and order, which detectCell() relies on.
        k.score = -1;
        const int px = k.pos.getItem(0) >> level, py = k.pos.getItem(1) >> level;
        if (blurPatch) {
            // Blurring needs one more pixel on each side than the 8 x 8 template, hence the
            // tighter limits than in the other branch.
            if (!(4 < px && 4 < py && px < w - 5 && py < h - 5)) continue;
            const int pitch = image.bufferSize().getItem(0);
            for (int r = 0; r < 10; ++r)
                std::memcpy(block.pixels() + 10 * r, image.pixels() + (py - 5 + r) * pitch + (px - 5), 10);
            // The offset skips the outer ring of the 10 x 10 block, so each output pixel has real
            // neighbours. Block pixel (5, 5) becomes patch pixel (4, 4), the same centre
            // copyTemplate() uses.
            Blur::fast3x3(block, blurred, PixelPos(1, 1));
            std::memcpy(patch.pixels(), blurred.pixels(), 64);
        } else {
            if (!(3 < px && 3 < py && px < w - 4 && py < h - 4)) continue;
            copyTemplate(image, px, py, patch);
        }
        const PatchMatch8x8::RESULT r =
            matcher.findAll(image, patch, Math::Vec2I(px, py), box, cfg, SelfSimilarity::MAPS_ONLY);
        if (r != PatchMatch8x8::RESULT_OK) continue;
        const float best = SelfSimilarity::ringMaximum(matcher, uint32_t(method), 4);
        // A best similarity of 100 gives 28 and passes the default minScore of 20, while 115 gives
        // 13 and fails.
        k.score = 128 - int(best);
    }
}

void RobustFASTHarris::scoreByMultiLevelTrackability(ImageLevels levels, KeypointVector& keypoints, bool smoothPatch,
                                                     bool singleLevel, int level) {
    PatchMatch8x8 matcher;
    const RasterBox box(17, 17);
    const PatchMatch8x8::CONFIG cfg = SelfSimilarity::searchConfig(PatchMatch8x8::METHOD_NCC, -128.0f, 0);
    const int maxLevel = singleLevel ? level : int(levels.size()) - 1;
    if (singleLevel) AR_ASSERT(level < int(levels.size()));
    PatchMatch8x8::Patch patch;
    for (Keypoint& k : keypoints) {
        // Scores are lowered from here, so a keypoint that could be measured on no level keeps
        // 999.
        k.score = 999;
        Common::Vector<float> values;
        // Goes from the coarsest level to the finest, or looks at just one level if singleLevel is
        // set. The upper bound is tested as well, so a level that does not exist is not accessed.
        for (int l = maxLevel; l >= 0 && l < int(levels.size()); --l) {
            const Image8& image = *levels[uint32_t(l)];
            const int px = k.pos.getItem(0) >> l, py = k.pos.getItem(1) >> l;
            if (!(3 < px && 3 < py && px < W(image) - 4 && py < H(image) - 4)) {
                if (singleLevel) break;
                // Near the edge a coarse level may lack room for the patch while a finer one has
                // it, so the search goes on.
                continue;
            }
            copyTemplate(image, px, py, patch);
            if (smoothPatch) vslFilterGaussian3x3u8_v2(patch.pixels(), 8, 8, 8, patch.pixels(), 8, 0);
            const PatchMatch8x8::RESULT r =
                matcher.findAll(image, patch, Math::Vec2I(px, py), box, cfg, SelfSimilarity::MAPS_ONLY);
            if (r == PatchMatch8x8::RESULT_OK)
                values.push_back(128.0f - SelfSimilarity::ringMaximum(matcher, matcher.method, 8));
            if (singleLevel) break;
        }
        // The weakest level decides: values of 40.5 and 22.9 give 22, since the fraction is cut
        // off.
        for (float v : values) k.score = std::min(k.score, int32_t(v));
    }
}

void RobustFASTHarris::testTrackability(const Image8& image, int level, int minScoreDiff, int radius, int threshold,
                                        KeypointVector& keypoints) {
    NCCPatch8x8 nccPatch;
    PatchMatch8x8 matcher;
    const RasterCircle circle(radius);
    const PatchMatch8x8::CONFIG cfg = SelfSimilarity::searchConfig(PatchMatch8x8::METHOD_NCC, -128.0f, 0);
    const float minDiff = float(minScoreDiff);
    const float thr = float(threshold);
    PatchMatch8x8::Patch patch;
    KeypointVector kept;
    for (const Keypoint& k : keypoints) {
        const int px = k.pos.getItem(0) >> level, py = k.pos.getItem(1) >> level;
        // The signs are tested first because a negative coordinate would turn into a huge unsigned
        // one.
        if (px < 0 || py < 0 || !nccPatch.extractFromImage(image, unsigned(px), unsigned(py))) continue;
        std::memcpy(patch.pixels(), nccPatch.pixels, 64);
        // A failed NCC search leaves no matches, which drops the keypoint below.
        matcher.findAll(image, patch, Math::Vec2I(px, py), circle, cfg, thr);
        const Common::Vector<PatchMatch8x8::Match>& matches = matcher.matches;
        if (matches.empty()) continue;
        // Relies on the two best matches coming first. With a minimum difference of 10, scores of
        // 120 and 112 are too close and the keypoint is dropped. A single match has no rival and
        // passes.
        if (matches.size() >= 2 && matches[0].score - matches[1].score < minDiff) continue;
        const float dx = matches[0].position.getItem(0) - float(px);
        const float dy = matches[0].position.getItem(1) - float(py);
        // The best match must lie where the patch was taken, give or take one pixel along one
        // axis; a diagonal step has a squared distance of 2 and fails.
        if (dx * dx + dy * dy > 1.0f) continue;
        // Keypoints are copied unchanged, so this test filters the list without touching scores or
        // order.
        kept.push_back(k);
    }
    std::swap(keypoints, kept);
}

}  // namespace CV
}  // namespace AR
